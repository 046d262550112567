// Sending one row through App to the fake Plex service over real HTTPS, with the credential read from a
// real database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "app/app.h"
#include "app/app_over_database.h"
#include "journal/journal.h"
#include "plex/host_settings.h"
#include "plex/plex_fixture.h"
#include "store/database.h"
#include "store/schema.h"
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
  Journal journal(&journal_database, &app_->Models.Credentails);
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

}  // namespace
}  // namespace qv
