// quelvorin-run routine and custom-fields end to end through the real executable: a routine's steps in
// order with a step given no workbook skipped, and a custom-field update in chunks of 5,000 rows, each
// reconciled with one search before its saves.
#include <gmock/gmock.h>

#include <regex>

#include "run/run_fixture.h"

namespace qv {
namespace {

using ::testing::HasSubstr;

// Proves the step number in `--workbook N=path` decides the order, not the order of the options:
// step 2 is given first on the command line, yet step 1's three rows go out before it. The routine
// is asked for as "NIGHT" and found as "Night", so case does not matter. P-12 sits in step 2's
// workbook (P-11 to P-14), so one refusal there turns the whole run's exit status to 1.
TEST_F(RunCommandTest, RoutineSendsItsStepsInOrderAndSkipsAStepWithoutWorkbook) {
  refused_parts = {"P-12"};
  const std::string first = Workbook("first.xlsx", 3, 1);
  const std::string second = Workbook("second.xlsx", 4, 11);
  const std::string results = folder.File("routine results.xlsx").string();
  test::RunOutcome run = test::RunToEnd(Command({"routine", "--credential", "Plant", "--routine", "NIGHT",
                                                 "--workbook", "2=" + second, "--workbook", "1=" + first, "--to",
                                                 "test", "--results", results, "--json"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("step 3 (Add more): no workbook given; skipped"));
  EXPECT_THAT(run.err, HasSubstr("step 2 (Update parts): 4 of 4 rows (100 %), 3 succeeded, 1 failed"));
  // Step 1 then step 2, each row once; nothing of the skipped third step.
  std::vector<std::string> order;
  for (const auto& request : plex.Requests()) {
    if (request.method == "POST") order.push_back(request.path);
  }
  // Steps 1 and 3 use the same data source, 31, so a wrongly run third step would show here as
  // extra 31 entries after the 41s.
  EXPECT_EQ(order, (std::vector<std::string>{"/api/datasources/31/execute", "/api/datasources/31/execute",
                                             "/api/datasources/31/execute", "/api/datasources/41/execute",
                                             "/api/datasources/41/execute", "/api/datasources/41/execute",
                                             "/api/datasources/41/execute"}));
  EXPECT_EQ(PartsSentTo(41), Parts(11, 14));
  nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(summary["state"], "finished");
  // Totals run over all steps: 3 rows of step 1 plus 4 of step 2 make 7, of which P-12 is the one
  // error.
  EXPECT_EQ(summary["row_count"], 7);
  EXPECT_EQ(summary["success_count"], 6);
  EXPECT_EQ(summary["error_count"], 1);
  EXPECT_EQ(summary["files"], nlohmann::json::array({results}));
  EXPECT_GT(std::filesystem::file_size(results), 0u);

  nlohmann::json record = RunRecord(summary["run_id"]);
  EXPECT_EQ(record["run"]["kind"], "routine");
  EXPECT_EQ(record["run"]["routine_name"], "Night");
  // The skipped step stays in the record with a row count of 0 instead of being dropped, so the
  // positions still match the routine's step numbers less one. The size is asserted first because
  // the next lines index into the list.
  ASSERT_EQ(record["run"]["steps"].size(), 3u);
  EXPECT_EQ(record["run"]["steps"][1]["row_count"], 4);
  EXPECT_EQ(record["run"]["steps"][2]["row_count"], 0);
  std::vector<int> steps;
  for (const auto& row : record["rows"]) steps.push_back(row["step"]);
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 1, 2, 2, 2, 2}));
}

// Both refusals end with status 3 and a message that tells the user what would have been valid:
// the number of steps the routine has, or the names of the routines that exist.
TEST_F(RunCommandTest, RoutineRefusesAStepItDoesNotHave) {
  const std::string first = Workbook("first.xlsx", 1);
  test::RunOutcome run = test::RunToEnd(Command(
      {"routine", "--credential", "Plant", "--routine", "Night", "--workbook", "4=" + first, "--to", "test"}));
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("--workbook: routine \"Night\" has 3 steps, not 4"));
  test::RunOutcome unknown = test::RunToEnd(Command(
      {"routine", "--credential", "Plant", "--routine", "Day", "--workbook", "1=" + first, "--to", "test"}));
  EXPECT_EQ(unknown.status, 3);
  EXPECT_THAT(unknown.err, HasSubstr("--routine: no routine \"Day\"; there are \"Night\""));
  // Counts requests of any method across both runs, so it also shows that no description was
  // fetched before the refusal.
  EXPECT_EQ(plex.RequestCount(), 1u);  // the catalogue's search at seeding, nothing since
}

class CustomFieldsCommandTest : public RunCommandTest {
 protected:
  static constexpr const char* kSearch = "/platform/custom-fields/v1/field-values/search";
  static constexpr const char* kSave = "/platform/custom-fields/v1/field-values/save";

  void SetUp() override {
    // The base set-up comes first: it creates the configuration folder that SeedApiCredential()
    // then opens again to add its credential.
    RunCommandTest::SetUp();
    connect.OnReplies("GET", "/platform/custom-fields/v1/standard-objects",
                      {{200, R"([{"standardObjectName":"gadget","standardObjectLabel":"Gadget","tableName":"g",
                                  "recordIdentifiers":{"keyCount":1,"keys":[{"IdentityName":"GadgetNo",
                                  "IdentityType":"INT"}]}}])"}});
    connect.OnReplies("GET", "/platform/custom-fields/v1/field-definitions",
                      {{200, R"([{"standardObjectName":"gadget","fieldTypeName":"String","fieldName":"Colour",
                                  "fieldLabel":"Colour","constraints":{"required":false}},
                                 {"standardObjectName":"gadget","fieldTypeName":"String","fieldName":"Size",
                                  "fieldLabel":"Size","constraints":{"required":false}}])"}});
    // The current values fill in the field the workbook leaves out.
    connect.On("POST", kSearch, [](const httplib::Request& request, httplib::Response& response) {
      nlohmann::json found = nlohmann::json::array();
      static const std::regex kNumber(R"("GadgetNo": ?(\d+))");
      // Answers with one record per key found in the request, each with a Size made from its own
      // number: gadget 7 gets "L7". A save that mixed up two records would therefore carry a
      // visibly wrong Size.
      for (std::sregex_iterator it(request.body.begin(), request.body.end(), kNumber), end; it != end; ++it) {
        found.push_back({{"standardObjectName", "gadget"},
                         {"recordIdentifiers", {{"GadgetNo", std::stoi((*it)[1])}}},
                         {"customFields", {{"Colour", "old"}, {"Size", "L" + (*it)[1].str()}}}});
      }
      test::FakeHttps::Send(response, {200, found.dump()});
    });
    connect.On("POST", kSave, [](const httplib::Request& request, httplib::Response& response) {
      // The word boundary limits the refusal to gadget 3 itself; without it 30, 312 or 3000 would
      // be refused too and the error count would no longer be 1.
      static const std::regex kRefused(R"("GadgetNo": ?3\b)");
      if (std::regex_search(request.body, kRefused)) {
        test::FakeHttps::Send(response, {400, R"({"errors":[{"message":"locked"}]})"});
      } else {
        test::FakeHttps::Send(response, {200, ""});
      }
    });
    SeedApiCredential();
  }

  // Runs the program's start-up inside the test process, adds the credential and closes down
  // again, all before a test starts the real executable on the same folder.
  void SeedApiCredential() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto started = StartUp(StartupOptions{config});
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // Checked only after both captures have ended: a failed ASSERT returns at once, and GoogleTest
    // aborts when a capture is started while another is still open.
    ASSERT_TRUE(started.ok()) << started.error().text;
    Credentails connect_key;
    connect_key.Name = "Connect";
    connect_key.ApiKey = "key-123";
    connect_key.ApiType = "API";
    ASSERT_TRUE(started->app->CreateCredential(connect_key).ok());
    CloseDown(*started);
  }

  // Writes a header row and then gadgets 1 to `count`, row by row. There is no Size column on
  // purpose, so the Size in a save can only come from the search. The checks are EXPECT because
  // ASSERT does not compile in a function that returns a value.
  std::string GadgetWorkbook(int count) {
    auto writer = xlsx::XlsxWriter::Create(xlsx::XlsxWriter::Mode::kConstantMemory);
    EXPECT_TRUE(writer.ok());
    auto& sheet = **writer;
    EXPECT_TRUE(sheet.SetSheetName("Upload Template").ok());
    EXPECT_TRUE(sheet.SetTextAt(0, 0, "GadgetNo").ok());
    EXPECT_TRUE(sheet.SetTextAt(0, 1, "Colour").ok());
    for (int i = 1; i <= count; ++i) {
      EXPECT_TRUE(sheet.SetNumberAt(i, 0, i).ok());
      EXPECT_TRUE(sheet.SetTextAt(i, 1, "blue").ok());
    }
    const std::string path = folder.File("gadgets.xlsx").string();
    EXPECT_TRUE(sheet.SaveAs(path).ok());
    return path;
  }

  std::vector<std::string> CustomCommand(std::vector<std::string> command) const {
    command = Command(std::move(command));
    for (const std::string& option : {std::string("--connect-host"), connect.Host(),
                                      std::string("--connect-test-host"), connect.Host()}) {
      command.push_back(option);
    }
    return command;
  }

  test::FakeHttps connect;
};

// 5,003 rows make one full chunk of 5,000 and a second one of 3, the smallest kind of case that
// shows both the chunk limit and a partly filled last chunk.
TEST_F(CustomFieldsCommandTest, SavesEveryRowInChunksOfFiveThousandReconciledWithCurrentValues) {
  constexpr int kRows = 5003;
  const std::string gadgets = GadgetWorkbook(kRows);
  const std::string failed = folder.File("failed.xlsx").string();
  test::RunOutcome run = test::RunToEnd(CustomCommand({"custom-fields", "--credential", "connect", "--object",
                                                       "Gadget", "--workbook", gadgets, "--to", "test",
                                                       "--failed-rows", failed, "--json"}));
  // Prints just the last 4,000 characters of the log on failure. The size is compared first
  // because the subtraction is unsigned and would wrap round for a shorter log.
  EXPECT_EQ(run.status, 1) << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
  nlohmann::json summary = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(summary["state"], "finished");
  EXPECT_EQ(summary["row_count"], kRows);
  EXPECT_EQ(summary["success_count"], kRows - 1);
  EXPECT_EQ(summary["error_count"], 1);
  EXPECT_EQ(summary["files"], nlohmann::json::array({failed}));

  // One search per chunk, before that chunk's saves; every save carries the size it did not have.
  std::vector<std::string> searches;
  int saves = 0;
  // Stays -1 if no second search arrives, which cannot be mistaken for a real count of saves.
  int saves_before_second_search = -1;
  for (const auto& request : connect.Requests()) {
    if (request.path == kSearch) {
      if (!searches.empty()) saves_before_second_search = saves;
      searches.push_back(request.body);
    }
    if (request.path != kSave) continue;
    ++saves;
    EXPECT_EQ(request.Header("X-Plex-Connect-Api-Key"), "key-123");
    static const std::regex kSaved(R"("GadgetNo": ?(\d+))");
    std::smatch number;
    ASSERT_TRUE(std::regex_search(request.body, number, kSaved)) << request.body;
    // The quotes are part of the match, so "L12" is not satisfied by "L120": each save must hold
    // the Size of its own record. The next check shows that the workbook's "blue" wins over the
    // "old" found by the search.
    EXPECT_THAT(request.body, HasSubstr("\"L" + number[1].str() + "\"")) << request.body;
    EXPECT_THAT(request.body, HasSubstr("\"blue\""));
  }
  // The refused save of gadget 3 is among these, so the total also shows that it was not tried
  // again.
  EXPECT_EQ(saves, kRows);
  ASSERT_EQ(searches.size(), 2u);
  // The first chunk is saved completely before the second is looked up. The check above that there
  // are exactly two searches makes this the count at the second one, since each later search
  // overwrites it.
  EXPECT_EQ(saves_before_second_search, 5000);
  EXPECT_THAT(searches[1], HasSubstr("5003"));
  EXPECT_THAT(searches[1], ::testing::Not(HasSubstr("5000")));

  nlohmann::json record = RunRecord(summary["run_id"]);
  EXPECT_EQ(record["run"]["kind"], "custom fields");
  EXPECT_EQ(record["run"]["standard_object"], "gadget");
  EXPECT_EQ(record["run"]["error_count"], 1);
}

}  // namespace
}  // namespace qv
