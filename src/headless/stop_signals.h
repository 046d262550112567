// The stop signals of the program's command-line executables: SIGTERM and SIGINT are blocked here, on the
// main thread before any other starts, and taken by sigwait; every thread started later inherits the mask,
// so no handler ever runs in the middle of a call. SIGPIPE is ignored: a reader that goes away (a client
// mid-answer, a closed pipe) must not end the process.
#pragma once

#include <signal.h>

namespace qv::headless {

// The set blocked, for sigwait.
sigset_t BlockStopSignals();

}  // namespace qv::headless
