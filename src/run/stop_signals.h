// SIGINT and SIGTERM as a request to stop: no new row is sent, the row in flight is answered, and the run
// is closed "stopped". The signals are blocked first (headless/stop_signals.h, on the main thread before any
// other thread starts); WatchStopSignals() then takes them on a thread of its own.
#pragma once

#include <signal.h>

#include <functional>

namespace qv::run {

// Starts the watcher; `on_stop` runs on it at the first signal (later ones are taken and ignored).
void WatchStopSignals(sigset_t signals, std::function<void()> on_stop);

// Whether a stop signal has arrived. Any thread.
bool StopRequested();

}  // namespace qv::run
