// CommandLineShell: the Shell of quelvorin-run. The files named on the command line stand where the window
// would ask the user: the next open dialog answers the workbook given, the next save dialog the results or
// failed-rows file given. A dialog with nothing queued answers "" (cancelled), so a method that asks for a
// file the command line did not name gives up as it would for a user who cancelled. Events go to the one
// listener set, if any.
//
// Threads: any.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/shell.h"

namespace qv::run {

class CommandLineShell : public Shell {
 public:
  using Listener = std::function<void(std::string_view name, std::string_view json_value)>;

  void AnswerNextOpen(std::string path);
  void AnswerNextSave(std::string path);
  void SetListener(Listener listener);

  std::string SaveFileDialog(const DialogOptions& options) override;
  std::string OpenFileDialog(const DialogOptions& options) override;
  void Emit(std::string_view name, std::string_view json_value) override;

 private:
  std::mutex mutex_;
  std::deque<std::string> opens_;
  std::deque<std::string> saves_;
  Listener listener_;
};

}  // namespace qv::run
