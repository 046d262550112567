// Shared by the suites that run the real quelvorin-run: a configuration folder made by the program's own
// start-up (a "Data Source" credential "Plant" with its catalogue synchronised from the stand-in, and a
// routine "Night" of three steps), the HTTPS stand-in for Plex answering descriptions and sends, upload
// workbooks written at test time, and the command line that points the program at all of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "support/fake_https.h"
#include "support/fake_plex_client.h"
#include "support/eventually.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "workbook/xlsx_writer.h"

namespace qv {

class RunCommandTest : public ::testing::Test {
 protected:
  // The answer of a refused row, and of a good one, as a data source gives them.
  static constexpr const char* kRefused = R"({"outputs":{"ResultCode":0},"errors":["No such part"]})";
  static constexpr const char* kAccepted = R"({"outputs":{"ResultCode":1},"errors":[]})";

  void SetUp() override {
    plex.OnReplies("GET", "/api/datasources/search",
                   {{200, R"([{"id":31,"name":"Part Add","description":"adds"},
                              {"id":32,"name":"PART ADD","description":"adds too"},
                              {"id":41,"name":"Part Update","description":"updates"}])"}});
    for (int id : {31, 32, 41}) {
      plex.OnReplies("GET", "/api/datasources/" + std::to_string(id),
                     {{200, R"({"id":)" + std::to_string(id) +
                                R"(,"name":"Part","inputs":[{"name":"Part_No","type":"string","required":true,
                                   "nullable":false},{"name":"Qty","type":"int","required":false,"nullable":true}]})"}});
      plex.On("POST", "/api/datasources/" + std::to_string(id) + "/execute",
              [this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); });
    }
    Seed();
  }

  // Every row whose Part_No is in `refused_parts` is refused; a handler set in `before_answer` runs first
  // (to hold a row).
  void Answer(const httplib::Request& request, httplib::Response& response) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    const std::string part =
        body.is_object() && body.contains("Part_No") && body["Part_No"].is_string() ? body["Part_No"].get<std::string>() : "";
    if (before_answer) before_answer(part);
    test::FakeHttps::Send(response, {200, refused_parts.count(part) ? kRefused : kAccepted});
  }

  void Seed() {
    ASSERT_TRUE(test::PointPlexClientAt(plex).ok());
    ::testing::internal::CaptureStdout();  // the database ping
    ::testing::internal::CaptureStderr();  // the start-up log
    auto started = StartUp(StartupOptions{config});
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.ok()) << started.error().text;
    App& app = *started->app;
    Credentails plant;
    plant.Name = "Plant";
    plant.UserName = "planner";
    plant.Password = "s3cret-password";
    plant.ApiType = "Data Source";
    auto key = app.CreateCredential(plant);
    ASSERT_TRUE(key.ok()) << key.error().text;
    plant.Id = *key;
    ASSERT_TRUE(app.SyncMetaForCredential(plant).ok());
    Routines night;
    night.Name = "Night";
    auto routine_id = app.AddRoutine(night);
    ASSERT_TRUE(routine_id.ok()) << routine_id.error().text;
    int64_t order = 0;
    for (auto [data_source, title] : std::vector<std::pair<int64_t, std::string>>{
             {31, "Add parts"}, {41, "Update parts"}, {31, "Add more"}}) {
      RoutineSequence step;
      step.RoutineID = *routine_id;
      step.Order = ++order;
      step.DataSource = data_source;
      step.Title = title;
      ASSERT_TRUE(app.AddSequence(step).ok());
    }
    CloseDown(*started);
  }

  // An upload workbook of rows P-<first>..P-<first+count-1>, Qty = the number; `bad_qty` rows get "many".
  std::string Workbook(const std::string& name, int count, int first = 1, std::set<int> bad_qty = {}) {
    auto writer = xlsx::XlsxWriter::Create();
    EXPECT_TRUE(writer.ok());
    auto& sheet = **writer;
    EXPECT_TRUE(sheet.SetSheetName("Upload Template").ok());
    EXPECT_TRUE(sheet.SetTextAt(0, 0, "Part_No").ok());
    EXPECT_TRUE(sheet.SetTextAt(0, 1, "Qty").ok());
    for (int i = 0; i < count; ++i) {
      const int number = first + i;
      EXPECT_TRUE(sheet.SetTextAt(i + 1, 0, "P-" + std::to_string(number)).ok());
      if (bad_qty.count(number)) {
        EXPECT_TRUE(sheet.SetTextAt(i + 1, 1, "many").ok());
      } else {
        EXPECT_TRUE(sheet.SetNumberAt(i + 1, 1, number).ok());
      }
    }
    const std::string path = folder.File(name).string();
    EXPECT_TRUE(sheet.SaveAs(path).ok());
    return path;
  }

  // `command` followed by the options that point the program at the folder and the stand-in.
  std::vector<std::string> Command(std::vector<std::string> command) const {
    for (const std::string& option : {std::string("--config-dir"), config.string(), std::string("--plex-host"),
                                      plex.Host(), std::string("--plex-test-host"), plex.Host(),
                                      std::string("--ca-file"), test::FakeHttps::CaFile()}) {
      command.push_back(option);
    }
    return command;
  }

  // The Part_No of every row sent to data source `id`, in arrival order.
  std::vector<std::string> PartsSentTo(int id) const {
    std::vector<std::string> parts;
    for (const auto& request : plex.Requests()) {
      if (request.path != "/api/datasources/" + std::to_string(id) + "/execute") continue;
      // A row with an error may go out as a body that is not JSON at all; its Part_No is still readable.
      std::smatch match;
      static const std::regex kPart(R"x("Part_No": ?"([^"]*)")x");
      parts.push_back(std::regex_search(request.body, match, kPart) ? match[1].str() : "?");
    }
    return parts;
  }

  static std::vector<std::string> Parts(int first, int last) {
    std::vector<std::string> parts;
    for (int i = first; i <= last; ++i) parts.push_back("P-" + std::to_string(i));
    return parts;
  }

  // The run as `quelvorin-run run ID --json` gives it.
  nlohmann::json RunRecord(int64_t run_id) {
    test::RunOutcome shown = test::RunToEnd(Command({"run", std::to_string(run_id), "--json"}));
    EXPECT_EQ(shown.status, 0) << shown.err;
    return nlohmann::json::parse(shown.out, nullptr, false);
  }

  test::FakeHttps plex;
  test::TempDir folder;
  const std::filesystem::path config = folder.File("config");
  std::set<std::string> refused_parts;
  std::function<void(const std::string& part)> before_answer;
};

}  // namespace qv
