// The window and quelvorin-run sending at once into one configuration folder: each run keeps its own rows
// and counts, and neither process disturbs the other's run.
#include <gmock/gmock.h>

#include <thread>

#include "run/run_fixture.h"
#include "support/headless_process.h"

namespace qv {
namespace {

TEST_F(RunCommandTest, WindowAndCommandLineSendAtOnceIntoOneFolder) {
  constexpr int kRows = 150;
  test::HeadlessProcess window({.arguments = {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file",
                                              test::FakeHttps::CaFile()},
                                .config_dir = config});
  ASSERT_TRUE(window.ready()) << window.StandardError();
  auto credentials = window.Call("GetCredentialsList", R"(["Data Source"])");
  ASSERT_TRUE(credentials.ok) << credentials.error;
  const std::string key = std::to_string(nlohmann::json::parse(credentials.result)[0]["id"].get<int64_t>());
  auto opened = window.Call("OpenRun", R"([{"kind":"data source","credential_key":)" + key +
                                           R"(,"production":false,"data_source_id":31,"data_source_name":"Part Add",)"
                                           R"("row_count":150}])");
  ASSERT_TRUE(opened.ok) << opened.error;
  const int64_t window_run = std::stoll(opened.result);

  // The window's page sends its rows one at a time while the command line sends its own.
  std::thread page([&] {
    for (int i = 1; i <= kRows; ++i) {
      const std::string row = R"({"row_id":)" + std::to_string(i) +
                              R"(,"inputs":[{"name":"Part_No","type":"string","field_value":"W-)" + std::to_string(i) +
                              R"("}]})";
      auto sent = window.Call("SendTransactionToTest", "[" + row + ",{\"id\":" + key + "},{\"id\":31}]");
      if (!sent.ok) return;
    }
  });
  const std::string rows = Workbook("rows.xlsx", kRows);
  test::RunOutcome command_line = test::RunToEnd(
      Command({"send", "--credential", "Plant", "--data-source", "41", "--workbook", rows, "--to", "test", "--json"}));
  page.join();
  auto closed = window.Call("CloseRun", "[" + std::to_string(window_run) + ",false]");
  ASSERT_TRUE(closed.ok) << closed.error;

  EXPECT_EQ(command_line.status, 0) << command_line.err;
  EXPECT_EQ(PartsSentTo(41), Parts(1, kRows));
  nlohmann::json window_summary = nlohmann::json::parse(closed.result);
  EXPECT_EQ(window_summary["state"], "finished");
  EXPECT_EQ(window_summary["success_count"], kRows);
  nlohmann::json summary = nlohmann::json::parse(command_line.out, nullptr, false);
  EXPECT_EQ(summary["success_count"], kRows);

  // Read back by a later process: both runs whole, each marked with where it started.
  EXPECT_EQ(window.Stop(), 0);
  nlohmann::json window_record = RunRecord(window_run);
  EXPECT_EQ(window_record["run"]["state"], "finished");
  EXPECT_EQ(window_record["run"]["started_from"], "window");
  EXPECT_EQ(window_record["rows"].size(), static_cast<size_t>(kRows));
  nlohmann::json command_record = RunRecord(summary["run_id"]);
  EXPECT_EQ(command_record["run"]["started_from"], "command line");
  EXPECT_EQ(command_record["rows"].size(), static_cast<size_t>(kRows));
}

}  // namespace
}  // namespace qv
