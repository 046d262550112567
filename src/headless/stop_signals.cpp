/*
 * Blocks the stop signals in the calling thread's mask and makes broken-pipe writes return EPIPE
 * instead.
 */
#include "headless/stop_signals.h"

#include <pthread.h>

namespace qv::headless {

sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

}  // namespace qv::headless
