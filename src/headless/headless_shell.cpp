/*
 * Dialog calls are answered at once from a queue, and events are copied into one queue per
 * subscription, so neither waits for a person or a slow reader. Emit appends to the pending_ of
 * each registered subscription and wakes the threads blocked in Next, which take events out one at
 * a time. The shell's single mutex_ guards all of this state, the pending_ queues included. A
 * subscription locks that mutex even in its destructor, so the shell must outlive it.
 */
#include "headless/headless_shell.h"

#include <algorithm>

namespace qv::headless {

EventSubscription::~EventSubscription() {
  std::lock_guard lock(shell_.mutex_);
  auto& subscribers = shell_.subscribers_;
  subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), this), subscribers.end());
}

std::optional<EmittedEvent> EventSubscription::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shell_.mutex_);
  // The predicate is tested before waiting too, so an event already queued is returned without
  // delay.
  shell_.event_arrived_.wait_for(lock, timeout, [&] { return !pending_.empty() || shell_.closing_; });
  // Closing wins over queued events: with three pending when Close runs, Next returns nullopt and
  // those three are not delivered.
  if (pending_.empty() || shell_.closing_) return std::nullopt;
  EmittedEvent event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

bool EventSubscription::closing() const {
  std::lock_guard lock(shell_.mutex_);
  return shell_.closing_;
}

std::string HeadlessShell::SaveFileDialog(const DialogOptions& options) { return ShowDialog("save", options); }

std::string HeadlessShell::OpenFileDialog(const DialogOptions& options) { return ShowDialog("open", options); }

std::string HeadlessShell::ShowDialog(const char* kind, const DialogOptions& options) {
  OrderedJson filters = OrderedJson::array();
  for (const auto& filter : options.filters) {
    filters.push_back(OrderedJson{{"display_name", filter.display_name}, {"pattern", filter.pattern}});
  }
  OrderedJson shown{{"kind", kind},
                    {"title", options.title},
                    {"default_name", options.default_file_name},
                    {"filters", std::move(filters)},
                    {"can_create_directories", options.can_create_directories}};
  std::lock_guard lock(mutex_);
  // Recorded before an answer is looked up, so cancelled dialogs appear in the record too.
  dialogs_shown_.push_back(std::move(shown));
  // A script that runs for days must not grow the record without end; tests look at the latest ones.
  if (dialogs_shown_.size() > kDialogsKept) dialogs_shown_.erase(dialogs_shown_.begin());
  if (dialog_answers_.empty()) return "";  // nothing queued: the user cancelled
  // Answers go out in queue order whatever the kind of dialog: with "a" then "b" queued, a save
  // followed by an open gets "a", then "b".
  std::string answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void HeadlessShell::Emit(std::string_view name, std::string_view json_value) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  for (EventSubscription* subscriber : subscribers_) {
    subscriber->pending_.push_back(EmittedEvent{std::string(name), std::string(json_value)});
  }
  event_arrived_.notify_all();
}

void HeadlessShell::QueueDialogAnswer(std::string path) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(path));
}

OrderedJson HeadlessShell::DialogsShown() const {
  std::lock_guard lock(mutex_);
  return dialogs_shown_;
}

std::unique_ptr<EventSubscription> HeadlessShell::Subscribe() {
  // Declared before the lock on purpose: if push_back throws, the lock is released first, and the
  // subscription's destructor can then take the same non-recursive mutex.
  std::unique_ptr<EventSubscription> subscription(new EventSubscription(*this));
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscription.get());
  return subscription;
}

void HeadlessShell::Close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  event_arrived_.notify_all();
}

}  // namespace qv::headless
