// RunProcess: a real quelvorin-run process for tests. Standard output always goes to a file; standard error
// to a file too, or, with `terminal`, to a pseudo-terminal whose whole output is kept (so the program sees a
// terminal there, as a person at a shell would give it).
//
//   qv::test::RunProcess run({.arguments = {"send", "--config-dir", dir, ...}});
//   EXPECT_EQ(run.Wait(), 1);
//   EXPECT_THAT(run.StandardOutput(), HasSubstr("Run 1 finished"));
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace qv::test {

class RunProcess {
 public:
  struct Settings {
    std::vector<std::string> arguments;
    bool terminal = false;  // standard error on a pseudo-terminal
    std::vector<std::string> environment;  // "NAME=VALUE" set for the process, beside what the test has
  };

  explicit RunProcess(Settings settings);
  ~RunProcess();  // SIGKILL if still running
  RunProcess(const RunProcess&) = delete;
  RunProcess& operator=(const RunProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit status, or 128+signal when killed; -1 when it has not ended within the time.
  int Wait(int timeout_seconds = 300);

  std::string StandardOutput() const;
  // The standard-error file, or everything the terminal received.
  std::string StandardError() const;

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's controlling side, while it is read
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string terminal_output_;
};

// Runs quelvorin-run to its end with `arguments`.
struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};
RunOutcome RunToEnd(const std::vector<std::string>& arguments);

}  // namespace qv::test
