// HeadlessProcess: a real quelvorin-headless process for tests, started with its own configuration folder
// (and so its own database) and driven over its loopback HTTP interface.
//
//   qv::test::HeadlessProcess host;            // starts it, waits for the ready line
//   auto answer = host.Call("GetCredentials", R"([null, null])");
//   EXPECT_TRUE(answer.ok) << answer.error;
//   EXPECT_EQ(host.Stop(), 0);                 // SIGTERM, waits, exit status
//
// Standard output and standard error go to files in the process's folder; StandardError() reads the log.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv::test {

struct CallAnswer {
  int status = 0;   // HTTP status
  bool ok = false;  // "ok" of the answer
  std::string result;  // the "result" member as JSON text (when ok)
  std::string error;   // the "error" member (when not ok)
};

class HeadlessProcess {
 public:
  struct Settings {
    std::vector<std::string> arguments;  // extra command-line arguments
    // The configuration folder (--config-dir); empty: a fresh folder inside the process's TempDir.
    std::filesystem::path config_dir;
    bool wait_until_ready = true;
    // Runs in the child just before the host starts (limits, another user); only what is safe after fork.
    std::function<void()> before_start;
  };

  HeadlessProcess();
  explicit HeadlessProcess(Settings settings);
  ~HeadlessProcess();  // SIGKILL if still running
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // False when the process ended (or timed out) before printing its ready line.
  bool ready() const { return port_ != 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& ready_line() const { return ready_line_; }
  const std::filesystem::path& config_dir() const { return config_dir_; }

  // A client for 127.0.0.1:port with the token header set.
  std::unique_ptr<httplib::Client> Client() const;
  // POST /call/<method> with the arguments (a JSON array text).
  CallAnswer Call(const std::string& method, const std::string& arguments_json) const;

  // Sends `signal_number` and waits for the exit; returns the exit status, or 128+signal when killed.
  int Stop(int signal_number = 15);
  // Waits for an exit the process makes by itself (start-up failure); -1 on time-out.
  int WaitForExit(int timeout_seconds = 30);

  std::string StandardOutput() const;
  std::string StandardError() const;

 private:
  TempDir folder_;
  std::filesystem::path config_dir_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int port_ = 0;
  std::string token_;
  std::string ready_line_;
};

// The log lines of a standard-error text without their "YYYY/MM/DD HH:MM:SS " prefix.
std::vector<std::string> LogMessages(const std::string& standard_error);

}  // namespace qv::test
