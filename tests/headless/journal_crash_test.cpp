// The load journal survives a killed process: a real quelvorin-headless is killed with SIGKILL while one
// row of a 1,000-row send waits for its answer, and the restarted program tells exactly which rows reached
// Plex and how they ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_https.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using Json = nlohmann::json;

constexpr int kRows = 1000;
constexpr int kHeldRequest = 613;  // the request whose answer never comes

std::string Row(int row_id) {
  return Json({{"row_id", row_id},
               {"inputs", {{{"name", "Part_No"}, {"type", "string"}, {"field_value", "P-" + std::to_string(row_id)}}}}})
      .dump();
}

// A credential and an open data-source run on `host`, as the page makes them before a send.
void OpenSendRun(const test::HeadlessProcess& host, std::string& credential, int64_t& run_id) {
  auto created = host.Call("CreateCredential",
                           R"([{"name":"Plant","user_name":"u","password":"p","api_type":"Data Source"}])");
  ASSERT_TRUE(created.ok) << created.error;
  credential = created.result;
  auto opened = host.Call("OpenRun", R"([{"kind":"data source","credential_key":)" + credential +
                                         R"(,"production":false,"data_source_id":31,"data_source_name":"Part Add",)"
                                         R"("row_count":1000}])");
  ASSERT_TRUE(opened.ok) << opened.error;
  run_id = std::stoll(opened.result);
}

// The run and its rows as the restarted program reads them back.
void ReadRun(const test::HeadlessProcess& restarted, int64_t run_id, Json& run, Json& rows) {
  ASSERT_TRUE(restarted.ready()) << restarted.StandardError();
  auto run_answer = restarted.Call("GetRun", "[" + std::to_string(run_id) + "]");
  ASSERT_TRUE(run_answer.ok) << run_answer.error;
  run = Json::parse(run_answer.result);
  auto rows_answer = restarted.Call("GetRunRows", "[" + std::to_string(run_id) + ",0]");
  ASSERT_TRUE(rows_answer.ok) << rows_answer.error;
  rows = Json::parse(rows_answer.result);
}

TEST(JournalCrash, AfterSigkillMidSendEveryAnsweredRowIsKnownAndTheHeldOneIsUnknown) {
  test::FakeHttps plex;
  test::Gate& held = plex.NewGate();
  std::atomic<int> arrived{0};
  plex.On("POST", "/api/datasources/31/execute", [&](const httplib::Request&, httplib::Response& response) {
    int number = ++arrived;
    if (number == kHeldRequest) held.Wait();
    // Every seventh row is refused by the data source, so outcomes differ from row to row.
    test::FakeHttps::Send(response, {200, number % 7 == 0 ? R"({"outputs":{"ResultCode":0},"errors":["No part"]})"
                                                           : R"({"outputs":{"ResultCode":1},"errors":[]})"});
  });
  const std::vector<std::string> hosts = {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file",
                                          test::FakeHttps::CaFile()};

  test::TempDir folder;  // outlives both processes: the second reads the first one's journal
  const std::filesystem::path config = folder.path() / "config";
  std::string credential;
  int64_t run_id = 0;
  {
    test::HeadlessProcess host({.arguments = hosts, .config_dir = config});
    ASSERT_TRUE(host.ready()) << host.StandardError();
    ASSERT_NO_FATAL_FAILURE(OpenSendRun(host, credential, run_id));

    // The page's way: one row at a time, each awaited.
    std::thread sender([&] {
      for (int row = 1; row <= kRows; ++row) {
        auto sent = host.Call("SendTransactionToTest",
                              "[" + Row(row) + ",{\"id\":" + credential + "},{\"id\":31,\"name\":\"Part Add\"}]");
        if (sent.status != 200) return;  // the process is gone
      }
    });
    ASSERT_TRUE(held.WaitForArrivals(1, std::chrono::seconds(120)));
    EXPECT_EQ(host.Stop(SIGKILL), 128 + SIGKILL);
    sender.join();
  }
  held.Release();

  test::HeadlessProcess restarted({.arguments = hosts, .config_dir = config});
  Json run, rows;
  ASSERT_NO_FATAL_FAILURE(ReadRun(restarted, run_id, run, rows));

  EXPECT_EQ(run["state"], "interrupted");
  std::set<int64_t> seen;
  int answered = 0, unknown = 0, errors = 0;
  for (const Json& row : rows) {
    int64_t row_id = row["row_id"];
    EXPECT_TRUE(seen.insert(row_id).second) << "row " << row_id << " recorded twice";
    if (row["state"] == "answered") {
      ++answered;
      const bool refused = row_id % 7 == 0;
      EXPECT_EQ(row["outcome"], refused ? "error" : "success") << row_id;
      errors += refused ? 1 : 0;
      EXPECT_EQ(row["input_row"]["inputs"][0]["field_value"], "P-" + std::to_string(row_id));
    } else {
      ++unknown;
      EXPECT_EQ(row["state"], "outcome unknown");
      EXPECT_EQ(row_id, kHeldRequest);
    }
  }
  EXPECT_EQ(unknown, 1);
  EXPECT_EQ(answered, kHeldRequest - 1);
  EXPECT_EQ(static_cast<int>(plex.RequestCount()), answered + unknown);
  EXPECT_EQ(run["success_count"], answered - errors);
  EXPECT_EQ(run["error_count"], errors);
  EXPECT_EQ(run["unknown_count"], 1);
  EXPECT_EQ(restarted.Stop(), 0);
}

// Eight lanes: eight senders share the rows, each row its own call; from a certain row on no answer comes, so
// eight rows are in flight when the process is killed. After the restart those eight are "outcome unknown"
// and every other row that reached Plex is answered, once.
TEST(JournalCrash, AfterSigkillWithEightRowsInFlightEachOfThemIsUnknownAndTheRestAnsweredOnce) {
  constexpr int kLanes = 8;
  constexpr int kAnsweredBeforeTheHold = 400;
  test::FakeHttps plex;
  test::Gate& held = plex.NewGate();
  std::atomic<int> arrived{0};
  plex.On("POST", "/api/datasources/31/execute", [&](const httplib::Request&, httplib::Response& response) {
    if (++arrived > kAnsweredBeforeTheHold) held.Wait();
    test::FakeHttps::Send(response, {200, R"({"outputs":{"ResultCode":1},"errors":[]})"});
  });
  const std::vector<std::string> hosts = {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file",
                                          test::FakeHttps::CaFile()};

  test::TempDir folder;
  const std::filesystem::path config = folder.path() / "config";
  int64_t run_id = 0;
  {
    test::HeadlessProcess host({.arguments = hosts, .config_dir = config});
    ASSERT_TRUE(host.ready()) << host.StandardError();
    std::string credential;
    ASSERT_NO_FATAL_FAILURE(OpenSendRun(host, credential, run_id));

    std::atomic<int> next{1};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&] {
        for (int row = next++; row <= kRows; row = next++) {
          auto sent = host.Call("SendTransactionToTest",
                                "[" + Row(row) + ",{\"id\":" + credential + "},{\"id\":31,\"name\":\"Part Add\"}]");
          if (sent.status != 200) return;  // the process is gone
        }
      });
    }
    ASSERT_TRUE(held.WaitForArrivals(kLanes, std::chrono::seconds(120)));
    EXPECT_EQ(host.Stop(SIGKILL), 128 + SIGKILL);
    for (std::thread& lane : lanes) lane.join();
  }
  held.Release();

  test::HeadlessProcess restarted({.arguments = hosts, .config_dir = config});
  Json run, rows;
  ASSERT_NO_FATAL_FAILURE(ReadRun(restarted, run_id, run, rows));

  EXPECT_EQ(run["state"], "interrupted");
  std::set<int64_t> seen;
  int answered = 0, unknown = 0;
  for (const Json& row : rows) {
    int64_t row_id = row["row_id"];
    EXPECT_TRUE(seen.insert(row_id).second) << "row " << row_id << " recorded twice";
    if (row["state"] == "answered") {
      ++answered;
      EXPECT_EQ(row["outcome"], "success") << row_id;
    } else {
      ++unknown;
      EXPECT_EQ(row["state"], "outcome unknown") << row_id;
    }
  }
  EXPECT_EQ(unknown, kLanes);
  EXPECT_EQ(answered, kAnsweredBeforeTheHold);
  // Every request Plex saw is on record, and nothing is on record that Plex did not see.
  EXPECT_EQ(static_cast<int>(plex.RequestCount()), answered + unknown);
  EXPECT_EQ(run["success_count"], answered);
  EXPECT_EQ(run["unknown_count"], kLanes);
  EXPECT_EQ(restarted.Stop(), 0);
}

}  // namespace
}  // namespace qv
