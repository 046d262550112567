// One desktop window per user: a second start of the program finds the first one's lock held, tells the
// user that Quelvorin is already running, and ends without touching the database or the journal.
#pragma once

#include <filesystem>

#include "platform/error_or.h"

namespace qv::shell {

// The lock file's name in the program's configuration folder.
inline constexpr const char* kWindowLockName = "window.lock";

// Takes the lock of `folder`/window.lock (made 0600 when missing) without waiting. Returns the descriptor
// that holds it (closing it gives the lock up; the process keeps it open until it ends), or -1 when another
// running window holds it.
ErrorOr<int> TakeWindowLock(const std::filesystem::path& folder);

// The dialog a second start shows: "Quelvorin is already running." GTK must be initialised.
void SayAlreadyRunning();

}  // namespace qv::shell
