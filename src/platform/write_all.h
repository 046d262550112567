// Writing a whole buffer to a descriptor: write() may take less than it is given, or be interrupted.
#pragma once

#include <string_view>

namespace qv {

// Writes all of `bytes` to `fd`, going on after a short or interrupted write. False on failure, with errno
// saying why (EIO when the descriptor took nothing without an error).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace qv
