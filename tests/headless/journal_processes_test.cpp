// The load journal of real quelvorin-headless processes: two hosts on one configuration folder sending at
// once, an execute whose fate is unknown, and something else in the intent file's place at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_https.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using Json = nlohmann::json;

// The innermost braces build one field object and the pair around them makes "inputs" an array
// holding it; with one pair fewer, "inputs" would itself be the object. Row(4) gives row_id 4 and
// a Part_No of "P-4", so the row id also shows in the data.
std::string Row(int row_id) {
  return Json({{"row_id", row_id},
               {"inputs", {{{"name", "Part_No"}, {"type", "string"}, {"field_value", "P-" + std::to_string(row_id)}}}}})
      .dump();
}

// Both host options name the same fake, so test and production sends land on one request counter.
std::vector<std::string> HostArguments(const test::FakeHttps& plex) {
  return {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file", test::FakeHttps::CaFile()};
}

// Returns the new credential's id as the JSON text of the answer, which callers paste unparsed
// into later calls. The check is an EXPECT because gtest's ASSERT macros only compile in functions
// returning void.
std::string CreateCredential(const test::HeadlessProcess& host) {
  auto created =
      host.Call("CreateCredential", R"([{"name":"Plant","user_name":"u","password":"p","api_type":"Data Source"}])");
  EXPECT_TRUE(created.ok) << created.error;
  return created.result;
}

// `rows` is only the count announced to the journal; nothing is sent here. A failed call yields 0,
// since std::stoll would throw on text that is not a number.
int64_t OpenRun(const test::HeadlessProcess& host, const std::string& credential, bool production, int rows) {
  auto opened = host.Call("OpenRun", R"([{"kind":"data source","credential_key":)" + credential +
                                         R"(,"production":)" + (production ? "true" : "false") +
                                         R"(,"data_source_id":31,"data_source_name":"Part Add","row_count":)" +
                                         std::to_string(rows) + "}]");
  EXPECT_TRUE(opened.ok) << opened.error;
  return opened.ok ? std::stoll(opened.result) : 0;
}

// The arguments carry no run id, so a test opens the run on the same host before it sends. The id
// 31 has to match both OpenRun's data_source_id and the path the fake answers on.
std::string SendCall(const std::string& credential, int row_id) {
  return "[" + Row(row_id) + ",{\"id\":" + credential + "},{\"id\":31,\"name\":\"Part Add\"}]";
}

TEST(JournalProcesses, TwoHostsOnOneFolderSendingAtOnceRecordEveryRowOnce) {
  test::FakeHttps plex;
  plex.OnReplies("POST", "/api/datasources/31/execute", {{200, R"({"outputs":{"ResultCode":1},"errors":[]})"}});
  test::TempDir folder;
  const std::filesystem::path config = folder.path() / "config";
  test::HeadlessProcess first({.arguments = HostArguments(plex), .config_dir = config});
  ASSERT_TRUE(first.ready()) << first.StandardError();
  const std::string credential = CreateCredential(first);
  // The announced 300 has to stay equal to kRows below.
  const int64_t first_run = OpenRun(first, credential, false, 300);
  // The second starts while the first's run is open.
  test::HeadlessProcess second({.arguments = HostArguments(plex), .config_dir = config});
  ASSERT_TRUE(second.ready()) << second.StandardError();
  // The credential was created through the first host; the second uses it by the same id from the
  // shared folder.
  const int64_t second_run = OpenRun(second, credential, true, 300);

  constexpr int kRows = 300;
  // The lambda returns void, so ASSERT is allowed, but a failure ends only this sender's loop and
  // the test goes on to the counts below.
  auto send = [&](const test::HeadlessProcess& host, const char* method) {
    for (int row = 1; row <= kRows; ++row) {
      auto sent = host.Call(method, SendCall(credential, row));
      ASSERT_TRUE(sent.ok) << sent.error;
      ASSERT_EQ(Json::parse(sent.result)["sent"], true);
    }
  };
  // std::cref hands the thread `second` itself, where std::thread would otherwise copy its
  // argument. The other host sends from the main thread meanwhile, and the join comes before
  // anything is counted.
  std::thread production(send, std::cref(second), "SendTransactionToProduction");
  send(first, "SendTransactionToTest");
  production.join();
  EXPECT_EQ(static_cast<int>(plex.RequestCount()), 2 * kRows);

  // The journal's files hold the rows' data: this user's alone, while both run.
  int intent_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(config / "Quelvorin")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("quelvorin-journal")) continue;
    intent_files += name.ends_with(".pending") ? 1 : 0;
    // The mask drops the file type bits that st_mode also holds: a regular file's 0100600 becomes
    // 0600.
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // One intent file per running host, so two processes never share one.
  EXPECT_EQ(intent_files, 2);

  struct Closing {
    const test::HeadlessProcess& host;
    int64_t run;
  };
  // Both runs used row ids 1 to 300, so a row filed under the wrong run would show up as a
  // duplicate or a wrong count.
  for (const Closing& c : {Closing{first, first_run}, Closing{second, second_run}}) {
    SCOPED_TRACE(c.run);
    auto closed = c.host.Call("CloseRun", "[" + std::to_string(c.run) + ",false]");
    ASSERT_TRUE(closed.ok) << closed.error;
    Json run = Json::parse(closed.result);
    EXPECT_EQ(run["state"], "finished");
    EXPECT_EQ(run["success_count"], kRows);
    EXPECT_EQ(run["recorded_count"], kRows);
    auto rows = c.host.Call("GetRunRows", "[" + std::to_string(c.run) + ",0]");
    ASSERT_TRUE(rows.ok) << rows.error;
    std::set<int64_t> seen;
    for (const Json& row : Json::parse(rows.result)) {
      EXPECT_TRUE(seen.insert(row["row_id"].get<int64_t>()).second) << row["row_id"] << " recorded twice";
      EXPECT_EQ(row["state"], "answered");
    }
    // The insert check above catches repeats; the size catches rows that are missing.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRows));
  }
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
}

TEST(JournalProcesses, AnExecuteThatMayHaveRunIsOnRecordAsOutcomeUnknown) {
  test::FakeHttps plex;
  plex.OnReplies("POST", "/api/datasources/31/execute", {{502}});
  test::HeadlessProcess host({.arguments = HostArguments(plex)});
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const std::string credential = CreateCredential(host);
  const int64_t run = OpenRun(host, credential, false, 1);
  auto sent = host.Call("SendTransactionToTest", SendCall(credential, 4));
  // The call itself succeeds even though the send did not; the failure travels inside the result
  // as "sent" and "msg_error".
  ASSERT_TRUE(sent.ok) << sent.error;
  Json result = Json::parse(sent.result);
  EXPECT_EQ(result["sent"], false);
  EXPECT_EQ(result["result"]["msg_error"],
            "CallPlexDataSource: sending request: received 502 status after 1 retries; the row may have reached Plex "
            "and was not sent again");
  // A single request shows that the row was not repeated after the 502, which could have executed
  // it twice.
  EXPECT_EQ(plex.RequestCount(), 1u);
  auto closed = host.Call("CloseRun", "[" + std::to_string(run) + ",false]");
  ASSERT_TRUE(closed.ok) << closed.error;
  // The row counts as unknown and not also as an error.
  EXPECT_EQ(Json::parse(closed.result)["unknown_count"], 1);
  EXPECT_EQ(Json::parse(closed.result)["error_count"], 0);
  auto rows = host.Call("GetRunRows", "[" + std::to_string(run) + ",0]");
  ASSERT_TRUE(rows.ok) << rows.error;
  EXPECT_EQ(Json::parse(rows.result).at(0)["state"], "outcome unknown");
  EXPECT_EQ(host.Stop(), 0);
}

// Opening a FIFO for reading normally blocks until a writer appears, so a host that simply opened
// the path could hang at start-up.
TEST(JournalProcesses, AFifoInTheIntentFilesPlaceEndsStartUpWithAClearError) {
  test::TempDir folder;
  const std::filesystem::path config = folder.path() / "config";
  // mkfifo does not create parent folders, and no host has run here yet to make them.
  std::filesystem::create_directories(config / "Quelvorin");
  const std::filesystem::path fifo = config / "Quelvorin" / "quelvorin-journal.pending";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // This host is expected to exit during start-up, so waiting for it to become ready would be
  // pointless.
  test::HeadlessProcess host({.config_dir = config, .wait_until_ready = false});
  const int status = host.WaitForExit(60);
  EXPECT_NE(status, -1) << "start-up waited on the FIFO";
  if (status == -1) {
    EXPECT_NE(host.Stop(), -1);  // SIGTERM still ends it
  }
  // A status of -1 passes this check too; a hang is caught by the comparison with -1 above.
  EXPECT_NE(status, 0);
  EXPECT_NE(host.StandardError().find("refusing the journal's intent file " + fifo.string() + ": it is a FIFO"),
            std::string::npos)
      << host.StandardError();
  struct stat info {};
  // lstat looks at the path itself without following a link, showing that the refused FIFO was
  // neither removed nor replaced.
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace qv
