// Shared by the plex suites: a fresh fake Plex server per test, the client trusting its CA (with a fresh
// pool, so connection counts start at zero), waits recorded instead of slept, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "support/fake_https.h"

namespace qv {

class PlexClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetExtraCaFile(test::FakeHttps::CaFile()).ok());
    SetRetrySleeper([this](std::chrono::seconds wait) {
      std::lock_guard lock(waits_mutex_);
      waits_.push_back(wait.count());
    });
  }
  void TearDown() override {
    SetRetrySleeper({});
    if (saved_hosts_) SetHostSettings(*saved_hosts_);
  }

  // Points the four data-source host settings at `server`, each under its own name so that the Host header
  // tells them apart: production 127.0.0.1:PORT, test localhost:PORT, colo hosts COLO.colo.localhost:PORT
  // and COLO.test.colo.localhost:PORT. TearDown() puts the previous settings back.
  void RouteDataSourceHostsToServer() {
    if (!saved_hosts_) saved_hosts_ = CurrentHostSettings();
    HostSettings hosts = *saved_hosts_;
    const std::string port = ":" + std::to_string(server.port());
    hosts.PlexDataSourceHost = server.Host();
    hosts.PlexDataSourceTestHost = server.HostNamed("localhost");
    hosts.PlexColoHostSuffix = ".colo.localhost" + port;
    hosts.PlexColoTestHostSuffix = ".test.colo.localhost" + port;
    SetHostSettings(hosts);
  }

  std::vector<long long> Waits() {
    std::lock_guard lock(waits_mutex_);
    return waits_;
  }

  test::FakeHttps server;

 private:
  std::mutex waits_mutex_;
  std::vector<long long> waits_;
  std::optional<HostSettings> saved_hosts_;
};

// Captures the standard log (standard error) while alive; Lines() gives the messages without their
// date and time.
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStderr(); }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> Lines() {
    taken_ = true;
    std::istringstream text(::testing::internal::GetCapturedStderr());
    static const std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
      std::smatch match;
      if (std::regex_match(line, match, stamped)) lines.push_back(match[1]);
    }
    return lines;
  }

 private:
  bool taken_ = false;
};

}  // namespace qv
