// The load journal over a real SQLite file: runs and their rows, the grouping of sends into runs, the
// recovery after a crash, retention, and the outcome rules it counts by.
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
#include "platform/secret_box.h"
#include "store/credential_store.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "journal/journal_fixture.h"

namespace qv {
namespace {

TEST_F(JournalTest, StartUpTwiceOverTheSameFileKeepsEveryRun) {
  auto id = journal_->OpenRun(DataSourceRun());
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

TEST_F(JournalTest, SendsBetweenOpenAndCloseFormOneRunCountedByThePageRule) {
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok()) << id.error_text();
  struct Case {
    bool sent;
    Json answer;
  };
  const std::vector<Case> answers = {
      {true, Json::parse(R"({"outputs":{"ResultCode":1},"errors":[]})")},
      {true, Json::parse(R"({"outputs":{"ResultCode":0},"errors":["Part exists"]})")},
      {false, Json::parse(R"({"msg_error":"connection refused"})")},
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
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
  EXPECT_EQ(runs->size(), 2u);
}

TEST_F(JournalTest, ASendMatchingNoOpenRunIsARunOfItsOwnFinishedWhenTheCallEnds) {
  ASSERT_TRUE(journal_->OpenRun(DataSourceRun(Environment::kTest)).ok());
  // Same data source, other environment: not the open run's.
  {
    SendScope scope = journal_->Attach(DataSourceSend(31, Environment::kProduction), 1);
    int64_t key = Begin(scope, RowWith(4, "A"), R"({"Part_No": "A"})");
    scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":0},"message":"success"})"), "");
  }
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
  opening.Steps = {{1, "Parts", 31, 1, ""}, {2, "Prices", 32, 1, ""}, {3, "Parts again", 31, 1, ""}};
  auto id = journal_->OpenRun(opening);
  ASSERT_TRUE(id.ok()) << id.error_text();
  for (int64_t step : {1, 2, 3}) {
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
  EXPECT_EQ(run.State, kRunStopped);
  EXPECT_EQ(run.SuccessCount, 3);
  ASSERT_EQ(run.Steps.size(), 3u);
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
  opening.Steps = {{1, "Parts", 31, 2, ""}, {2, "Prices", 32, 0, ""}};
  opening.RowCount = 2;
  auto id = journal_->OpenRun(opening);
  ASSERT_TRUE(id.ok()) << id.error_text();
  RunSummary run = Run(*id);
  ASSERT_EQ(run.Steps.size(), 2u);
  EXPECT_EQ(run.Steps[0].FileName, "parts.xlsx");
  EXPECT_EQ(run.Steps[1].FileName, "");
  EXPECT_EQ(run.WorkbookFile, "parts.xlsx");
}

TEST_F(JournalTest, ReopeningTheSameRunEndsTheOlderOneAsInterrupted) {
  auto first = journal_->OpenRun(DataSourceRun());
  auto second = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(Run(*first).State, kRunInterrupted);
  EXPECT_EQ(Run(*second).State, kRunRunning);
  EXPECT_FALSE(journal_->CloseRun(*first, false).ok());
}

TEST_F(JournalTest, RestartMakesRunningRunsInterruptedAndTheirSendingRowUnknown) {
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok());
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(4, "done"), "{}"), true,
                    Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
  }
  SendScope held = journal_->Attach(DataSourceSend(), 1);
  ASSERT_NE(Begin(held, RowWith(5, "held"), "{}"), 0);
  // The process dies here: the row stays "sending".
  testing::internal::CaptureStderr();
  now_ += 1000;
  Reopen();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("1 interrupted run(s) found"), std::string::npos) << log;

  RunSummary run = Run(*id);
  EXPECT_EQ(run.State, kRunInterrupted);
  EXPECT_EQ(run.EndedAt, now_);
  EXPECT_EQ(run.SuccessCount, 1);
  EXPECT_EQ(run.UnknownCount, 1);
  std::vector<RunRow> rows = Rows(*id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].State, kRowOutcomeUnknown);
  EXPECT_EQ(rows[1].Outcome, kOutcomeUnknown);
}

TEST_F(JournalTest, StartUpRemovesRunsOlderThanTheRetention) {
  auto old_run = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(old_run.ok());
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(4, "x"), "{}"), true, Json::object(), "");
  }
  ASSERT_TRUE(journal_->CloseRun(*old_run, false).ok());
  now_ += 10 * kDay;
  auto recent = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(recent.ok());
  ASSERT_TRUE(journal_->CloseRun(*recent, false).ok());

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
  EXPECT_TRUE(Rows(*old_run).empty());
  EXPECT_EQ(*journal_->store().RetentionDays(), 10);
}

TEST_F(JournalTest, ListFiltersByEnvironmentKindAndNameNewestFirst) {
  RunOpening cf;
  cf.Kind = std::string(kRunKindCustomFields);
  cf.CredentialKey = credential_key_;
  cf.Environment = Environment::kProduction;
  cf.StandardObject = "part_100%";
  for (const RunOpening& opening : {DataSourceRun(), cf, DataSourceRun(Environment::kProduction)}) {
    now_ += 1000;
    auto id = journal_->OpenRun(opening);
    ASSERT_TRUE(id.ok()) << id.error_text();
    ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  }
  struct Case {
    RunFilter filter;
    std::vector<std::string> names;  // data source or object, newest first
  };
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
    for (const RunSummary& run : *runs) names.push_back(run.DataSourceName + run.StandardObject);
    EXPECT_EQ(names, c.names) << c.filter.Name.value_or("") << c.filter.Kind.value_or("");
  }
}

TEST_F(JournalTest, NeverHoldsThePasswordOrApiKey) {
  auto id = journal_->OpenRun(DataSourceRun());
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
    std::ifstream file(name, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(file), {});
  }
  ASSERT_NE(bytes.find("Plant 7"), std::string::npos);  // the file was read
  EXPECT_EQ(bytes.find("pw-never-in-journal"), std::string::npos);
  EXPECT_EQ(bytes.find("key-never-in-journal"), std::string::npos);
  EXPECT_EQ(bytes.find("loader"), std::string::npos);
}


TEST_F(JournalTest, StartUpReplaysALeftIntentFileOnceAndASecondStartUpChangesNothing) {
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok()) << id.error_text();
  int64_t done = 0, held = 0;
  {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    done = Begin(scope, RowWith(4, "done"), "{}");
    scope.FinishRow(done, true, Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
    held = Begin(scope, RowWith(5, "answer lost"), "{}");
  }
  ASSERT_EQ(Rows(*id).size(), 2u);  // committed: the first answered, the second sending
  journal_.reset();

  // What the killed process had appended after its last commit: the second row's answer, a row answered in
  // full, a row whose answer never came, and (the file not yet emptied) the first row once more.
  const std::string answer = R"({"outputs":{"ResultCode":1},"errors":[]})";
  LeaveInIntentFile(Encoded({
      Finished(held, kOutcomeSuccess, answer),
      Begun(held + 1, *id, 6, "refused"),
      Finished(held + 1, kOutcomeError, R"({"outputs":{"ResultCode":0},"errors":["No part"]})"),
      Begun(held + 2, *id, 7, "in flight"),
      Begun(done, *id, 4, "done"),
      Finished(done, kOutcomeSuccess, answer),
  }));
  testing::internal::CaptureStderr();
  Reopen();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("replayed 6 record(s)"), std::string::npos) << log;

  struct Expected {
    int64_t row_id;
    std::string_view state;
    std::string_view outcome;
  };
  const std::vector<Expected> expected = {{4, kRowAnswered, kOutcomeSuccess},
                                          {5, kRowAnswered, kOutcomeSuccess},
                                          {6, kRowAnswered, kOutcomeError},
                                          {7, kRowOutcomeUnknown, kOutcomeUnknown}};
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start-up " + std::to_string(start));
    std::vector<RunRow> rows = Rows(*id);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].RowID, expected[i].row_id);
      EXPECT_EQ(rows[i].State, expected[i].state) << rows[i].RowID;
      EXPECT_EQ(rows[i].Outcome, expected[i].outcome) << rows[i].RowID;
    }
    EXPECT_EQ(rows[1].Answer, Json::parse(answer));
    EXPECT_EQ(rows[2].InputRow.Inputs.at(0).FieldValue, "refused");
    RunSummary run = Run(*id);
    EXPECT_EQ(run.State, kRunInterrupted);
    EXPECT_EQ(run.SuccessCount, 2);
    EXPECT_EQ(run.ErrorCount, 1);
    EXPECT_EQ(run.UnknownCount, 1);
    testing::internal::CaptureStderr();
    Reopen();
    testing::internal::GetCapturedStderr();
  }

  // Keys go on after the replayed ones.
  auto next = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(next.ok());
  SendScope scope = journal_->Attach(DataSourceSend(), 1);
  EXPECT_EQ(Begin(scope, RowWith(8, "next"), "{}"), held + 3);
}

TEST_F(JournalTest, AReplayedRowOfARunDeletedMeanwhileStaysDeleted) {
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  ASSERT_TRUE(journal_->store().DeleteRun(*id).ok());
  journal_.reset();
  LeaveInIntentFile(Encoded({Begun(1, *id, 4, "x"), Finished(1, kOutcomeSuccess, std::nullopt)}));
  testing::internal::CaptureStderr();
  Reopen();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Rows(*id).empty());
  auto runs = journal_->store().ListRuns({});
  ASSERT_TRUE(runs.ok());
  EXPECT_TRUE(runs->empty());
}

TEST_F(JournalTest, StartUpIgnoresARecordCutShortAtTheEndOfTheIntentFile) {
  const std::string cut = EncodeIntentRecord(Begun(2, 1, 5, "cut short"));
  struct Case {
    const char* name;
    std::string after;  // what follows the cut record in the file
  };
  // The file ends where the cut record ends, or (the file is longer than its records) zeros follow.
  const std::vector<Case> cases = {{"at the end", ""}, {"zeros after", std::string(8192, '\0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = journal_->OpenRun(DataSourceRun());
    ASSERT_TRUE(id.ok());
    const int64_t next_key = *journal_->store().LastRowKey() + 1;
    journal_.reset();
    std::filesystem::remove(IntentPath());
    const std::string whole = Encoded({Begun(next_key, *id, 4, "whole")});
    std::string cut_here = EncodeIntentRecord(Begun(next_key + 1, *id, 5, "cut short"));
    cut_here.resize(cut_here.size() - 3);
    LeaveInIntentFile(whole + cut_here + c.after);
    testing::internal::CaptureStderr();
    Reopen();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ignored " + std::to_string(cut.size() - 3) + " byte(s)"), std::string::npos) << log;

    std::vector<RunRow> rows = Rows(*id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].RowID, 4);
    EXPECT_EQ(rows[0].State, kRowOutcomeUnknown);
    // The cut record is gone from the file, so it cannot hide what is appended after it; its key was never
    // committed and is given again.
    {
      std::ifstream file(IntentPath(), std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(file), {});
      EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
    }
    ASSERT_TRUE(journal_->OpenRun(DataSourceRun()).ok());
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    EXPECT_EQ(Begin(scope, RowWith(6, "after"), "{}"), next_key + 1);
    IntentFile file(journal_->IntentFileInUse());
    auto read = file.ReadAll();
    ASSERT_TRUE(read.ok()) << read.error_text();
    ASSERT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->records[0].seq, next_key + 1);
  }
}

TEST_F(JournalTest, AFileWithTheEarlierPerRowCountTriggersCountsEveryRowOnce) {
  // Journal files of earlier versions counted rows inserted already ended by trigger; the count is now made
  // once per batch, and the triggers must go or every such row counts twice.
  ASSERT_TRUE(journal_database_
                  ->Exec("CREATE TRIGGER JournalRows_count_inserted_success AFTER INSERT ON JournalRows "
                         "WHEN NEW.outcome = 'success' BEGIN "
                         "UPDATE JournalRuns SET success_count = success_count + 1 WHERE run_id = NEW.run_id; END;\n"
                         "CREATE TRIGGER JournalRows_count_inserted_error AFTER INSERT ON JournalRows "
                         "WHEN NEW.outcome = 'error' BEGIN "
                         "UPDATE JournalRuns SET error_count = error_count + 1 WHERE run_id = NEW.run_id; END;")
                  .ok());
  testing::internal::CaptureStderr();
  Reopen();
  testing::internal::GetCapturedStderr();
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok()) << id.error_text();
  for (const char* code : {"1", "1", "0"}) {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    int64_t key = Begin(scope, RowWith(4, "x"), "{}");
    scope.FinishRow(key, true, Json::parse(std::string(R"({"outputs":{"ResultCode":)") + code + "}}"), "");
  }
  // A row whose answer comes in a later batch than its start counts by the update.
  SendScope late = journal_->Attach(DataSourceSend(), 1);
  int64_t key = Begin(late, RowWith(5, "late"), "{}");
  ASSERT_EQ(Rows(*id).size(), 4u);  // committed, still sending
  late.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
  auto closed = journal_->CloseRun(*id, false);
  ASSERT_TRUE(closed.ok()) << closed.error_text();
  EXPECT_EQ(closed->SuccessCount, 3);
  EXPECT_EQ(closed->ErrorCount, 1);
}

TEST_F(JournalTest, ReadersSeeEveryRowHandedOverJustBefore) {
  constexpr int kRows = 40;
  struct Reader {
    const char* name;
    // Reads right after the rows are handed over; returns the rows counted as success and as recorded.
    std::function<std::pair<int64_t, int64_t>(Journal&, int64_t)> read;
  };
  const std::vector<Reader> readers = {
      {"GetRun",
       [](Journal& journal, int64_t run) {
         auto got = journal.store().GetRun(run);
         return got.ok() ? std::pair{got->SuccessCount, got->RecordedCount} : std::pair<int64_t, int64_t>{-1, -1};
       }},
      {"GetRunRows",
       [](Journal& journal, int64_t run) {
         auto rows = journal.store().GetRunRows(run, 0);
         if (!rows.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         int64_t success = 0;
         for (const RunRow& row : *rows) success += row.Outcome == kOutcomeSuccess ? 1 : 0;
         return std::pair{success, static_cast<int64_t>(rows->size())};
       }},
      {"ListRuns",
       [](Journal& journal, int64_t run) {
         auto runs = journal.store().ListRuns({});
         if (!runs.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         for (const RunSummary& listed : *runs) {
           if (listed.RunID == run) return std::pair{listed.SuccessCount, listed.SuccessCount + listed.ErrorCount};
         }
         return std::pair<int64_t, int64_t>{-1, -1};
       }},
      {"CloseRun",
       [](Journal& journal, int64_t run) {
         auto closed = journal.CloseRun(run, false);
         if (!closed.ok()) return std::pair<int64_t, int64_t>{-1, -1};
         return std::pair{closed->SuccessCount, closed->RecordedCount};
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    auto id = journal_->OpenRun(DataSourceRun());
    ASSERT_TRUE(id.ok());
    for (int i = 0; i < kRows; ++i) {
      SendScope scope = journal_->Attach(DataSourceSend(), 1);
      int64_t key = Begin(scope, RowWith(i + 1, "R"), "{}");
      scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
    }
    EXPECT_EQ(reader.read(*journal_, *id), (std::pair<int64_t, int64_t>{kRows, kRows}));
  }
}

TEST_F(JournalTest, TheLogIsMovedIntoTheDatabaseFileOnceSendsPause) {
  // No connection checkpoints by itself: until the writer does, the rows are only in the write-ahead log and
  // the file keeps the size the tables gave it.
  const std::filesystem::path file = folder_.File("journal.db");
  const auto before = std::filesystem::file_size(file);
  auto id = journal_->OpenRun(DataSourceRun());
  ASSERT_TRUE(id.ok());
  constexpr int kRows = 100;
  const std::string body(4000, 'b');
  for (int i = 0; i < kRows; ++i) {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    scope.FinishRow(Begin(scope, RowWith(i + 1, "R"), body), true, Json::parse(R"({"outputs":{"ResultCode":1}})"),
                    "");
  }
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  // A second after the last row the writer checkpoints; the wait allows for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::file_size(file) < before + kRows * body.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(std::filesystem::file_size(file), before + kRows * body.size());
}

// The niceness of one of this process's threads, from the kernel's own account of it.
std::optional<int> ThreadNiceness(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces; the fields after it are plain. Niceness is field 19, the 17th
  // after the name.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 17 && fields >> field; ++i) {
  }
  return fields ? std::optional<int>(std::stoi(field)) : std::nullopt;
}

// The ids of this process's threads called `name`.
std::vector<std::string> ThreadsNamed(const std::string& name) {
  std::vector<std::string> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.push_back(task.path().filename().string());
  }
  return found;
}

TEST_F(JournalTest, TheWriterThreadRunsBehindTheSendAndStillCommitsEveryRow) {
  // Here and after a restart (a new writer thread, set up the same way): a run's rows are all committed by
  // the time it closes (background, not starved), and the thread that committed them runs as background work.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto id = journal_->OpenRun(DataSourceRun());
    ASSERT_TRUE(id.ok());
    constexpr int kRows = 300;
    for (int i = 0; i < kRows; ++i) {
      SendScope scope = journal_->Attach(DataSourceSend(), 1);
      scope.FinishRow(Begin(scope, RowWith(i + 1, "R"), "{}"), true, Json::parse(R"({"outputs":{"ResultCode":1}})"),
                      "");
    }
    auto closed = journal_->CloseRun(*id, false);
    ASSERT_TRUE(closed.ok()) << closed.error_text();
    EXPECT_EQ(closed->SuccessCount, kRows);
    EXPECT_EQ(closed->RecordedCount, kRows);

    const std::vector<std::string> writers = ThreadsNamed(JournalWriter::kThreadName);
    ASSERT_EQ(writers.size(), 1u);
    const std::optional<int> ours = ThreadNiceness(std::to_string(::gettid()));
    const std::optional<int> writer = ThreadNiceness(writers.front());
    ASSERT_TRUE(ours && writer);
    EXPECT_EQ(*writer, std::min(*ours + JournalWriter::kThreadNiceness, 19));
    EXPECT_EQ(sched_getscheduler(std::stoi(writers.front())), SCHED_BATCH);
    Reopen();
  }
}

TEST(IntentRecords, ReadingStopsAtTheFirstRecordCutShortOrDamaged) {
  IntentRecord finish = Finished(7, kOutcomeError, std::nullopt);
  finish.sent = false;
  finish.state = std::string(kRowNotSent);
  finish.error_text = "connection refused";
  IntentRecord begun = Begun(7, 3, 12, "P-12");
  // Every part of a row survives: each list, each flag, a value with bytes JSON would escape.
  begun.row.Inputs[0].ColumnNumber = 2;
  begun.row.Inputs[0].FieldRequirement = true;
  begun.row.Outputs.push_back({0, "ResultCode", "int", false, true, "1"});
  begun.row.Columns.push_back({3, "Note", "string", true, true, std::string("a\"b\n\0c", 6)});
  const std::vector<IntentRecord> written = {begun, finish,
                                             Finished(8, kOutcomeSuccess, R"({"errors":[]})")};
  const std::string first_two = Encoded({written[0], written[1]});
  const std::string third = EncodeIntentRecord(written[2]);
  std::string damaged = third;
  damaged[damaged.size() - 1] ^= 0x20;
  std::string huge = third;
  huge[3] = '\x7f';  // a length no record has

  struct Case {
    const char* name;
    std::string tail;
    size_t records;
    size_t ignored;
  };
  const std::vector<Case> cases = {
      {"whole", third, 3, 0},
      {"nothing after two", "", 2, 0},
      {"header cut", third.substr(0, 5), 2, 5},
      {"payload cut", third.substr(0, third.size() - 1), 2, third.size() - 1},
      {"checksum wrong", damaged, 2, third.size()},
      {"length beyond reason", huge, 2, third.size()},
      {"zeros", std::string(16, '\0'), 2, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntentRecords read = DecodeIntentRecords(first_two + c.tail);
    ASSERT_EQ(read.records.size(), c.records);
    EXPECT_EQ(read.ignored_bytes, c.ignored);
    for (size_t i = 0; i < read.records.size(); ++i) {
      const IntentRecord& got = read.records[i];
      const IntentRecord& want = written[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(std::tie(got.seq, got.at, got.run_id, got.step, got.body),
                std::tie(want.seq, want.at, want.run_id, want.step, want.body));
      EXPECT_EQ(EncodeValue(got.row).dump(), EncodeValue(want.row).dump());
      EXPECT_EQ(std::tie(got.state, got.outcome, got.sent, got.answer, got.error_text),
                std::tie(want.state, want.outcome, want.sent, want.answer, want.error_text));
    }
  }
}

TEST(IntentRecords, AFixedRecordHasItsPinnedHeaderAndRecordsOfEarlierVersionsAreRead) {
  const std::string record = EncodeIntentRecord(Begun(4, 2, 9, "left over"));
  constexpr uint32_t kPayload = 124;
  ASSERT_EQ(record.size(), 12u + kPayload);
  // Pinned: a file written by this version must be read by the next, so the marker, the length and the
  // checksum of a fixed record never change by accident.
  auto header = [&](size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, record.data() + at, 4);
    return value;
  };
  constexpr uint32_t kChecksum = 0x4abfefe3u;
  EXPECT_EQ(header(0), 0xD1A7E5B3u);
  EXPECT_EQ(header(4), kPayload);
  EXPECT_EQ(header(8), kChecksum);
  const std::string payload = record.substr(12);

  // The same record as earlier versions wrote it, without a marker: length, then the checksum above or
  // the byte-wise FNV-1a of the payload.
  auto earlier = [&](uint32_t checksum) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &kPayload, 4);
    std::memcpy(bytes.data() + 4, &checksum, 4);
    return bytes + payload;
  };
  const uint32_t fnv = 0x3264db8du;
  std::string marked_wrong = record;
  marked_wrong[8] ^= 1;

  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
  };
  const std::vector<Case> cases = {{"current", record, 1},
                                   {"earlier version, word checksum", earlier(kChecksum), 1},
                                   {"earliest version, byte-wise checksum", earlier(fnv), 1},
                                   {"foreign checksum", earlier(fnv ^ 1), 0},
                                   {"current, checksum wrong", marked_wrong, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntentRecords read = DecodeIntentRecords(c.bytes);
    ASSERT_EQ(read.records.size(), c.records);
    if (c.records == 1) {
      EXPECT_EQ(read.records[0].row.Inputs.at(0).FieldValue, "left over");
    }
  }
}

TEST(IntentFile, ReplacingKeepsOneWholeVersionAndAnEmptyFileIsRemovedOnClose) {
  test::TempDir folder;
  IntentFile file(IntentFilePath(folder.File("j.db").string()));
  EXPECT_EQ(file.path(), folder.File("j.pending").string());
  ASSERT_TRUE(file.Open().ok());
  const std::vector<IntentRecord> records = {Begun(1, 1, 1, "a"), Begun(2, 1, 2, "b"), Begun(3, 1, 3, "c")};
  ASSERT_TRUE(file.Append(Encoded({records[0], records[1]})).ok());
  ASSERT_TRUE(file.Replace(Encoded({records[1]})).ok());
  ASSERT_TRUE(file.Append(Encoded({records[2]})).ok());  // goes on in the new file
  auto read = file.ReadAll();
  ASSERT_TRUE(read.ok()) << read.error_text();
  ASSERT_EQ(read->records.size(), 2u);
  EXPECT_EQ(read->records[0].seq, 2);
  EXPECT_EQ(read->records[1].seq, 3);
  EXPECT_EQ(file.size(), Encoded({records[1], records[2]}).size());

  ASSERT_TRUE(file.Clear().ok());
  file.Close();
  EXPECT_FALSE(std::filesystem::exists(file.path()));
  EXPECT_FALSE(std::filesystem::exists(file.path() + ".new"));
}

TEST(IntentFile, OpeningKeepsTheWholeRecordsLeftAndAppendsRightAfterThem) {
  const std::string whole = Encoded({Begun(1, 1, 1, "a"), Finished(1, kOutcomeSuccess, R"({"ok":1})")});
  // Longer than the record appended after it, so that none of it is simply overwritten.
  const std::string cut_short = Encoded({Begun(2, 1, 2, std::string(400, 'b'))}).substr(0, 300);
  struct Case {
    const char* name;
    std::optional<std::string> left;  // the file as a previous process left it; none for no file
    std::vector<int64_t> kept;        // the keys of the records read back before the one appended
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"whole records", whole, {1, 1}},
      {"whole records, then one cut short", whole + cut_short, {1, 1}},
      {"whole records, then zeros", whole + std::string(3000, '\0'), {1, 1}},
      {"only a record cut short", cut_short, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    IntentFile file(folder.File("j.pending").string());
    if (c.left) {
      std::ofstream(file.path(), std::ios::binary) << *c.left;
    }
    ASSERT_TRUE(file.Open().ok());
    ASSERT_TRUE(file.Append(Encoded({Begun(9, 1, 9, "z")})).ok());
    auto read = file.ReadAll();
    ASSERT_TRUE(read.ok()) << read.error_text();
    std::vector<int64_t> keys;
    for (const IntentRecord& record : read->records) keys.push_back(record.seq);
    std::vector<int64_t> expected = c.kept;
    expected.push_back(9);
    EXPECT_EQ(keys, expected);
    // After the records, nothing but zeros: no piece of a record is left to be read as one later.
    auto bytes = file.ReadBytes();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->find_first_not_of('\0', file.size()), std::string::npos);
    file.Close();
  }
}

TEST(RunOpeningJson, TheEnvironmentTravelsAsTheProductionFlagBothWays) {
  struct Case {
    const char* production;  // as the page sends it
    Environment environment;
    const char* written;     // as it is written back
  };
  const std::vector<Case> cases = {{"true", Environment::kProduction, "true"},
                                   {"false", Environment::kTest, "false"},
                                   {"null", Environment::kTest, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.production);
    RunOpening opening;
    ASSERT_TRUE(DecodeValue(Json::parse(std::string(R"({"kind":"data source","production":)") + c.production + "}"),
                            opening)
                    .ok());
    EXPECT_EQ(opening.Environment, c.environment);
    const std::string expected = std::string("\"production\":") + c.written;
    EXPECT_NE(EncodeValue(opening).dump().find(expected), std::string::npos);
    EXPECT_NE(ToJsonText(opening).str().find(expected), std::string::npos);
    EXPECT_EQ(RuleOfRun(kRunKindDataSource, "", opening.Environment),
              c.environment == Environment::kProduction ? OutcomeRule::kProduction : OutcomeRule::kTest);
  }
}

TEST(OutcomeRule, CountsAsThePagesDo) {
  struct Case {
    OutcomeRule rule;
    bool sent;
    const char* answer;
    bool success;
  };
  const std::vector<Case> cases = {
      {OutcomeRule::kTest, true, R"({"outputs":{"ResultCode":1}})", true},
      {OutcomeRule::kTest, true, R"({"outputs":{"ResultCode":" 1 "}})", true},
      {OutcomeRule::kTest, true, R"({"outputs":{"ResultCode":1},"errors":["bad"]})", false},
      {OutcomeRule::kTest, true, R"({"outputs":{"ResultCode":1},"errors":[]})", true},
      {OutcomeRule::kTest, true, R"({"outputs":{"ResultCode":0},"msg":"SUCCESS"})", true},
      {OutcomeRule::kProduction, true, R"({"outputs":{"ResultCode":0},"msg":"SUCCESS"})", false},
      {OutcomeRule::kProduction, true, R"({"outputs":{"ResultCode":"1"}})", true},
      {OutcomeRule::kTest, false, R"({"outputs":{"ResultCode":1}})", false},
      {OutcomeRule::kTest, true, R"({})", false},
      {OutcomeRule::kCustomFields, true, "null", true},
      {OutcomeRule::kCustomFields, true, R"({"code":"x"})", false},
      {OutcomeRule::kCustomFields, false, "null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowSucceeded(c.rule, c.sent, Json::parse(c.answer)), c.success) << c.answer;
  }
}

}  // namespace
}  // namespace qv
