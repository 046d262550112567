#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace qv::shell {
namespace {

// One queue drained by one idle source, so order holds whatever GLib does with sources of equal priority.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean Drain(gpointer) {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queue_mutex);
    tasks.swap(queue);
    drain_scheduled = false;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostToMainThread(std::function<void()> task) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(task));
  if (!drain_scheduled) {
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, Drain, nullptr, nullptr);
  }
}

}  // namespace qv::shell
