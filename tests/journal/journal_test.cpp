// The load journal over a real SQLite file: runs and their rows, the grouping of sends into runs, runs left
// running by a crash, retention, listing, and what it never holds.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_intent_file.h"
#include "records/journal_records_json.h"
#include "records/datasource_json.h"
#include "journal/outcome.h"
#include "workbook/result_sheet.h"
#include "platform/secret_box.h"
#include "store/credential_store.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "journal/journal_fixture.h"


namespace qv {
namespace {

// A run closed before the restarts has to stay finished: start-up turns only runs still marked
// running into interrupted ones. Restarting twice also shows that start-up can run again over a
// file it has already brought up.
TEST_F(JournalTest, StartUpTwiceOverTheSameFileKeepsEveryRun) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  testing::internal::CaptureStderr();
  Reopen();
  Reopen();
  testing::internal::GetCapturedStderr();
  auto runs = journal_->store().ListRuns({});
  ASSERT_TRUE(runs.ok()) << runs.error_text();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().State, kRunFinished);
}

// Three sends go through three separate scopes, yet land in one run, because each matches the open
// run's data source and environment. The closing summary is then checked against the rows one by
// one.
TEST_F(JournalTest, SendsBetweenOpenAndCloseFormOneRunCountedByThePageRule) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  struct Case {
    bool sent;
    Json answer;
  };
  // One answer for each way a send can end: success, an answer that carries errors, and no answer
  // at all. The last two both count as errors, which gives 1 success, 2 errors and 3 recorded.
  const std::vector<Case> answers = {
      {true, Json::parse(R"({"outputs":{"ResultCode":1},"errors":[]})")},
      {true, Json::parse(R"({"outputs":{"ResultCode":0},"errors":["Part exists"]})")},
      {false, Json::parse(R"({"msg_error":"connection refused"})")},
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    // The scope lives for one pass of the loop, so every send has ended before the run is closed
    // below.
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    // Row ids start at 4, so the third row, at index 2, is row 6 with the value P-2. Both are
    // checked at the end.
    int64_t key = Begin(scope, RowWith(static_cast<int64_t>(i) + 4, "P-" + std::to_string(i)), "{}");
    ASSERT_NE(key, 0);
    scope.FinishRow(key, answers[i].sent, answers[i].answer, answers[i].sent ? "" : "connection refused");
  }
  auto closed = journal_->CloseRun(*id, false);
  ASSERT_TRUE(closed.ok()) << closed.error_text();
  EXPECT_EQ(closed->State, kRunFinished);
  EXPECT_EQ(closed->CredentialName, "Plant 7");
  EXPECT_EQ(closed->ColoName, "colo7");
  EXPECT_EQ(closed->Environment, kEnvironmentTest);
  EXPECT_EQ(closed->SuccessCount, 1);
  EXPECT_EQ(closed->ErrorCount, 2);
  EXPECT_EQ(closed->RecordedCount, 3);

  std::vector<RunRow> rows = Rows(*id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].State, kRowAnswered);
  EXPECT_EQ(rows[0].Outcome, kOutcomeSuccess);
  EXPECT_EQ(rows[1].State, kRowAnswered);  // Plex answered, with errors
  EXPECT_EQ(rows[1].Outcome, kOutcomeError);
  EXPECT_EQ(rows[2].State, kRowNotSent);  // no answer from Plex at all
  EXPECT_EQ(rows[2].ErrorText, "connection refused");
  EXPECT_EQ(rows[2].InputRow.Inputs.at(0).FieldValue, "P-2");
  EXPECT_EQ(rows[2].RowID, 6);

  // After the close, a further send is a run of its own.
  { SendScope scope = journal_->Attach(DataSourceSend(), 1); }
  auto runs = journal_->store().ListRuns({});
  ASSERT_TRUE(runs.ok());
  // The closed run plus the one made by the lone scope above. That scope begins no row, so a send
  // gets its run even when nothing is recorded in it.
  EXPECT_EQ(runs->size(), 2u);
}

TEST_F(JournalTest, ASendMatchingNoOpenRunIsARunOfItsOwnFinishedWhenTheCallEnds) {
  ASSERT_TRUE(journal_->OpenRun(DataSourceRun(Environment::kTest), run_credential_).ok());
  // Same data source, other environment: not the open run's.
  {
    // The environment is part of the match, not just the data source. The block ends the scope
    // before the runs are listed, and that end is what moves this run to finished, since nobody
    // calls CloseRun for it.
    SendScope scope = journal_->Attach(DataSourceSend(31, Environment::kProduction), 1);
    int64_t key = Begin(scope, RowWith(4, "A"), R"({"Part_No": "A"})");
    scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":0},"message":"success"})"), "");
  }
  // The filter leaves out the Test run opened at the start, which is still running, so the single
  // run listed must be the one the send made for itself.
  auto runs = journal_->store().ListRuns({std::string(kEnvironmentProduction), std::nullopt, std::nullopt});
  ASSERT_TRUE(runs.ok()) << runs.error_text();
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().State, kRunFinished);
  EXPECT_EQ(runs->front().Kind, kRunKindDataSource);
  EXPECT_EQ(runs->front().ErrorCount, 1);  // the Production rule ignores "success"
  EXPECT_EQ(Rows(runs->front().RunID).at(0).RequestBody, R"({"Part_No": "A"})");
}

TEST_F(JournalTest, RoutineRowsGoToTheCurrentStep) {
  RunOpening opening;
  opening.Kind = std::string(kRunKindRoutine);
  opening.CredentialKey = credential_key_;
  opening.RoutineID = 2;
  opening.RoutineName = "Month end";
  // Steps 1 and 3 share data source 31, so the data source alone cannot tell where a row belongs.
  // Only the step set on the run before each send separates them.
  opening.Steps = {{1, "Parts", 31, 1, ""}, {2, "Prices", 32, 1, ""}, {3, "Parts again", 31, 1, ""}};
  auto id = journal_->OpenRun(opening, run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  for (int64_t step : {1, 2, 3}) {
    // The step has to be set before Attach, as the rows of the send are filed under the step that
    // is current.
    ASSERT_TRUE(journal_->SetRunStep(*id, step).ok());
    SendScope scope = journal_->Attach(DataSourceSend(step == 2 ? 32 : 31), 1);
    int64_t key = Begin(scope, RowWith(step, "S"), "{}");
    // A routine counts by the Test rule even in Production: "success" in the answer is a success.
    scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":0},"note":"Success"})"), "");
  }
  ASSERT_TRUE(journal_->CloseRun(*id, true).ok());
  std::vector<RunRow> rows = Rows(*id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Step, 1);
  EXPECT_EQ(rows[1].Step, 2);
  EXPECT_EQ(rows[2].Step, 3);
  RunSummary run = Run(*id);
  // The second argument of CloseRun decides the end state: true gives stopped, as here, and false
  // gives finished.
  EXPECT_EQ(run.State, kRunStopped);
  // All three answers have ResultCode 0 and count as successes only through the word in their
  // note, which is matched although it is written with a capital S.
  EXPECT_EQ(run.SuccessCount, 3);
  ASSERT_EQ(run.Steps.size(), 3u);
  // Steps is indexed from zero, so index 1 is step 2.
  EXPECT_EQ(run.Steps[1].Title, "Prices");
}

TEST_F(JournalTest, ARoutineStepWithoutRowsNamesNoWorkbook) {
  // Both steps' data sources have had a workbook read; only the step with rows sends one.
  journal_->NoteWorkbookFile(DataSourceSend(31), "parts.xlsx");
  journal_->NoteWorkbookFile(DataSourceSend(32), "prices.xlsx");
  RunOpening opening;
  opening.Kind = std::string(kRunKindRoutine);
  opening.CredentialKey = credential_key_;
  opening.RoutineID = 2;
  opening.RoutineName = "Month end";
  // The fourth value of a step is its row count: 2 for the first and 0 for the second, which add
  // up to the run's RowCount of 2.
  opening.Steps = {{1, "Parts", 31, 2, ""}, {2, "Prices", 32, 0, ""}};
  opening.RowCount = 2;
  auto id = journal_->OpenRun(opening, run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  RunSummary run = Run(*id);
  ASSERT_EQ(run.Steps.size(), 2u);
  EXPECT_EQ(run.Steps[0].FileName, "parts.xlsx");
  EXPECT_EQ(run.Steps[1].FileName, "");
  // The run as a whole names only the workbook of the step with rows; prices.xlsx appears nowhere
  // although it was noted.
  EXPECT_EQ(run.WorkbookFile, "parts.xlsx");
}

TEST_F(JournalTest, ReopeningTheSameRunEndsTheOlderOneAsInterrupted) {
  auto first = journal_->OpenRun(DataSourceRun(), run_credential_);
  // The same opening again, with the first run still open. Two open runs that match the same sends
  // would leave it unclear which one a row belongs to, so the older one gives way.
  auto second = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(Run(*first).State, kRunInterrupted);
  EXPECT_EQ(Run(*second).State, kRunRunning);
  // An interrupted run is no longer open, so a late close from its page is refused and cannot turn
  // it into a finished run.
  EXPECT_FALSE(journal_->CloseRun(*first, false).ok());
}

TEST_F(JournalTest, RestartMakesRunningRunsInterruptedAndTheirSendingRowUnknown) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok());
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(4, "done"), "{}"), true,
                    Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
  }
  // Unlike the scope above, this one stands outside a block. It is still alive when the journal is
  // reopened, so neither FinishRow nor the end of the scope settles its row first.
  SendScope held = journal_->Attach(DataSourceSend(), 1);
  ASSERT_NE(Begin(held, RowWith(5, "held"), "{}"), 0);
  // The process dies here: the row stays "sending".
  testing::internal::CaptureStderr();
  // The clock moves on so that the end time checked below can only be that of the restart, not the
  // time the run was opened.
  now_ += 1000;
  Reopen();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("1 interrupted run(s) found"), std::string::npos) << log;

  RunSummary run = Run(*id);
  EXPECT_EQ(run.State, kRunInterrupted);
  EXPECT_EQ(run.EndedAt, now_);
  EXPECT_EQ(run.SuccessCount, 1);
  // The answered row keeps its success. Only the row in flight becomes unknown, because Plex may
  // or may not have processed it.
  EXPECT_EQ(run.UnknownCount, 1);
  std::vector<RunRow> rows = Rows(*id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].State, kRowOutcomeUnknown);
  EXPECT_EQ(rows[1].Outcome, kOutcomeUnknown);
}

TEST_F(JournalTest, StartUpRemovesRunsOlderThanTheRetention) {
  auto old_run = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(old_run.ok());
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    // The old run gets a row so that the test can also see its rows go, not just its entry in the
    // list.
    scope.FinishRow(Begin(scope, RowWith(4, "x"), "{}"), true, Json::object(), "");
  }
  ASSERT_TRUE(journal_->CloseRun(*old_run, false).ok());
  now_ += 10 * kDay;
  auto recent = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(recent.ok());
  ASSERT_TRUE(journal_->CloseRun(*recent, false).ok());

  // A retention of zero days is refused. The valid value is set afterwards and is still there once
  // the journal has been reopened.
  EXPECT_FALSE(journal_->store().SetRetentionDays(0).ok());
  ASSERT_TRUE(journal_->store().SetRetentionDays(10).ok());
  now_ += 1;  // the old run is now 10 days and 1 ms old, the recent one 1 ms
  testing::internal::CaptureStderr();
  Reopen();
  testing::internal::GetCapturedStderr();
  auto runs = journal_->store().ListRuns({});
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().RunID, *recent);
  // Rows are removed together with their run; none stay behind under an id that is no longer
  // listed.
  EXPECT_TRUE(Rows(*old_run).empty());
  EXPECT_EQ(*journal_->store().RetentionDays(), 10);
}

TEST_F(JournalTest, ListFiltersByEnvironmentKindAndNameNewestFirst) {
  RunOpening cf;
  cf.Kind = std::string(kRunKindCustomFields);
  cf.CredentialKey = credential_key_;
  cf.Environment = Environment::kProduction;
  cf.StandardObject = "part_100%";
  // Opened in this order: Test data source, Production custom fields, Production data source. The
  // expected names below are in the reverse order.
  for (const RunOpening& opening : {DataSourceRun(), cf, DataSourceRun(Environment::kProduction)}) {
    // Each run starts a second after the one before, so newest first has one clear answer.
    now_ += 1000;
    auto id = journal_->OpenRun(opening, run_credential_);
    ASSERT_TRUE(id.ok()) << id.error_text();
    ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  }
  struct Case {
    RunFilter filter;
    std::vector<std::string> names;  // data source or object, newest first
  };
  // Names match on a part and without regard to case. The underscore is also taken literally: as a
  // wildcard, 10_ would match the 100 in part_100%, but it has to find nothing.
  const std::vector<Case> cases = {
      {{}, {"Part Add", "part_100%", "Part Add"}},
      {{"Production", std::nullopt, std::nullopt}, {"Part Add", "part_100%"}},
      {{std::nullopt, "custom fields", std::nullopt}, {"part_100%"}},
      {{std::nullopt, std::nullopt, "PART ADD"}, {"Part Add", "Part Add"}},
      {{std::nullopt, std::nullopt, "100%"}, {"part_100%"}},  // % is a letter here, not a wildcard
      {{std::nullopt, std::nullopt, "10_"}, {}},
      {{"", "", ""}, {"Part Add", "part_100%", "Part Add"}},
  };
  for (const Case& c : cases) {
    auto runs = journal_->store().ListRuns(c.filter);
    ASSERT_TRUE(runs.ok()) << runs.error_text();
    std::vector<std::string> names;
    // A run has either a data source name or a standard object, so joining the two gives whichever
    // one is set.
    for (const RunSummary& run : *runs) names.push_back(run.DataSourceName + run.StandardObject);
    EXPECT_EQ(names, c.names) << c.filter.Name.value_or("") << c.filter.Kind.value_or("");
  }
}

// The files are searched as raw bytes rather than through queries, so a secret would be found in
// whatever table, log or intent record it had been written to.
TEST_F(JournalTest, NeverHoldsThePasswordOrApiKey) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok());
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(4, "x"), "{}"), true, Json::object(), "");
  }
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  journal_database_->Close();
  std::string bytes;
  for (const std::string& name : {folder_.File("journal.db").string(), folder_.File("journal.db-wal").string(),
                                  journal_->IntentFileInUse()}) {
    // A file that is not there, such as a write-ahead log removed when the database closes, simply
    // adds no bytes. The search for the credential's name below guards against passing on nothing
    // read.
    std::ifstream file(name, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_NE(bytes.find("Plant 7"), std::string::npos);  // the file was read
  EXPECT_EQ(bytes.find("pw-never-in-journal"), std::string::npos);
  EXPECT_EQ(bytes.find("key-never-in-journal"), std::string::npos);
  EXPECT_EQ(bytes.find("loader"), std::string::npos);
}

}  // namespace
}  // namespace qv
