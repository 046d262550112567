// OpenOneFileShell: a Shell for tests that answers every open dialog with one file and every save dialog as
// cancelled, from any thread, and lets events go.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/shell.h"

namespace qv::test {

class OpenOneFileShell : public Shell {
 public:
  explicit OpenOneFileShell(std::string path) : path_(std::move(path)) {}
  std::string SaveFileDialog(const DialogOptions&) override { return ""; }
  std::string OpenFileDialog(const DialogOptions&) override { return path_; }
  void Emit(std::string_view, std::string_view) override {}

 private:
  const std::string path_;
};

}  // namespace qv::test
