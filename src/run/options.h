// The command line of quelvorin-run: one command, then its options. Parsing checks everything that can be
// checked without the database (which options a command takes, which it needs, --to's value, production
// without --yes), so that a usage error always ends with status 2 before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless/options.h"
#include "platform/error_or.h"
#include "records/environment.h"

namespace qv::run {

struct StepWorkbook {
  int64_t order = 0;  // the step's position in the routine, counting from 1
  std::string path;
};

struct RunOptions {
  std::string command;  // "send", "routine", ..., or "" with --help / --version alone
  bool help = false;
  bool version = false;

  std::optional<std::string> credential, data_source, routine, object;
  std::optional<Environment> to;
  std::vector<std::string> workbooks;      // send, custom-fields: exactly one
  std::vector<StepWorkbook> step_workbooks;  // routine: ORDER=FILE, one per step at most
  std::optional<int64_t> run_id;           // run, resume
  std::optional<int64_t> limit;            // runs
  bool include_unknown = false;

  bool yes = false;
  bool skip_errors = false;
  int lanes = 1;  // rows in flight at once: 1, 2, 4 or 8
  bool json = false;
  bool quiet = false;
  bool verbose = false;  // the program's log on standard error; without it the log is not written
  std::optional<std::string> results, failed_rows;

  // --config-dir and the service-host options, as the loopback host takes and checks them.
  headless::Options hosts;
};

// Accepts "--name value" and "--name=value". Errors name the offending argument.
ErrorOr<RunOptions> ParseRunOptions(const std::vector<std::string>& arguments);

extern const char* const kRunUsage;

}  // namespace qv::run
