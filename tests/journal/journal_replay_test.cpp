// The journal's start-up over intent files left behind: each replayed once, cut-short records ignored, and
// files of the earlier form counted once.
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

// A suite name of its own: the fixture is defined anew in each test file.
using JournalReplayTest = JournalTest;

TEST_F(JournalReplayTest, StartUpReplaysALeftIntentFileOnceAndASecondStartUpChangesNothing) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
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
  auto next = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(next.ok());
  SendScope scope = journal_->Attach(DataSourceSend(), 1);
  EXPECT_EQ(Begin(scope, RowWith(8, "next"), "{}"), held + 3);
}

TEST_F(JournalReplayTest, AReplayedRowOfARunDeletedMeanwhileStaysDeleted) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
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

TEST_F(JournalReplayTest, StartUpIgnoresARecordCutShortAtTheEndOfTheIntentFile) {
  const std::string cut = EncodeIntentRecord(Begun(2, 1, 5, "cut short"));
  struct Case {
    const char* name;
    std::string after;  // what follows the cut record in the file
  };
  // The file ends where the cut record ends, or (the file is longer than its records) zeros follow.
  const std::vector<Case> cases = {{"at the end", ""}, {"zeros after", std::string(8192, '\0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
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
    ASSERT_TRUE(journal_->OpenRun(DataSourceRun(), run_credential_).ok());
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    EXPECT_EQ(Begin(scope, RowWith(6, "after"), "{}"), next_key + 1);
    IntentFile file(journal_->IntentFileInUse());
    auto read = file.ReadAll();
    ASSERT_TRUE(read.ok()) << read.error_text();
    ASSERT_EQ(read->records.size(), 1u);
    EXPECT_EQ(read->records[0].seq, next_key + 1);
  }
}

TEST_F(JournalReplayTest, AFileWithTheEarlierPerRowCountTriggersCountsEveryRowOnce) {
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
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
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

}  // namespace
}  // namespace qv
