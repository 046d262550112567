// Resuming through App over a real journal file and the fake Plex service over real HTTPS: a window run keeps
// the rows it was opened to send, and its resume sends exactly those that never went out, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_over_database.h"
#include "journal/journal.h"
#include "journal/journal_store.h"
#include "plex/host_settings.h"

namespace qv {
namespace {

using ::testing::HasSubstr;

constexpr const char* kExecutePath = "/api/datasources/4242/execute";

class AppResumeTest : public AppOverDatabaseTest {
 protected:
  void SetUp() override {
    AppOverDatabaseTest::SetUp();
    HostSettings hosts = CurrentHostSettings();
    hosts.PlexDataSourceTestHost = server.Host();
    hosts.PlexColoTestHostSuffix = ".test.colo.localhost:" + std::to_string(server.port());
    SetHostSettings(hosts);
    server.OnReplies("POST", kExecutePath, {{200, R"({"rows":[],"outputs":{"ResultCode":1},"errors":[]})"}});

    credential_.Name = "plant";
    credential_.ColoName = "acme";
    credential_.UserName = "loader";
    credential_.Password = "s3cret";
    credential_.ApiType = "Data Source";
    auto stored = app_->Models.Credentails.InsertCredential(credential_);
    ASSERT_TRUE(stored.ok()) << stored.error_text();
    credential_.Id = *stored;
    data_source_.DataSourceID = 4242;
    data_source_.DataSourceName = "Parts_Add";

    journal_database_ = std::make_unique<Database>(folder_.File("quelvorin-journal.db").string(),
                                                   JournalStore::kConnectionSetup);
    journal_ = std::make_unique<Journal>(journal_database_.get());
    resume_ = std::make_unique<RunResumeStore>(journal_database_.get());
    LogCapture quiet;
    ASSERT_TRUE(journal_->StartUp().ok());
    ASSERT_TRUE(resume_->StartUp().ok());
    app_->RunJournal = journal_.get();
    app_->RunResume = resume_.get();
  }

  void TearDown() override {
    app_->RunJournal = nullptr;
    app_->RunResume = nullptr;
    journal_->Close();
    journal_database_->Close();
    SetHostSettings(saved_hosts_);
    AppOverDatabaseTest::TearDown();
  }

  static DataRow Row(int64_t row_id) {
    DataRow row;
    row.RowID = row_id;
    DatasourceField part;
    part.FieldName = "Part_No";
    part.FieldType = "string";
    part.FieldValue = "P-" + std::to_string(row_id);
    row.Inputs.push_back(part);
    return row;
  }

  std::vector<PlannedRow> Planned(int64_t from, int64_t to) const {
    std::vector<PlannedRow> planned;
    for (int64_t id = from; id <= to; ++id) planned.push_back({0, 0, 4242, "Parts_Add", Row(id)});
    return planned;
  }

  // What the page says when it opens a run of `rows` rows to Parts_Add.
  RunOpening PartsAddRun(int64_t rows) const {
    RunOpening opening;
    opening.Kind = std::string(kRunKindDataSource);
    opening.CredentialKey = credential_.Id;
    opening.DataSourceID = 4242;
    opening.DataSourceName = "Parts_Add";
    opening.RowCount = rows;
    return opening;
  }

  // A window run of rows 1..`rows` that kept them and sent the first `sent`, then stopped.
  int64_t StoppedWindowRun(int64_t rows, int64_t sent) {
    auto run = app_->OpenRun(PartsAddRun(rows));
    EXPECT_TRUE(run.ok()) << run.error_text();
    Status kept = app_->KeepRunRows(*run, Planned(1, rows));
    EXPECT_TRUE(kept.ok()) << kept.error_text();
    for (int64_t id = 1; id <= sent; ++id) {
      auto result = app_->SendTransactionToTest(Row(id), credential_, data_source_);
      EXPECT_TRUE(result.ok()) << result.error_text();
    }
    EXPECT_TRUE(app_->CloseRun(*run, true).ok());
    return *run;
  }

  std::vector<std::string> SentBodies() {
    std::vector<std::string> bodies;
    for (const test::SeenRequest& seen : server.Requests()) bodies.push_back(seen.body);
    return bodies;
  }

  HostSettings saved_hosts_ = CurrentHostSettings();
  Credentails credential_;
  DataSource data_source_;
  std::unique_ptr<Database> journal_database_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<RunResumeStore> resume_;
};

TEST_F(AppResumeTest, AWindowRunResumesWithExactlyTheRowsThatNeverWentOutThenIsLinkedToItsResume) {
  const int64_t original = StoppedWindowRun(5, 2);

  auto offer = app_->GetRunResume(original);
  ASSERT_TRUE(offer.ok()) << offer.error_text();
  EXPECT_EQ(offer->ToSendCount, 3);
  EXPECT_TRUE(offer->Unknown.empty());

  auto start = app_->ResumeRun(original, false);
  ASSERT_TRUE(start.ok()) << start.error_text();
  std::vector<int64_t> ids;
  for (const PlannedRow& row : start->Rows) ids.push_back(row.Row.RowID);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(start->Credential.Name, "plant");
  EXPECT_EQ(start->Original.RunID, original);
  for (const PlannedRow& row : start->Rows) {
    ASSERT_TRUE(app_->SendTransactionToTest(row.Row, start->Credential, data_source_).ok());
  }
  ASSERT_TRUE(app_->CloseRun(start->RunID, false).ok());

  // Every row reached Plex once, in order.
  EXPECT_EQ(SentBodies(), (std::vector<std::string>{R"({"Part_No": "P-1"})", R"({"Part_No": "P-2"})",
                                                    R"({"Part_No": "P-3"})", R"({"Part_No": "P-4"})",
                                                    R"({"Part_No": "P-5"})"}));
  auto resumed = app_->GetRun(start->RunID);
  ASSERT_TRUE(resumed.ok());
  EXPECT_EQ(resumed->ResumesRun, original);
  EXPECT_EQ(resumed->StartedFrom, kStartedFromWindow);
  EXPECT_EQ(resumed->RowCount, 3);
  EXPECT_EQ(resumed->SuccessCount, 3);
  EXPECT_EQ(app_->GetRun(original)->ResumedBy, start->RunID);

  // Once resumed, never again: no row can go out twice that way.
  auto again = app_->ResumeRun(original, true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text(), "ResumeRun: run " + std::to_string(original) + " was already resumed by run " +
                                    std::to_string(start->RunID));
}

TEST_F(AppResumeTest, ResumeIsRefusedForRunsItCannotContinue) {
  const int64_t stopped = StoppedWindowRun(2, 1);
  const RunOpening opening = PartsAddRun(4);
  const int64_t unkept = *app_->OpenRun(opening);  // opened as before runs kept their rows
  ASSERT_TRUE(app_->CloseRun(unkept, true).ok());
  const int64_t finished = *app_->OpenRun(opening);
  ASSERT_TRUE(app_->CloseRun(finished, false).ok());
  const int64_t running = *app_->OpenRun(opening);

  struct Case {
    int64_t run;
    std::string error;
  };
  const std::string f = std::to_string(finished), u = std::to_string(unkept), r = std::to_string(running);
  for (const Case& c : std::vector<Case>{
           {finished, "run " + f + " is finished; only a stopped or interrupted run can be resumed"},
           {running, "run " + r + " is running; only a stopped or interrupted run can be resumed"},
           {unkept, "run " + u + " kept no rows to resume"},
       }) {
    auto offer = app_->GetRunResume(c.run);
    ASSERT_FALSE(offer.ok()) << c.error;
    EXPECT_THAT(offer.error_text(), HasSubstr(c.error));
    EXPECT_FALSE(app_->ResumeRun(c.run, false).ok()) << c.error;
  }

  // Rows are kept only before the first goes out, and never for a run that ended.
  EXPECT_THAT(app_->KeepRunRows(stopped, Planned(1, 2)).error_text(), HasSubstr("rows are kept only before"));
  ASSERT_TRUE(app_->SendTransactionToTest(Row(1), credential_, data_source_).ok());
  EXPECT_THAT(app_->KeepRunRows(running, Planned(1, 4)).error_text(), HasSubstr("with 1 rows recorded"));
  EXPECT_TRUE(app_->PlanRunResume(stopped, false).ok());
  ASSERT_TRUE(app_->CloseRun(running, true).ok());
}

// The fixture, as a suite of its own (gtest names a fixture class by its suite): the journal reads no
// credential store, so the App hands each run its credential's name and colo.
class AppRunCredentialTest : public AppResumeTest {};

// A run keeps the name and colo the store holds when it opens, not those of the credential the caller has in
// hand, and none once the credential is deleted: a run the page opens, and a run a send opens of its own.
TEST_F(AppRunCredentialTest, ARunKeepsTheCredentialsNameAndColoAsStoredWhenItOpens) {
  Credentails renamed = credential_;
  renamed.Name = "plant east";
  renamed.ColoName = "east";
  ASSERT_TRUE(app_->Models.Credentails.UpdateCredential(renamed).ok());
  struct Case {
    const char* what;
    bool deleted;
    std::string name;
    std::string colo;
  };
  for (const Case& c : std::vector<Case>{{"renamed", false, "plant east", "east"}, {"deleted", true, "", ""}}) {
    SCOPED_TRACE(c.what);
    if (c.deleted) {
      ASSERT_TRUE(app_->Models.Credentails.DeleteCredentialByID(credential_.Id).ok());
    }
    auto opened = app_->OpenRun(PartsAddRun(1));
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    auto closed = app_->CloseRun(*opened, false);
    ASSERT_TRUE(closed.ok()) << closed.error_text();
    EXPECT_EQ(closed->CredentialName, c.name);
    EXPECT_EQ(closed->ColoName, c.colo);

    // No run open: the send is a run of its own, the newest listed.
    LogCapture quiet;
    ASSERT_TRUE(app_->SendTransactionToTest(Row(1), credential_, data_source_).ok());
    auto runs = app_->GetRuns({});
    ASSERT_TRUE(runs.ok()) << runs.error_text();
    ASSERT_FALSE(runs->empty());
    EXPECT_NE(runs->front().RunID, *opened);
    EXPECT_EQ(runs->front().CredentialName, c.name);
    EXPECT_EQ(runs->front().ColoName, c.colo);
  }
}

}  // namespace
}  // namespace qv
