/*
 * Ends the program for a failed QV_MUST; the message is logged first because abort never returns.
 */
#include "platform/error_or.h"

#include <cstdlib>

#include "platform/log.h"

namespace qv::internal {

void MustHaveSucceeded(const char* expression, const char* file, int line, const Error& error) {
  Log(std::string(file) + ":" + std::to_string(line) + ": " + expression + " failed: " + error.text);
  std::abort();
}

}  // namespace qv::internal
