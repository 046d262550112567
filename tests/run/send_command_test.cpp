// quelvorin-run send, through the real executable against the HTTPS stand-in: the main path with its
// summary, workbooks and exit status, the refusals that send nothing, the check, and the output on and off
// a terminal.
#include <gmock/gmock.h>

#include <fstream>

#include "platform/secret_box.h"
#include "run/run_fixture.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(RunCommandTest, SendsEveryRowInOrderAndReportsFailuresWithStatusOne) {
  refused_parts = {"P-3", "P-7"};
  const std::string rows = Workbook("rows.xlsx", 10);
  const std::string results = folder.File("results.xlsx").string();
  const std::string failed = folder.File("failed.xlsx").string();
  test::RunOutcome run = test::RunToEnd(Command({"send", "--credential", "plant", "--data-source", "Part Update",
                                                 "--workbook", rows, "--to", "test", "--results", results,
                                                 "--failed-rows", failed}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(PartsSentTo(41), Parts(1, 10));
  EXPECT_THAT(run.out, HasSubstr("Run 1 finished: 8 of 10 rows succeeded, 2 failed, 0 outcome unknown, 0 skipped"));
  EXPECT_THAT(run.out, HasSubstr("Wrote " + results));
  EXPECT_THAT(run.out, HasSubstr("Wrote " + failed));
  EXPECT_THAT(run.out, Not(HasSubstr("Pinged")));  // the program's own lines go to standard error
  EXPECT_TRUE(std::filesystem::file_size(results) > 0);
  EXPECT_TRUE(std::filesystem::file_size(failed) > 0);

  // On record as the window's runs are, and the failed-rows workbook sends again as an upload workbook.
  nlohmann::json record = RunRecord(1);
  EXPECT_EQ(record["run"]["state"], "finished");
  EXPECT_EQ(record["run"]["kind"], "data source");
  EXPECT_EQ(record["run"]["data_source_id"], 41);
  EXPECT_EQ(record["run"]["success_count"], 8);
  EXPECT_EQ(record["run"]["error_count"], 2);
  EXPECT_EQ(record["rows"].size(), 10u);

  refused_parts.clear();
  test::RunOutcome again = test::RunToEnd(
      Command({"send", "--credential", "Plant", "--data-source", "41", "--workbook", failed, "--to", "test", "--json"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(PartsSentTo(41), (std::vector<std::string>{"P-1", "P-2", "P-3", "P-4", "P-5", "P-6", "P-7", "P-8", "P-9",
                                                       "P-10", "P-3", "P-7"}));
  nlohmann::json summary = nlohmann::json::parse(again.out, nullptr, false);
  // Output that is not JSON parses to a discarded value instead of throwing; this stops the test
  // with the raw text before the lookups below would throw.
  ASSERT_TRUE(summary.is_object()) << again.out;
  EXPECT_EQ(summary["run_id"], 2);
  EXPECT_EQ(summary["state"], "finished");
  EXPECT_EQ(summary["exit_status"], 0);
  EXPECT_EQ(summary["row_count"], 2);
  EXPECT_EQ(summary["success_count"], 2);
  EXPECT_EQ(summary["error_count"], 0);
  // With no output workbook asked for, the list is present but empty, so a script can read it
  // without testing for the key.
  EXPECT_EQ(summary["files"], nlohmann::json::array());
}

// Table of commands that must fail before a row leaves. Status 2 stands for a command line that is
// incomplete or lacks `--yes`; status 3 for one that is well formed but names something that
// cannot be used, such as an unknown credential, an ambiguous data source, an absent workbook or a
// description Plex refuses.
TEST_F(RunCommandTest, RefusalsSendNothing) {
  const std::string rows = Workbook("rows.xlsx", 3);
  // Takes the place of the good description from the set-up, so that data source 32 is found in
  // the catalogue but cannot be described. It affects just the last case, which picks 32 by
  // number.
  plex.OnReplies("GET", "/api/datasources/32", {{403, R"({"message":"Forbidden"})"}});
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  // In the "part add" case the name matches both 31 and 32 because case is ignored. The program
  // must list the candidates with their numbers instead of choosing one.
  const std::vector<Case> cases = {
      {{"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "production"}, 2,
       "sending to production needs --yes"},
      {{"send", "--credential", "Plant", "--workbook", rows, "--to", "test"}, 2, "send needs --data-source"},
      {{"send", "--credential", "Shop", "--data-source", "31", "--workbook", rows, "--to", "test"}, 3,
       "--credential: no Data Source credential \"Shop\"; there are \"Plant\""},
      {{"send", "--credential", "Plant", "--data-source", "part add", "--workbook", rows, "--to", "test"}, 3,
       "--data-source: more than one data source \"part add\": \"PART ADD\" (32), \"Part Add\" (31)"},
      {{"send", "--credential", "Plant", "--data-source", "31", "--workbook", folder.File("gone.xlsx").string(),
        "--to", "test"},
       3, "--workbook: " + folder.File("gone.xlsx").string() + ": no such file"},
      {{"send", "--credential", "Plant", "--data-source", "32", "--workbook", rows, "--to", "test"}, 3,
       "ReadExcelFile: GetDataSourceMetaData: calling Plex meta ID: CallPlexMetaID: unexpected status code: 403"},
  };
  for (const Case& c : cases) {
    test::RunOutcome run = test::RunToEnd(Command(c.arguments));
    // The expected error text is printed with a failure to tell which case of the table it was.
    EXPECT_EQ(run.status, c.status) << c.error << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.error));
  }
  // GET requests are expected, from the set-up and from reading descriptions; a POST would mean
  // that a row was sent.
  for (const auto& request : plex.Requests()) EXPECT_NE(request.method, "POST") << request.target;
  // A refused command must also leave no trace in the history: after all six cases the list of
  // runs is still empty.
  test::RunOutcome runs = test::RunToEnd(Command({"runs", "--json"}));
  EXPECT_EQ(runs.status, 0) << runs.err;
  EXPECT_EQ(nlohmann::json::parse(runs.out, nullptr, false), nlohmann::json::array());
}

// Rows 2 and 5 have "many" in Qty, which the description declares as an int. With `--skip-errors`
// they are held back and recorded; without it the same workbook goes out whole, so the check alone
// never blocks a row here.
TEST_F(RunCommandTest, SkipErrorsLeavesOutTheRowsTheCheckRefuses) {
  const std::string rows = Workbook("rows.xlsx", 6, 1, {2, 5});
  test::RunOutcome skipped = test::RunToEnd(Command(
      {"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test", "--skip-errors"}));
  EXPECT_EQ(skipped.status, 1) << skipped.err;  // every sent row succeeded, but two were skipped
  EXPECT_THAT(skipped.err, HasSubstr("2 rows with errors, 0 with warnings"));
  // The finding names the row as the workbook numbers it: row_id 2 is the sheet's row 3.
  EXPECT_THAT(skipped.err, HasSubstr("Row 3, Qty: error: "));
  EXPECT_THAT(skipped.out, HasSubstr("4 of 6 rows succeeded, 0 failed, 0 outcome unknown, 2 skipped, 0 not sent"));
  EXPECT_EQ(PartsSentTo(31), (std::vector<std::string>{"P-1", "P-3", "P-4", "P-6"}));
  // The rows left out are on record as the page records them: skipped, with the check's words, counted apart.
  const nlohmann::json run = RunRecord(1);
  EXPECT_EQ(run["run"]["skipped_count"], 2);
  std::vector<std::pair<int64_t, std::string>> left_out;
  for (const auto& row : run["rows"]) {
    if (row["state"] != "skipped") continue;
    EXPECT_EQ(row["outcome"], "skipped");
    EXPECT_THAT(row["error_text"].get<std::string>(), ::testing::StartsWith("Qty: "));
    // The first input is Part_No, the first column of the workbook, which ties the recorded row
    // number to the part: row 2 is P-2 and row 5 is P-5.
    left_out.emplace_back(row["row_id"].get<int64_t>(), row["input_row"]["inputs"][0]["field_value"].get<std::string>());
  }
  EXPECT_EQ(left_out, (std::vector<std::pair<int64_t, std::string>>{{2, "P-2"}, {5, "P-5"}}));

  // Without the option every row goes, as the page sends them when its box is not ticked.
  test::RunOutcome all = test::RunToEnd(
      Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test"}));
  EXPECT_EQ(all.status, 0) << all.err;  // the stand-in takes whatever comes
  // Both runs are counted: 4 rows from the first and all 6 from the second.
  EXPECT_EQ(PartsSentTo(31).size(), 10u);
}

// The three description rows are left out although `--skip-errors` is not given, so this rule is
// separate from the check's. They still count as rows: 3 skipped and 1 sent give "1 of 4", and the
// skipped ones make the exit status 1.
TEST_F(RunCommandTest, TheTemplatesDescriptionRowsNeverGoAndAreOnRecordAsSkipped) {
  // A workbook saved straight from the template, its three description rows kept above the data.
  auto writer = xlsx::XlsxWriter::Create();
  ASSERT_TRUE(writer.ok());
  auto& sheet = **writer;
  ASSERT_TRUE(sheet.SetSheetName("Upload Template").ok());
  const std::vector<std::vector<std::string>> cells = {{"Part_No", "Qty"},
                                                       {"Type: string", "Type: int"},
                                                       {"Required: true", "Required: true"},
                                                       {"Nullable: false", "Nullable: false"},
                                                       {"P-1", "1"}};
  for (size_t r = 0; r < cells.size(); ++r) {
    for (size_t c = 0; c < cells[r].size(); ++c) {
      ASSERT_TRUE(sheet.SetTextAt(static_cast<int64_t>(r), static_cast<int64_t>(c), cells[r][c]).ok());
    }
  }
  const std::string path = folder.File("from-template.xlsx").string();
  ASSERT_TRUE(sheet.SaveAs(path).ok());

  test::RunOutcome run = test::RunToEnd(
      Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook", path, "--to", "test"}));
  EXPECT_EQ(run.status, 1) << run.err;  // rows were skipped
  EXPECT_EQ(PartsSentTo(31), (std::vector<std::string>{"P-1"}));
  EXPECT_THAT(run.out, HasSubstr("1 of 4 rows succeeded, 0 failed, 0 outcome unknown, 3 skipped, 0 not sent"));
  const nlohmann::json record = RunRecord(1);
  EXPECT_EQ(record["run"]["skipped_count"], 3);
  std::vector<std::string> reasons;
  for (const auto& row : record["rows"]) {
    if (row["state"] == "skipped") reasons.push_back(row["error_text"].get<std::string>());
  }
  // The reason is the fixed text "template row", unlike a row the check refuses, whose text starts
  // with the column's name.
  EXPECT_EQ(reasons, (std::vector<std::string>{"template row", "template row", "template row"}));
}

// Sends the same 40 rows three times, to a terminal, to a plain stream and with `--quiet`, and
// compares what reaches standard error.
TEST_F(RunCommandTest, ProgressIsOneLiveLineOnATerminalAndWholeLinesElsewhere) {
  const std::string rows = Workbook("rows.xlsx", 40);
  test::RunProcess on_terminal({.arguments = Command({"send", "--credential", "Plant", "--data-source", "31",
                                                      "--workbook", rows, "--to", "test"}),
                                .terminal = true});
  EXPECT_EQ(on_terminal.Wait(), 0) << on_terminal.StandardError();
  const std::string live = on_terminal.StandardError();
  // A carriage return followed by the terminal's erase-to-end-of-line sequence marks a redraw in
  // place. The last redraw has to show the final count, even if it falls within the pause between
  // two redraws.
  EXPECT_THAT(live, HasSubstr("\r\x1b[K40 of 40 rows (100 %), 40 succeeded, 0 failed"));
  EXPECT_THAT(on_terminal.StandardOutput(), HasSubstr("Run 1 finished: 40 of 40 rows succeeded"));

  test::RunOutcome logged = test::RunToEnd(
      Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test"}));
  EXPECT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(logged.err.find('\r'), std::string::npos);
  // Off a terminal a line is due every 5 %, which is 2 of 40 rows. The leading newline in the
  // match shows that the text begins a line of its own.
  EXPECT_THAT(logged.err, HasSubstr("\n2 of 40 rows (5 %)"));
  EXPECT_THAT(logged.err, HasSubstr("\n40 of 40 rows (100 %), 40 succeeded, 0 failed"));

  test::RunOutcome quiet = test::RunToEnd(Command(
      {"send", "--credential", "Plant", "--data-source", "31", "--workbook", rows, "--to", "test", "--quiet"}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // Matches the " rows (" that a progress line has before its percentage, so other messages on
  // standard error do not fail the test. Standard output must be completely empty: `--quiet` drops
  // the closing summary too.
  EXPECT_THAT(quiet.err, Not(HasSubstr(" rows (")));
  EXPECT_EQ(quiet.out, "");
}

TEST_F(RunCommandTest, SigintAnswersTheRowInFlightAndClosesTheRunStopped) {
  test::Gate& held = plex.NewGate();
  // Set before the program starts, so that P-5 cannot slip through unheld. Other parts pass
  // straight on to their answer.
  before_answer = [&held](const std::string& part) {
    if (part == "P-5") held.Wait();
  };
  const std::string rows = Workbook("rows.xlsx", 20);
  test::RunProcess run({.arguments = Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook",
                                              rows, "--to", "test", "--json"})});
  // The two minutes are a ceiling, not a delay: the wait ends as soon as P-5 has arrived.
  ASSERT_TRUE(held.WaitForArrivals(1, std::chrono::seconds(120)));
  run.Signal(SIGINT);
  // Only once the program has taken the signal does the held row get its answer.
  ASSERT_TRUE(test::Eventually([&] { return run.StandardError().find("SIGINT: no new row") != std::string::npos; }))
      << run.StandardError();
  // Released any earlier, P-5 could be answered before the signal was noticed, and P-6 might go
  // out as well.
  held.Release();
  EXPECT_EQ(run.Wait(), 4) << run.StandardError();
  // P-5 appears and P-6 does not; the success count of 5 below then shows that the answer to the
  // held row was taken in.
  EXPECT_EQ(PartsSentTo(31), Parts(1, 5));
  nlohmann::json summary = nlohmann::json::parse(run.StandardOutput(), nullptr, false);
  EXPECT_EQ(summary["state"], "stopped");
  EXPECT_EQ(summary["success_count"], 5);
  EXPECT_EQ(RunRecord(1)["run"]["state"], "stopped");
}

// The listings are compared as whole strings, so any added field, secret or not, fails the test
// until the expected text is changed with it. Standard error is searched separately for the seeded
// password.
TEST_F(RunCommandTest, ListingsNeverShowASecret) {
  test::RunOutcome credentials = test::RunToEnd(Command({"credentials"}));
  EXPECT_EQ(credentials.status, 0) << credentials.err;
  EXPECT_EQ(credentials.out, "Plant  (Data Source)\n");
  test::RunOutcome as_json = test::RunToEnd(Command({"credentials", "--json"}));
  EXPECT_EQ(as_json.out, "[{\"name\":\"Plant\",\"kind\":\"Data Source\",\"colo_name\":\"\"}]\n");
  EXPECT_THAT(credentials.err + as_json.err, Not(HasSubstr("s3cret")));

  test::RunOutcome routines = test::RunToEnd(Command({"routines"}));
  EXPECT_EQ(routines.status, 0) << routines.err;
  // Steps are numbered by their order in the routine, and data source 31 appears twice because
  // steps 1 and 3 share it.
  EXPECT_EQ(routines.out,
            "Night  (3 steps)\n  1. Add parts (data source 31)\n  2. Update parts (data source 41)\n"
            "  3. Add more (data source 31)\n");
  test::RunOutcome missing = test::RunToEnd(Command({"run", "99"}));
  EXPECT_EQ(missing.status, 3);
  EXPECT_THAT(missing.err, HasSubstr("no run 99"));
}

// The folder was seeded normally, so the credential exists; what fails is reaching the key. The
// program must end with status 3 and the keyring message instead of going on to send.
TEST_F(RunCommandTest, AKeyringThatDoesNotAnswerStopsTheRunBeforeAnythingIsSent) {
  const std::string rows = Workbook("rows.xlsx", 3);
  // The key lives in the keyring, and the job runs where no session bus answers (cron outside the session).
  std::ofstream(config / "Quelvorin" / std::string(UserKeySource::kMarkerName)) << "in the keyring\n";
  // The bus address names a socket path in the test's own folder that nothing has created, so
  // connecting fails whatever session the test itself runs in.
  test::RunProcess run({.arguments = Command({"send", "--credential", "Plant", "--data-source", "31", "--workbook",
                                              rows, "--to", "test"}),
                        .environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder.File("no-bus").string()}});
  EXPECT_EQ(run.Wait(), 3);
  EXPECT_THAT(run.StandardError(), HasSubstr(std::string(UserKeySource::kKeyringAwayText)));
  EXPECT_TRUE(PartsSentTo(31).empty());
}

}  // namespace
}  // namespace qv
