// Sending one row through App to the fake Plex service over real HTTPS, with the credential read from a
// real database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_over_database.h"
#include "journal/journal.h"
#include "plex/host_settings.h"
#include "plex/plex_fixture.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kExecutePath = "/api/datasources/4242/execute";

class SendTransactionTest : public AppOverDatabaseTest {
 protected:
  void SetUp() override {
    AppOverDatabaseTest::SetUp();
    HostSettings hosts = CurrentHostSettings();
    hosts.PlexDataSourceHost = server.Host();
    hosts.PlexDataSourceTestHost = server.Host();
    hosts.PlexColoHostSuffix = ".colo.localhost:" + std::to_string(server.port());
    hosts.PlexColoTestHostSuffix = ".test.colo.localhost:" + std::to_string(server.port());
    SetHostSettings(hosts);

    Credentails credential;
    credential.Name = "plant";
    credential.ColoName = "acme";
    credential.UserName = "loader";
    credential.Password = "s3cret";
    credential.ApiType = "Data Source";
    auto stored = app_->Models.Credentails.InsertCredential(credential);
    ASSERT_TRUE(stored.ok()) << stored.error_text();
    // The caller's copy carries only the key that counts: everything else must come from the store.
    credential_.Id = *stored;
    credential_.ColoName = "elsewhere";
    credential_.UserName = "wrong";
    data_source_.DataSourceID = 4242;
    data_source_.DataSourceName = "Parts_Add";

    row_.RowID = 7;
    DatasourceField part;
    part.FieldName = "Part_No";
    part.FieldType = "string";
    part.FieldValue = "ABC-1";
    row_.Inputs.push_back(part);
  }

  void TearDown() override {
    SetHostSettings(saved_hosts_);
    AppOverDatabaseTest::TearDown();
  }

  // Without a journal the send never fails; its Result (or null).
  std::optional<Result> Send(bool production) {
    auto sent = production ? app_->SendTransactionToProduction(row_, credential_, data_source_)
                           : app_->SendTransactionToTest(row_, credential_, data_source_);
    EXPECT_TRUE(sent.ok()) << sent.error_text();
    return sent.ok() ? *sent : std::nullopt;
  }

  HostSettings saved_hosts_ = CurrentHostSettings();
  Credentails credential_;
  DataSource data_source_;
  DataRow row_;
};

TEST_F(SendTransactionTest, AnsweredRowIsSentWithTheStoredCredentialToTheChosenSide) {
  server.OnReplies("POST", kExecutePath, {{200, R"({"rows":[],"outputs":{"Zeta":1,"Alpha":"x"},"errors":[]})"}});
  for (bool production : {false, true}) {
    std::optional<Result> result = Send(production);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->Sent);
    EXPECT_EQ(result->Row.RowID, 7);
    EXPECT_EQ(result->ResultObject, Json::parse(R"({"errors":[],"outputs":{"Alpha":"x","Zeta":1},"rows":[]})"));

    const test::SeenRequest seen = server.Requests().back();
    EXPECT_EQ(seen.target, std::string(kExecutePath) + "?format=2");
    EXPECT_EQ(seen.body, R"({"Part_No": "ABC-1"})");
    EXPECT_EQ(seen.Header("Authorization"), "Basic bG9hZGVyOnMzY3JldA==");  // loader:s3cret
    EXPECT_THAT(seen.Header("Host"), StartsWith(production ? "acme.colo.localhost:" : "acme.test.colo.localhost:"));
  }
}

TEST_F(SendTransactionTest, RefusalsComeBackUnsentWithPlexsAnswerOrTheErrorText) {
  struct Case {
    test::Reply reply;
    Json expected_result;  // null: {"msg_error": <text starting with msg_prefix>}
    const char* msg_prefix;
  };
  const Case cases[] = {
      {{400, R"({"errors":[{"code":1,"message":"Part exists"}]})"},
       Json::parse(R"({"errors":[{"code":1,"message":"Part exists"}]})"), ""},
      {{400, "<html>Bad Request</html>", "text/html"}, nullptr,
       "CallPlexDataSource: unexpected status code: 400, body: <html>Bad Request</html>"},
      {{200, "[1,2]"}, nullptr, "CallPlexDataSource: unmarshalling JSON: "},
  };
  for (bool production : {false, true}) {
    for (const auto& c : cases) {
      server.OnReplies("POST", kExecutePath, {c.reply});
      LogCapture log;
      ::testing::internal::CaptureStdout();  // "failed to unmarshal body" of a non-JSON refusal
      std::optional<Result> result = Send(production);
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(result.has_value());
      EXPECT_FALSE(result->Sent);
      if (c.expected_result.is_null()) {
        ASSERT_EQ(result->ResultObject.size(), 1u) << result->ResultObject.dump();
        EXPECT_THAT(result->ResultObject["msg_error"].get<std::string>(), StartsWith(c.msg_prefix));
      } else {
        EXPECT_EQ(result->ResultObject, c.expected_result);
      }
      std::vector<std::string> lines = log.Lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines.back(), StartsWith(production ? "SendTransactionToProduction: sending to production: "
                                                      : "SendTransactionToTest: sending to test: "));
    }
  }
}

TEST_F(SendTransactionTest, TransportFailureGivesOnlyMsgError) {
  // A colo name that resolves to the loopback address where nothing listens.
  HostSettings hosts = CurrentHostSettings();
  hosts.PlexColoTestHostSuffix = ".test.colo.localhost:1";
  SetHostSettings(hosts);
  LogCapture log;
  std::optional<Result> result = Send(false);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Sent);
  ASSERT_EQ(result->ResultObject.size(), 1u);
  EXPECT_THAT(result->ResultObject["msg_error"].get<std::string>(), testing::HasSubstr("HTTP request failed: "));
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(SendTransactionTest, DeletedCredentialSendsEmptyBasicAuthenticationToTheStandardHost) {
  server.OnReplies("POST", kExecutePath, {{401, R"({"message":"Unauthorized"})"}});
  Status deleted = app_->Models.Credentails.DeleteCredentialByID(credential_.Id);
  ASSERT_TRUE(deleted.ok()) << deleted.error_text();
  std::optional<Result> result = Send(false);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->Sent);
  EXPECT_EQ(result->ResultObject, Json::parse(R"({"message":"Unauthorized"})"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic Og==");  // ":"
  EXPECT_EQ(server.Requests()[0].Header("Host"), server.Host());
}

TEST_F(SendTransactionTest, UnreadableCredentialGivesNoResultAndSendsNothing) {
  ASSERT_TRUE(database_->Exec("DROP TABLE Credentials").ok());
  LogCapture log;
  EXPECT_FALSE(Send(true).has_value());
  EXPECT_FALSE(Send(false).has_value());
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("SendTransactionToProduction: getting credential: "),
                                       StartsWith("SendTransactionToTest: getting credential: ")));
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(SendTransactionTest, ARowTheJournalCannotPutOnRecordIsNotSentAndTheCallSaysWhy) {
  Database journal_database(folder_.File("quelvorin-journal.db").string(), JournalStore::kConnectionSetup);
  Journal journal(&journal_database);
  {
    LogCapture quiet;
    ASSERT_TRUE(journal.StartUp().ok());
  }
  app_->RunJournal = &journal;
  // A row larger than the intent file has room for, on a disk that lets no file grow: its record fails.
  row_.Inputs[0].FieldValue = std::string(3u << 20, 'x');
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 2u << 20;
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  LogCapture log;
  auto sent = app_->SendTransactionToTest(row_, credential_, data_source_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(sent.ok());
  EXPECT_THAT(sent.error_text(), StartsWith("The load journal cannot be written (BeginRow: appending to "));
  EXPECT_THAT(sent.error_text(), ::testing::EndsWith("): nothing more was sent."));
  EXPECT_EQ(server.Requests().size(), 0u);
  auto runs = journal.store().ListRuns({});
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().State, kRunStopped);
  app_->RunJournal = nullptr;
  journal.Close();
  journal_database.Close();
}

TEST_F(SendTransactionTest, PlexRefusingForLoadIsToldToThePageWithTheWaitItAskedFor) {
  test::RecordingShell shell;
  app_->ctx = &shell;
  server.OnReplies("POST", kExecutePath,
                   {test::Reply(429).Header("Retry-After", "2"), {200, R"({"outputs":{"ResultCode":1}})"}});
  LogCapture log;
  std::optional<Result> answered = Send(false);
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->Sent);

  // A 503 naming a wait is told too, but the row may have been run: it is not sent again.
  server.OnReplies("POST", kExecutePath, {test::Reply(503).Header("Retry-After", "5"), 200});
  std::optional<Result> unknown = Send(false);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->Sent);

  // Any other failure is no throttle.
  server.OnReplies("POST", kExecutePath, {500});
  ASSERT_TRUE(Send(false).has_value());

  using Event = std::pair<std::string, Json>;
  EXPECT_THAT(shell.Events(), ElementsAre(Event{"PlexThrottled", Json::parse(R"({"status":429,"retry_after_ms":2000})")},
                                          Event{"PlexThrottled", Json::parse(R"({"status":503,"retry_after_ms":5000})")}));
  EXPECT_EQ(server.Requests().size(), 4u);
  app_->ctx = nullptr;
}

// Eight rows in flight at once on one open run, the answers coming back out of order: every row is on
// record once with its own answer, and the run's counts add up.
TEST_F(SendTransactionTest, RowsSentSideBySideIntoOneRunAreEachOnRecordOnceWithTheirOwnAnswer) {
  constexpr int kRows = 240;
  constexpr int kLanes = 8;
  Database journal_database(folder_.File("quelvorin-journal.db").string(), JournalStore::kConnectionSetup);
  Journal journal(&journal_database);
  {
    LogCapture quiet;
    ASSERT_TRUE(journal.StartUp().ok());
  }
  app_->RunJournal = &journal;
  RunOpening opening;
  opening.Kind = std::string(kRunKindDataSource);
  opening.CredentialKey = credential_.Id;
  opening.DataSourceID = data_source_.DataSourceID;
  opening.DataSourceName = data_source_.DataSourceName;
  opening.RowCount = kRows;
  auto run_id = app_->OpenRun(opening);
  ASSERT_TRUE(run_id.ok()) << run_id.error_text();

  // Each row is answered with its own part number and every fifth is refused; the first requests wait until
  // one from every lane has arrived (no lane can send a second while its first waits), so that all eight are
  // in flight at once and their answers overtake each other, however the lanes' threads are scheduled.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<int> arrived{0};
  test::Gate& eighth_arrived = server.NewGate();
  server.On("POST", kExecutePath, [&](const httplib::Request& request, httplib::Response& response) {
    int now = ++in_flight;
    for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    Json body = Json::parse(request.body);
    const std::string part = body["Part_No"];
    const int number = std::stoi(part.substr(2));
    const int arrival = ++arrived;
    if (arrival == kLanes) eighth_arrived.Release();
    if (arrival < kLanes) eighth_arrived.Wait();
    --in_flight;
    const bool refused = number % 5 == 0;
    test::FakeHttps::Send(response, {200, Json({{"outputs", {{"ResultCode", refused ? 0 : 1}, {"Part", part}}}}).dump()});
  });

  std::atomic<int> next{1};
  std::mutex results_mutex;
  std::map<int64_t, Result> results;
  std::vector<std::thread> lanes;
  LogCapture log;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&] {
      for (int number = next++; number <= kRows; number = next++) {
        DataRow row = row_;
        row.RowID = number;
        row.Inputs[0].FieldValue = "P-" + std::to_string(number);
        auto sent = app_->SendTransactionToTest(row, credential_, data_source_);
        ASSERT_TRUE(sent.ok()) << sent.error_text();
        ASSERT_TRUE(sent->has_value());
        std::lock_guard lock(results_mutex);
        results.emplace(number, std::move(**sent));
      }
    });
  }
  for (std::thread& lane : lanes) lane.join();
  auto summary = journal.CloseRun(*run_id, false);
  ASSERT_TRUE(summary.ok()) << summary.error_text();

  EXPECT_EQ(most_in_flight.load(), kLanes);
  ASSERT_EQ(results.size(), static_cast<size_t>(kRows));
  for (const auto& [number, result] : results) {
    EXPECT_EQ(result.ResultObject["outputs"]["Part"], "P-" + std::to_string(number)) << number;
  }
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(kRows));
  EXPECT_EQ(summary->State, kRunFinished);
  EXPECT_EQ(summary->ErrorCount, kRows / 5);
  EXPECT_EQ(summary->SuccessCount, kRows - kRows / 5);
  EXPECT_EQ(summary->UnknownCount, 0);

  auto rows = journal.store().GetRunRows(*run_id, 0);
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  std::map<int64_t, int> times_on_record;
  for (const auto& row : *rows) {
    ++times_on_record[row.RowID];
    EXPECT_EQ(row.State, kRowAnswered);
    EXPECT_EQ(row.Outcome, row.RowID % 5 == 0 ? kOutcomeError : kOutcomeSuccess) << row.RowID;
    EXPECT_EQ(row.Answer["outputs"]["Part"], "P-" + std::to_string(row.RowID)) << row.RowID;
  }
  EXPECT_EQ(times_on_record.size(), static_cast<size_t>(kRows));
  for (const auto& [row_id, times] : times_on_record) EXPECT_EQ(times, 1) << row_id;
  app_->RunJournal = nullptr;
  journal.Close();
  journal_database.Close();
}

}  // namespace
}  // namespace qv
