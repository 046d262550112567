/*
 * Opens the file without waiting, checks its type on the open descriptor, then restores blocking
 * reads; a failure after the open closes the descriptor, and on success the caller owns it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

ErrorOr<int> OpenRegularFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer before the check below could run.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error{"open " + path + ": " + std::strerror(errno)};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // close() may change errno, so the reason is saved first.
    int error_number = errno;
    ::close(fd);
    return Error{"open " + path + ": " + std::strerror(error_number)};
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return Error{"open " + path + ": not a regular file"};
  }
  // F_SETFL replaces the whole set of status flags, so the present ones are read first.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error_number = errno;
    ::close(fd);
    return Error{"open " + path + ": " + std::strerror(error_number)};
  }
  return fd;
}

}  // namespace qv
