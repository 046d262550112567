/*
 * Answers file dialogs from two queues filled beforehand, one for opening and one for saving,
 * oldest path first, and passes events to a listener. One mutex guards all three.
 */
#include "run/command_line_shell.h"

namespace qv::run {
namespace {

// Takes no lock itself; the caller must hold mutex_.
std::string Next(std::deque<std::string>& queue) {
  if (queue.empty()) return "";
  std::string path = std::move(queue.front());
  queue.pop_front();
  return path;
}

}  // namespace

void CommandLineShell::AnswerNextOpen(std::string path) {
  std::lock_guard lock(mutex_);
  opens_.push_back(std::move(path));
}

void CommandLineShell::AnswerNextSave(std::string path) {
  std::lock_guard lock(mutex_);
  saves_.push_back(std::move(path));
}

void CommandLineShell::SetListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::string CommandLineShell::SaveFileDialog(const DialogOptions&) {
  std::lock_guard lock(mutex_);
  return Next(saves_);
}

std::string CommandLineShell::OpenFileDialog(const DialogOptions&) {
  std::lock_guard lock(mutex_);
  return Next(opens_);
}

void CommandLineShell::Emit(std::string_view name, std::string_view json_value) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    // Copied so the call runs unlocked: a listener may then use this shell without deadlocking on
    // mutex_.
    listener = listener_;
  }
  if (listener) listener(name, json_value);
}

}  // namespace qv::run
