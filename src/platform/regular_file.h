// Opening a file the user chose, for reading, only when it is a regular file. A FIFO, a device or a socket
// chosen in a file dialog would block a read forever (and with it the call and the program's shutdown), so
// the file is opened without waiting and checked before anything reads it.
#pragma once

#include <string>

#include "platform/error_or.h"

namespace qv {

// A read-only descriptor (close-on-exec, blocking reads) of the regular file at `path`. Fails with
// "open <path>: <reason>", the reason "not a regular file" for anything else.
ErrorOr<int> OpenRegularFile(const std::string& path);

}  // namespace qv
