// What the journal keeps for resuming, over a real journal file: the rows a run was opened to send come
// back whole and in order, a run is resumed at most once, what removed runs left goes at start-up, and the
// plan of a resume takes exactly the rows that never went out.
#include "journal/journal_resume.h"

#include <gtest/gtest.h>

#include <set>

#include "journal/journal_fixture.h"
#include "journal/journal_store.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

class RunResumeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<Database>(folder_.File("quelvorin-journal.db").string(), JournalStore::kConnectionSetup);
    journal_ = JournalStore(database_.get());
    resume_ = RunResumeStore(database_.get());
    ASSERT_TRUE(journal_.CreateJournalTables().ok());
    ASSERT_TRUE(resume_.StartUp().ok());
  }
  void TearDown() override { database_->Close(); }

  int64_t InsertRun() {
    qv::NewRun run;
    run.opening.Kind = "data source";
    auto id = journal_.InsertRun(run, 1000);
    EXPECT_TRUE(id.ok()) << id.error_text();
    return id.ok() ? *id : 0;
  }

  test::TempDir folder_;
  std::unique_ptr<Database> database_;
  JournalStore journal_{nullptr};
  RunResumeStore resume_{nullptr};
};

TEST_F(RunResumeStoreTest, PlannedRowsComeBackWholeAndInOrder) {
  const int64_t run = InsertRun();
  std::vector<PlannedRow> rows;
  // More rows than one INSERT takes, in two steps.
  for (int i = 1; i <= 1234; ++i) {
    rows.push_back({0, i <= 600 ? 1 : 2, i <= 600 ? 31 : 41, "Parts \"x\"", RowWith(i, "P-" + std::to_string(i))});
  }
  ASSERT_TRUE(resume_.KeepPlannedRows(run, rows).ok());
  auto kept = resume_.PlannedRows(run);
  ASSERT_TRUE(kept.ok()) << kept.error_text();
  ASSERT_EQ(kept->size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ((*kept)[i].Position, static_cast<int64_t>(i + 1));
    EXPECT_EQ((*kept)[i].Step, rows[i].Step);
    EXPECT_EQ((*kept)[i].DataSourceID, rows[i].DataSourceID);
    EXPECT_EQ((*kept)[i].DataSourceName, "Parts \"x\"");
    EXPECT_EQ((*kept)[i].Row.RowID, rows[i].Row.RowID);
    ASSERT_EQ((*kept)[i].Row.Inputs.size(), 1u);
    EXPECT_EQ((*kept)[i].Row.Inputs[0].FieldValue, rows[i].Row.Inputs[0].FieldValue);
  }
}

TEST_F(RunResumeStoreTest, ARunIsResumedOnceAndRemovedRunsLeaveNothing) {
  const int64_t first = InsertRun(), second = InsertRun(), third = InsertRun();
  ASSERT_TRUE(resume_.NoteOrigin(first, kStartedFromCommandLine, 0).ok());
  ASSERT_TRUE(resume_.NoteOrigin(second, kStartedFromCommandLine, first).ok());
  EXPECT_EQ(resume_.NoteOrigin(third, kStartedFromCommandLine, first).error_text(),
            "run " + std::to_string(first) + " was already resumed by run " + std::to_string(second));
  const int64_t window_run = InsertRun();
  auto origins = resume_.Origins({first, second, window_run});
  ASSERT_TRUE(origins.ok()) << origins.error_text();
  EXPECT_EQ((*origins)[first].StartedFrom, "command line");
  EXPECT_EQ((*origins)[first].ResumedBy, second);
  EXPECT_EQ((*origins)[second].Resumes, first);
  EXPECT_EQ((*origins)[window_run].StartedFrom, "window");

  ASSERT_TRUE(resume_.KeepPlannedRows(first, {{0, 0, 31, "P", RowWith(1, "P-1")}}).ok());
  ASSERT_TRUE(journal_.DeleteRun(first).ok());
  ASSERT_TRUE(resume_.StartUp().ok());
  auto kept = resume_.PlannedRows(first);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->empty());
  // The removed run's own origin went with it; the run that resumed it still names it.
  auto after = resume_.Origins({first, second});
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)[first].StartedFrom, "window");
  EXPECT_EQ((*after)[second].Resumes, first);
}

// Start-up visits the runs that have planned rows one by one: removed runs first, between and last lose
// theirs, and every kept run keeps all of its own.
TEST_F(RunResumeStoreTest, StartUpRemovesThePlannedRowsOfEveryRemovedRunAndOnlyThose) {
  std::vector<int64_t> runs;
  for (int r = 0; r < 5; ++r) {
    runs.push_back(InsertRun());
    std::vector<PlannedRow> rows;
    for (int i = 1; i <= 3; ++i) rows.push_back({0, 0, 31, "P", RowWith(i, "P-" + std::to_string(i))});
    ASSERT_TRUE(resume_.KeepPlannedRows(runs.back(), rows).ok());
  }
  const std::set<int64_t> removed = {runs[0], runs[2], runs[4]};
  for (int64_t run : removed) ASSERT_TRUE(journal_.DeleteRun(run).ok());
  ASSERT_TRUE(resume_.StartUp().ok());
  for (int64_t run : runs) {
    SCOPED_TRACE(run);
    auto kept = resume_.PlannedRows(run);
    ASSERT_TRUE(kept.ok()) << kept.error_text();
    EXPECT_EQ(kept->size(), removed.count(run) ? 0u : 3u);
  }
}

TEST(PlanResumeTest, TakesTheRowsThatNeverWentOutAndUnknownOnesOnlyWhenIncluded) {
  std::vector<PlannedRow> planned;
  for (int step = 1; step <= 2; ++step) {
    for (int id = 1; id <= 3; ++id) planned.push_back({0, step, 30 + step, "", RowWith(id, "")});
  }
  auto recorded = [](int64_t step, int64_t id, std::string_view state) {
    RunRow row;
    row.Step = step;
    row.RowID = id;
    row.State = std::string(state);
    return row;
  };
  // Step 1 answered and not sent; step 2's first row in doubt. Row ids repeat across steps.
  const std::vector<RunRow> seen = {recorded(1, 1, kRowAnswered), recorded(1, 2, kRowNotSent),
                                    recorded(1, 3, kRowAnswered), recorded(2, 1, kRowOutcomeUnknown)};
  auto keys = [](const std::vector<PlannedRow>& rows) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const PlannedRow& row : rows) out.emplace_back(row.Step, row.Row.RowID);
    return out;
  };
  using Keys = std::vector<std::pair<int64_t, int64_t>>;
  ResumePlan plain = PlanResume(planned, seen, false);
  EXPECT_EQ(keys(plain.to_send), (Keys{{2, 2}, {2, 3}}));
  EXPECT_EQ(keys(plain.unknown), (Keys{{2, 1}}));
  ResumePlan included = PlanResume(planned, seen, true);
  EXPECT_EQ(keys(included.to_send), (Keys{{2, 1}, {2, 2}, {2, 3}}));
}

}  // namespace
}  // namespace qv
