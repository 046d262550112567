/*
 * Shrinks the view by what each write() took until it is empty; an empty view succeeds without a
 * call.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace qv {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so the caller would read a stale one.
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace qv
