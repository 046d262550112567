#include "shell/single_window.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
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

void SayAlreadyRunning() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "Quelvorin is already running.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Quelvorin");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace qv::shell
