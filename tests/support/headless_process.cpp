/*
 * Starts the headless program with its output redirected to files, then polls the standard output
 * file for the ready line that carries the port and token used by Client() and Call(). pid_ is
 * positive while the child has not been reaped; the constructor and WaitForExit reset it to -1
 * after reaping, so a process number the system may have reused is never signalled.
 */
#include "support/headless_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace qv::test {

HeadlessProcess::HeadlessProcess() : HeadlessProcess(Settings{}) {}

// Failures are not thrown: after a failed fork, an early exit or a time-out, ready() is simply
// false. On time-out pid_ is kept, so Stop() or the destructor can still end the child.
HeadlessProcess::HeadlessProcess(Settings settings) {
  config_dir_ = settings.config_dir.empty() ? folder_.File("config") : settings.config_dir;
  std::vector<std::string> arguments = {QV_HEADLESS_BINARY, "--config-dir", config_dir_.string()};
  arguments.insert(arguments.end(), settings.arguments.begin(), settings.arguments.end());
  const std::string out_path = folder_.File("stdout").string();
  const std::string err_path = folder_.File("stderr").string();

  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    // These pointers borrow from `arguments`, which must stay unchanged until execv.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0 || !settings.wait_until_ready) return;

  static const std::regex kReady(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)$)");
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Only lines already ended count: a ready line read while it is being written would give a cut token.
    std::string written = ReadWholeFile(out_path);
    // Cuts after the last newline: "a\nb" becomes "a\n", and text without a newline becomes empty.
    written.erase(written.rfind('\n') == std::string::npos ? 0 : written.rfind('\n') + 1);
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      // A line ending in ":40001/?token=ab12" gives port 40001 and token "ab12".
      if (std::regex_match(line, match, kReady)) {
        ready_line_ = line;
        port_ = std::stoi(match[1]);
        token_ = match[2];
        return;
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = DecodeWaitStatus(status);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The blocking waitpid reaps the killed child, so it has stopped writing by the time folder_ is
// destroyed.
HeadlessProcess::~HeadlessProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::unique_ptr<httplib::Client> HeadlessProcess::Client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_default_headers({{"X-Quelvorin-Token", token_}});
  client->set_read_timeout(120, 0);
  return client;
}

// Status 0 means no HTTP response came; a body that is not a JSON object keeps its status but
// leaves `ok` false.
CallAnswer HeadlessProcess::Call(const std::string& method, const std::string& arguments_json) const {
  CallAnswer answer;
  auto response = Client()->Post(("/call/" + method).c_str(), arguments_json, "application/json");
  if (!response) return answer;
  answer.status = response->status;
  // The false makes bad JSON a discarded value instead of an exception.
  auto body = nlohmann::ordered_json::parse(response->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return answer;
  answer.ok = body.value("ok", false);
  if (body.contains("result")) answer.result = body["result"].dump();
  if (body.contains("error") && body["error"].is_string()) answer.error = body["error"].get<std::string>();
  return answer;
}

// A child already reaped gets no signal and its stored status is returned; -1 means it outlasted
// the 60 seconds.
int HeadlessProcess::Stop(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
  return WaitForExit(60);
}

int HeadlessProcess::WaitForExit(int timeout_seconds) {
  if (pid_ <= 0) return exit_status_;
  std::optional<int> ended = WaitForChild(pid_, timeout_seconds);
  // pid_ stays set, so a later call can wait again.
  if (!ended) return -1;
  exit_status_ = *ended;
  pid_ = -1;
  return exit_status_;
}

std::string HeadlessProcess::StandardOutput() const { return ReadWholeFile(folder_.File("stdout")); }
std::string HeadlessProcess::StandardError() const { return ReadWholeFile(folder_.File("stderr")); }

std::vector<std::string> LogMessages(const std::string& standard_error) {
  static const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(standard_error);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Lines without a stamp are kept whole, so each further line of a multi-line message is its
    // own entry.
    messages.push_back(std::regex_match(line, match, kStamp) ? match[1].str() : line);
  }
  return messages;
}

}  // namespace qv::test
