// One desktop window per user: a second start of the program finds the first one's lock held, asks the first
// window to come to the front (through the FIFO "window.wake" it listens on), or, when none answers, tells
// the user that Quelvorin is already running; then it ends without touching the database or the journal.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error_or.h"

namespace qv::shell {

// The lock file's name in the program's configuration folder.
inline constexpr const char* kWindowLockName = "window.lock";

// Takes the lock of `folder`/window.lock (made 0600 when missing) without waiting. Returns the descriptor
// that holds it (closing it gives the lock up; the process keeps it open until it ends), or -1 when another
// running window holds it.
ErrorOr<int> TakeWindowLock(const std::filesystem::path& folder);

// The FIFO's name beside the lock.
inline constexpr const char* kWindowWakeName = "window.wake";

// Called by the window that holds the lock: `wake` runs on the main loop's thread each time a second start
// asks for the window. Returns the watch's source id (0 when no FIFO can be made: a second start then
// shows the dialog).
unsigned ListenForSecondStarts(const std::filesystem::path& folder, void (*wake)(void*), void* data);
// Called by a second start: asks the first window to come to the front. False when none listens.
bool WakeTheFirstWindow(const std::filesystem::path& folder);

// The dialog a second start shows: "Quelvorin is already running." GTK must be initialised.
void SayAlreadyRunning();

}  // namespace qv::shell
