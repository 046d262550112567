// Rows a page leaves out of a send (template rows, rows with errors the user skips): on record as skipped with
// their reason, counted apart from the rows sent, kept across a restart and a replayed intent file, counted in
// journal files of earlier versions, and never sent by a resume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_fixture.h"
#include "journal/journal_resume.h"

namespace qv {
namespace {

using JournalSkippedTest = JournalTest;

const std::vector<SkippedRow> kLeftOut = {{0, RowWith(1, "Type: string"), "template row"},
                                          {0, RowWith(5, "bad"), "Part_No: This field is required and the cell is empty."}};

// A run of rows 4 to 6 that left out rows 1 and 5, sent row 4 and stopped before row 6.
int64_t StoppedRunWithSkippedRows(Journal& journal, const RunOpening& opening, const SendTarget& send) {
  auto id = journal.OpenRun(opening, RunCredential{"Test PCN", "Colo"});
  EXPECT_TRUE(id.ok()) << id.error_text();
  if (!id.ok()) return 0;
  Status recorded = journal.RecordSkippedRows(*id, kLeftOut);
  EXPECT_TRUE(recorded.ok()) << recorded.error_text();
  {
    SendScope scope = journal.Attach(send, 1);
    int64_t key = Begin(scope, RowWith(4, "A-4"), R"({"Part_No": "A-4"})");
    scope.FinishRow(key, true, Json::parse(R"({"outputs":{"ResultCode":1}})"), "");
  }
  auto closed = journal.CloseRun(*id, true);
  EXPECT_TRUE(closed.ok()) << closed.error_text();
  return *id;
}

TEST_F(JournalSkippedTest, RowsLeftOutAreOnRecordWithTheirReasonCountedApartAndKeptAcrossARestart) {
  const int64_t id = StoppedRunWithSkippedRows(*journal_, DataSourceRun(), DataSourceSend());
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start-up " + std::to_string(start));
    RunSummary run = Run(id);
    EXPECT_EQ(run.State, kRunStopped);
    EXPECT_EQ(run.SkippedCount, 2);
    EXPECT_EQ(run.SuccessCount, 1);
    EXPECT_EQ(run.ErrorCount, 0);
    EXPECT_EQ(run.UnknownCount, 0);
    EXPECT_EQ(run.RecordedCount, 3);
    std::vector<RunRow> rows = Rows(id);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < kLeftOut.size(); ++i) {
      EXPECT_EQ(rows[i].RowID, kLeftOut[i].Row.RowID);
      EXPECT_EQ(rows[i].State, kRowSkipped);
      EXPECT_EQ(rows[i].Outcome, kOutcomeSkipped);
      EXPECT_FALSE(rows[i].Sent);
      EXPECT_TRUE(rows[i].Answer.is_null());
      EXPECT_EQ(rows[i].RequestBody, "");
      EXPECT_EQ(rows[i].ErrorText, kLeftOut[i].Reason);
      EXPECT_EQ(rows[i].InputRow.Inputs.at(0).FieldValue, kLeftOut[i].Row.Inputs.at(0).FieldValue);
    }
    EXPECT_EQ(rows[2].State, kRowAnswered);
    // The listed run counts them too.
    auto listed = journal_->store().ListRuns({});
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    EXPECT_EQ(listed->at(0).SkippedCount, 2);
    testing::internal::CaptureStderr();
    Reopen();
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(JournalSkippedTest, AResumeNeverSendsARowLeftOutEvenOneItsPlanHeld) {
  const int64_t id = StoppedRunWithSkippedRows(*journal_, DataSourceRun(), DataSourceSend());
  // Row 5 stands in the plan as well: whatever a page planned, a row on record as skipped stays unsent.
  std::vector<PlannedRow> planned = {{1, 0, 31, "Part Add", RowWith(4, "A-4")},
                                     {2, 0, 31, "Part Add", RowWith(5, "bad")},
                                     {3, 0, 31, "Part Add", RowWith(6, "A-6")}};
  for (bool include_unknown : {false, true}) {
    ResumePlan plan = PlanResume(planned, Rows(id), include_unknown);
    ASSERT_EQ(plan.to_send.size(), 1u);
    EXPECT_EQ(plan.to_send[0].Row.RowID, 6);
    EXPECT_TRUE(plan.unknown.empty());
  }
}

TEST_F(JournalSkippedTest, OnlyAnOpenRunTakesRowsLeftOut) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  ASSERT_TRUE(journal_->CloseRun(*id, false).ok());
  EXPECT_EQ(journal_->RecordSkippedRows(*id, kLeftOut).error_text(),
            "RecordSkippedRows: run " + std::to_string(*id) + " is not open");
  EXPECT_EQ(journal_->RecordSkippedRows(999, kLeftOut).error_text(), "RecordSkippedRows: run 999 is not open");
  EXPECT_TRUE(Rows(*id).empty());
}

TEST_F(JournalSkippedTest, ASkippedRowLeftInTheIntentFileIsReplayedAsSkippedNotAsARowInFlight) {
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  const int64_t last = [&] {
    SendScope scope = journal_->Attach(DataSourceSend(), 1);
    return Begin(scope, RowWith(4, "A-4"), "{}");
  }();
  ASSERT_EQ(Rows(*id).size(), 1u);
  journal_.reset();  // killed after the commit of its one row in flight

  IntentRecord skipped = Finished(last + 1, kOutcomeSkipped, std::nullopt);
  skipped.state = std::string(kRowSkipped);
  skipped.sent = false;
  skipped.error_text = "template row";
  LeaveInIntentFile(Encoded({Begun(last + 1, *id, 1, "Type: string"), skipped}));
  testing::internal::CaptureStderr();
  Reopen();
  testing::internal::GetCapturedStderr();

  std::vector<RunRow> rows = Rows(*id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].State, kRowOutcomeUnknown);
  EXPECT_EQ(rows[1].State, kRowSkipped);
  EXPECT_EQ(rows[1].ErrorText, "template row");
  RunSummary run = Run(*id);
  EXPECT_EQ(run.State, kRunInterrupted);
  EXPECT_EQ(run.SkippedCount, 1);
  EXPECT_EQ(run.UnknownCount, 1);
}

TEST_F(JournalSkippedTest, AJournalFileOfAnEarlierVersionGainsTheSkippedCount) {
  // Files of earlier versions have neither the column nor its trigger.
  ASSERT_TRUE(journal_database_
                  ->Exec("DROP TRIGGER JournalRows_count_skipped; ALTER TABLE JournalRuns DROP COLUMN skipped_count")
                  .ok());
  testing::internal::CaptureStderr();
  Reopen();
  testing::internal::GetCapturedStderr();
  auto id = journal_->OpenRun(DataSourceRun(), run_credential_);
  ASSERT_TRUE(id.ok()) << id.error_text();
  ASSERT_TRUE(journal_->RecordSkippedRows(*id, kLeftOut).ok());
  auto closed = journal_->CloseRun(*id, false);
  ASSERT_TRUE(closed.ok()) << closed.error_text();
  EXPECT_EQ(closed->SkippedCount, 2);
}

}  // namespace
}  // namespace qv
