// A data-source execute inserts rows, so it reaches Plex again only when Plex certainly did not run it: what
// reached the stand-in is counted for every way an attempt can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plex/datasource_calls.h"
#include "plex/plex_fixture.h"

namespace qv {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr char kExecute[] = "/api/datasources/42/execute";
constexpr char kAnswer[] = R"({"rows":[],"outputs":{"ResultCode":1},"errors":[]})";

class ExecuteRetryTest : public PlexClientTest {
 protected:
  void SetUp() override {
    PlexClientTest::SetUp();
    RouteDataSourceHostsToServer();
  }

  PlexExecuteResult Execute() {
    Credentails credential;
    credential.UserName = "loader";
    credential.Password = "pw";
    return CallPlexDataSource(credential, R"({"Part_No": "A"})", 42, Environment::kTest);
  }
};

TEST_F(ExecuteRetryTest, AnExecuteThatMayHaveRunIsNeverSentAgain) {
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> answer;
    std::string error;  // how the error text goes on after "CallPlexDataSource: sending request: "
  };
  const std::vector<Case> cases = {
      {"connection dropped after the request was read",
       [](const httplib::Request& request, httplib::Response&) { test::FakeHttps::DropConnection(request); },
       "HTTP request failed: Post \""},
      {"500", [](const httplib::Request&, httplib::Response& response) { test::FakeHttps::Send(response, {500}); },
       "received 500 status after 1 retries"},
      {"502", [](const httplib::Request&, httplib::Response& response) { test::FakeHttps::Send(response, {502}); },
       "received 502 status after 1 retries"},
      {"503", [](const httplib::Request&, httplib::Response& response) { test::FakeHttps::Send(response, {503}); },
       "received 503 status after 1 retries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.RequestCount();
    server.On("POST", kExecute, c.answer);
    LogCapture log;
    PlexExecuteResult executed = Execute();
    EXPECT_EQ(server.RequestCount() - before, 1u);
    ASSERT_TRUE(executed.error.has_value());
    EXPECT_TRUE(executed.may_have_run);
    EXPECT_FALSE(executed.answer.has_value());
    EXPECT_THAT(executed.error->text, StartsWith("CallPlexDataSource: sending request: " + c.error));
    EXPECT_THAT(executed.error->text, EndsWith("; the row may have reached Plex and was not sent again"));
    EXPECT_TRUE(log.Lines().empty());  // no "retrying" line
  }
  EXPECT_TRUE(Waits().empty());
}

TEST_F(ExecuteRetryTest, A429IsSentAgainSincePlexDidNotRunIt) {
  server.OnReplies("POST", kExecute, {{429}, {429}, {200, kAnswer}});
  LogCapture log;
  PlexExecuteResult executed = Execute();
  ASSERT_FALSE(executed.error.has_value()) << executed.error->text;
  EXPECT_FALSE(executed.may_have_run);
  EXPECT_EQ(server.RequestCount(), 3u);
  EXPECT_EQ(Waits(), (std::vector<long long>{1, 2}));
}

TEST_F(ExecuteRetryTest, LibcurlDoesNotSendItAgainOnAReusedConnectionThatDied) {
  // The first execute leaves its connection open for the next; the second is read on it, then the
  // connection dies. libcurl by itself would send the request again on a fresh connection.
  int requests = 0;
  server.On("POST", kExecute, [&](const httplib::Request& request, httplib::Response& response) {
    if (++requests == 2) {
      test::FakeHttps::DropConnection(request);
      return;
    }
    test::FakeHttps::Send(response, {200, kAnswer});
  });
  ASSERT_FALSE(Execute().error.has_value());
  ASSERT_EQ(server.AcceptedConnections(), 1);
  LogCapture log;
  PlexExecuteResult second = Execute();
  // libcurl connected again to send it once more, and was stopped before the request went out.
  EXPECT_EQ(server.RequestCount(), 2u);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_TRUE(second.may_have_run);
  EXPECT_THAT(second.error->text, EndsWith("; the row may have reached Plex and was not sent again"));
  // A later execute goes out again as usual, on a connection of its own.
  ASSERT_FALSE(Execute().error.has_value());
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(ExecuteRetryTest, AnAnswerSlowerThanTheAttemptsDeadlineEndsTheSendOfThatRow) {
  // The stand-in would answer after 45 s; the attempt's deadline is 30 s. The gate keeps the handler
  // until the client has given up, so the test waits for that, not for a time.
  test::Gate& slow = server.NewGate();
  server.On("POST", kExecute, [&](const httplib::Request&, httplib::Response& response) {
    slow.Wait();
    test::FakeHttps::Send(response, {200, kAnswer});
  });
  LogCapture log;
  PlexExecuteResult executed = Execute();
  slow.Release();
  EXPECT_EQ(server.RequestCount(), 1u);
  ASSERT_TRUE(executed.error.has_value());
  EXPECT_TRUE(executed.may_have_run);
  EXPECT_THAT(executed.error->text, StartsWith("CallPlexDataSource: sending request: HTTP request failed: "));
  EXPECT_THAT(executed.error->text, EndsWith("; the row may have reached Plex and was not sent again"));
}

TEST_F(ExecuteRetryTest, OtherRequestsKeepTheirRetries) {
  // The description is read again after a 502 and a dropped connection, as before.
  int requests = 0;
  server.On("GET", "/api/datasources/42", [&](const httplib::Request& request, httplib::Response& response) {
    ++requests;
    if (requests == 1) return test::FakeHttps::Send(response, {502});
    if (requests == 2) return test::FakeHttps::DropConnection(request);
    test::FakeHttps::Send(response, {200, R"({"id":42,"name":"Part Add"})"});
  });
  LogCapture log;
  Credentails credential;
  auto described = CallPlexMetaID(credential, 42);
  ASSERT_TRUE(described.ok()) << described.error_text();
  EXPECT_EQ(requests, 3);
}

}  // namespace
}  // namespace qv
