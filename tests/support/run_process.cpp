/*
 * Forks and execs the binary at QV_RUN_BINARY with its output sent to files in a temporary folder,
 * or its standard error to a pseudo-terminal. In the terminal case a reader thread gathers the
 * output into a string shared under the mutex. Wait reaps the child and joins that thread, so
 * output read after a successful Wait is complete; read earlier, it is only what has arrived so
 * far.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace qv::test {

RunProcess::RunProcess(Settings settings) {
  std::vector<std::string> arguments = {QV_RUN_BINARY};
  arguments.insert(arguments.end(), settings.arguments.begin(), settings.arguments.end());
  const std::string out_path = folder_.File("stdout").string();
  const std::string err_path = folder_.File("stderr").string();
  int terminal_side = -1;
  // On failure no child is started: pid_ stays -1, so Wait returns -1 at once and Signal does
  // nothing.
  if (settings.terminal && ::openpty(&terminal_, &terminal_side, nullptr, nullptr, nullptr) != 0) {
    terminal_ = -1;
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = terminal_side >= 0 ? terminal_side : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // putenv keeps the pointer, not a copy; the strings in settings live until execv replaces the
    // process.
    for (std::string& setting : settings.environment) ::putenv(setting.data());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // While the parent held this side open, the reader would never get its EIO, and joining it would
  // hang.
  if (terminal_side >= 0) ::close(terminal_side);
  if (terminal_ >= 0) {
    // Read all along: a terminal whose output nobody reads stops the writer once its buffer is full.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        ssize_t got = ::read(terminal_, buffer, sizeof buffer);
        if (got <= 0) return;  // EIO once the last writer has gone
        std::lock_guard lock(mutex_);
        terminal_output_.append(buffer, static_cast<size_t>(got));
      }
    });
  }
}

RunProcess::~RunProcess() {
  // The kill comes first: the child's end lets the reader's blocked read return, and only then is
  // the descriptor closed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (terminal_ >= 0) ::close(terminal_);
}

void RunProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int RunProcess::Wait(int timeout_seconds) {
  if (pid_ <= 0) return exit_status_;
  std::optional<int> ended = WaitForChild(pid_, timeout_seconds);
  // pid_ is kept on a timeout, so the caller can signal or wait again.
  if (!ended) return -1;
  exit_status_ = *ended;
  // Once reaped, the number may go to another process, which Signal and the destructor must not
  // hit.
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return exit_status_;
}

std::string RunProcess::StandardOutput() const { return ReadWholeFile(folder_.File("stdout")); }

std::string RunProcess::StandardError() const {
  if (terminal_ < 0) return ReadWholeFile(folder_.File("stderr"));
  std::lock_guard lock(mutex_);
  return terminal_output_;
}

RunOutcome RunToEnd(const std::vector<std::string>& arguments) {
  RunProcess process({.arguments = arguments});
  RunOutcome outcome;
  outcome.status = process.Wait();
  outcome.out = process.StandardOutput();
  outcome.err = process.StandardError();
  return outcome;
}

}  // namespace qv::test
