// Shell: what the application object may ask of whatever hosts it (the desktop window, the headless
// host, or a test). The application never talks to GTK or HTTP itself.
//
// Implementations must be safe to call from any worker thread; a dialog call blocks its caller until
// the user (or the script) answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"

namespace qv {

struct FileFilter {
  std::string display_name;  // "Excel Files (*.xlsx)"
  std::string pattern;       // "*.xlsx", several joined by ';'
};

struct DialogOptions {
  std::string title;
  std::string default_file_name;
  std::vector<FileFilter> filters;
  bool can_create_directories = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The chosen path, or "" when the user cancelled.
  virtual std::string SaveFileDialog(const DialogOptions& options) = 0;
  virtual std::string OpenFileDialog(const DialogOptions& options) = 0;

  // Sends one named event with one JSON value (already serialised, one line) to the front-end.
  // Events reach the front-end in the order they were emitted.
  virtual void Emit(std::string_view name, std::string_view json_value) = 0;

  // Closes the window as the user's own close would, once the page has had its say about a running send.
  // Hosts without a window have nothing to close.
  virtual void CloseWindow() {}

  // Shows `folder` in the desktop's file manager. Only the window can; other hosts refuse. The caller has
  // made sure the folder is one the program itself saved into (app/saved_files.h).
  virtual Status OpenFolder(const std::string& /*folder*/) { return Error{"this host cannot open folders"}; }

  // Tells a user who is not looking at the window, through the desktop's notifications; nothing while the
  // window is in front. Only the window can; other hosts refuse.
  virtual Status DesktopNotice(const std::string& /*title*/, const std::string& /*body*/) {
    return Error{"this host shows no desktop notifications"};
  }
};

}  // namespace qv
