// The exit statuses of quelvorin-run, as --help and the README list them. A scheduler tells a good night
// from a bad one by these alone, so each means one thing.
#pragma once

namespace qv::run {

enum ExitCode : int {
  kExitAllSucceeded = 0,  // every row succeeded (or, for a listing, it was printed)
  kExitSomeFailed = 1,    // some rows failed or were skipped
  kExitUsage = 2,         // bad or missing options, production without --yes
  kExitCannotStart = 3,   // credential, data source, routine, object, workbook, keyring or description missing
  kExitStopped = 4,       // stopped by SIGINT or SIGTERM
  kExitOutcomeUnknown = 5,  // some rows' outcome is unknown
};

}  // namespace qv::run
