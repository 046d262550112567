// RecordingShell: a Shell for tests that answers every file dialog as cancelled and keeps every event
// emitted, with its value parsed, in emission order. Emit may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace qv::test {

class RecordingShell : public Shell {
 public:
  std::string SaveFileDialog(const DialogOptions&) override { return ""; }
  std::string OpenFileDialog(const DialogOptions&) override { return ""; }
  void Emit(std::string_view name, std::string_view json_value) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), nlohmann::json::parse(json_value));
  }
  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace qv::test
