// HeadlessShell: the Shell of quelvorin-headless. File dialogs are answered from a queue that scripts fill
// (POST /dialog) and are recorded for GET /dialogs; events are fanned out to every open /events stream.
//
// Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/shell.h"

namespace qv::headless {

struct EmittedEvent {
  std::string name;
  std::string json_value;
};

class HeadlessShell;

// One /events stream: receives every event emitted after it was opened, in emission order.
class EventSubscription {
 public:
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // The next event, waiting at most `timeout`; nullopt on time-out or once the shell is closing.
  std::optional<EmittedEvent> Next(std::chrono::milliseconds timeout);
  bool closing() const;

 private:
  friend class HeadlessShell;
  explicit EventSubscription(HeadlessShell& shell) : shell_(shell) {}

  HeadlessShell& shell_;
  std::deque<EmittedEvent> pending_;  // guarded by shell_.mutex_
};

class HeadlessShell : public Shell {
 public:
  std::string SaveFileDialog(const DialogOptions& options) override;
  std::string OpenFileDialog(const DialogOptions& options) override;
  void Emit(std::string_view name, std::string_view json_value) override;

  // Queues the answer of the next dialog ("" = the user cancels).
  void QueueDialogAnswer(std::string path);
  // The dialogs shown so far, the latest kDialogsKept of them, oldest first:
  // [{"kind","title","default_name","filters":[{"display_name","pattern"}]}].
  OrderedJson DialogsShown() const;
  static constexpr std::size_t kDialogsKept = 500;

  std::unique_ptr<EventSubscription> Subscribe();
  // Wakes every stream and makes it end; later Emit calls are dropped.
  void Close();

 private:
  friend class EventSubscription;
  std::string ShowDialog(const char* kind, const DialogOptions& options);

  mutable std::mutex mutex_;
  std::condition_variable event_arrived_;
  std::deque<std::string> dialog_answers_;
  OrderedJson dialogs_shown_ = OrderedJson::array();
  std::vector<EventSubscription*> subscribers_;
  bool closing_ = false;
};

}  // namespace qv::headless
