// The command line's host options as the service hosts of quelvorin-headless.
#pragma once

#include "headless/options.h"
#include "platform/error_or.h"

namespace qv::headless {

// Replaces the build-time service hosts with those given on the command line, and adds the CA file to the
// CAs trusted for every request.
Status ApplyHostOptions(const Options& options);

}  // namespace qv::headless
