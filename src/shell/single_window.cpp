#include "shell/single_window.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::shell {

ErrorOr<int> TakeWindowLock(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kWindowLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return Error{"opening " + path.string() + ": " + std::strerror(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error_number = errno;
  ::close(fd);
  if (error_number == EWOULDBLOCK) return -1;
  return Error{"locking " + path.string() + ": " + std::strerror(error_number)};
}

namespace {

struct Listener {
  int fd;
  void (*wake)(void*);
  void* data;
};

gboolean OnWake(gint fd, GIOCondition, gpointer user) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
  auto* listener = static_cast<Listener*>(user);
  listener->wake(listener->data);
  return G_SOURCE_CONTINUE;
}

}  // namespace

unsigned ListenForSecondStarts(const std::filesystem::path& folder, void (*wake)(void*), void* data) {
  const std::filesystem::path path = folder / kWindowWakeName;
  // Made anew by the lock's holder: a leftover of a window that died is no reason to fail.
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), S_IRUSR | S_IWUSR) != 0) return 0;
  // Read and write: with a writer of its own the FIFO never reads as closed between two second starts.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  auto* listener = new Listener{fd, wake, data};  // lives as long as the process
  return g_unix_fd_add(fd, G_IO_IN, OnWake, listener);
}

bool WakeTheFirstWindow(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kWindowWakeName;
  // Without waiting: with no window reading, opening fails (ENXIO) instead of blocking.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool fifo = ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == ::geteuid();
  const bool written = fifo && ::write(fd, "w", 1) == 1;
  ::close(fd);
  return written;
}

void SayAlreadyRunning() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "Quelvorin is already running.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Quelvorin");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace qv::shell
