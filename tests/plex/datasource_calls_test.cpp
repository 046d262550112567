// The Plex data-source calls against the fake Plex service, every host setting pointing at it under a
// different name, so the Host header tells which one a request was sent to.
#include "plex/datasource_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plex/host_settings.h"
#include "plex/plex_fixture.h"

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::Reply;

Credentails DataSourceCredential(std::string colo = "", std::string user = "plexuser", std::string password = "s3cret") {
  Credentails credential;
  credential.Id = 7;
  credential.Name = "Plant";
  credential.ColoName = std::move(colo);
  credential.UserName = std::move(user);
  credential.Password = std::move(password);
  credential.ApiType = "Data Source";
  return credential;
}

class DataSourceCallsTest : public PlexClientTest {
 protected:
  void SetUp() override {
    PlexClientTest::SetUp();
    RouteDataSourceHostsToServer();
  }
};

TEST(DataSourceURLTest, ChoosesHostBySideAndColoName) {
  HostSettings saved = CurrentHostSettings();
  SetHostSettings({"prod.example", "test.example", ".colo.example", "test.colo.example", "", ""});
  struct Case {
    std::string colo;
    Environment environment;
    std::string want;
  };
  const Case cases[] = {
      {"", Environment::kProduction, "https://prod.example/api/datasources/42/execute?format=2"},
      {"", Environment::kTest, "https://test.example/api/datasources/42/execute?format=2"},
      {"acme", Environment::kProduction, "https://acme.colo.example/api/datasources/42/execute?format=2"},
      // A suffix without its leading dot gets one.
      {"acme", Environment::kTest, "https://acme.test.colo.example/api/datasources/42/execute?format=2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDataSourceURL(42, c.environment, DataSourceCredential(c.colo)), c.want) << c.colo << c.want;
  }
  EXPECT_EQ(GetMetaURL(9, DataSourceCredential()), "https://prod.example/api/datasources/9");
  EXPECT_EQ(GetMetaURL(9, DataSourceCredential("acme")), "https://acme.colo.example/api/datasources/9");
  SetHostSettings(saved);
}

TEST(HostSettingsTest, BuiltInSuffixesBeginWithADot) {
  HostSettings saved = CurrentHostSettings();
  SetHostSettings(BuiltInHostSettings());
  HostSettings built = CurrentHostSettings();
  EXPECT_EQ(built.PlexColoHostSuffix.front(), '.');
  EXPECT_EQ(built.PlexColoTestHostSuffix.front(), '.');
  EXPECT_FALSE(built.PlexDataSourceHost.empty());
  EXPECT_FALSE(built.connectProductionHost.empty());
  SetHostSettings(saved);
}

TEST_F(DataSourceCallsTest, EachCallGoesToItsHost) {
  const std::string port = ":" + std::to_string(server.port());
  server.OnReplies("GET", "/api/datasources/search", {{200, "[]"}});
  server.OnReplies("GET", "/api/datasources/42", {{200, R"({"id":42})"}});
  server.OnReplies("POST", "/api/datasources/42/execute", {{200, "{}"}});
  struct Case {
    std::string name;
    std::function<bool()> call;
    std::string want_host;
    std::string want_target;
  };
  const std::vector<Case> cases = {
      {"search", [] { return CallPlexMeta(DataSourceCredential()).ok(); }, "127.0.0.1" + port,
       "/api/datasources/search?name="},
      {"search colo", [] { return CallPlexMeta(DataSourceCredential("acme")).ok(); }, "acme.colo.localhost" + port,
       "/api/datasources/search?name="},
      {"description", [] { return CallPlexMetaID(DataSourceCredential(), 42).ok(); }, "127.0.0.1" + port,
       "/api/datasources/42"},
      {"description colo", [] { return CallPlexMetaID(DataSourceCredential("acme"), 42).ok(); },
       "acme.colo.localhost" + port, "/api/datasources/42"},
      {"production",
       [] { return !CallPlexDataSource(DataSourceCredential(), "{}", 42, Environment::kProduction).error; },
       "127.0.0.1" + port, "/api/datasources/42/execute?format=2"},
      {"test", [] { return !CallPlexDataSource(DataSourceCredential(), "{}", 42, Environment::kTest).error; },
       "localhost" + port, "/api/datasources/42/execute?format=2"},
      {"production colo",
       [] { return !CallPlexDataSource(DataSourceCredential("acme"), "{}", 42, Environment::kProduction).error; },
       "acme.colo.localhost" + port, "/api/datasources/42/execute?format=2"},
      {"test colo",
       [] { return !CallPlexDataSource(DataSourceCredential("acme"), "{}", 42, Environment::kTest).error; },
       "acme.test.colo.localhost" + port, "/api/datasources/42/execute?format=2"},
  };
  for (const Case& c : cases) {
    size_t before = server.RequestCount();
    EXPECT_TRUE(c.call()) << c.name;
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().Header("Host"), c.want_host) << c.name;
    EXPECT_EQ(seen.back().target, c.want_target) << c.name;
  }
}

TEST_F(DataSourceCallsTest, BasicAuthorizationFromUserNameAndPassword) {
  server.OnReplies("GET", "/api/datasources/search", {{200, "[]"}});
  const std::pair<Credentails, std::string> cases[] = {
      {DataSourceCredential("", "plexuser", "s3cret"), "Basic cGxleHVzZXI6czNjcmV0"},
      {DataSourceCredential("", "", ""), "Basic Og=="},  // a lone colon
      {DataSourceCredential("", "u", "p\xc3\xa4:x"), "Basic dTpww6Q6eA=="},  // UTF-8 bytes, colon kept
  };
  for (const auto& [credential, want] : cases) {
    ASSERT_TRUE(CallPlexMeta(credential).ok());
    EXPECT_EQ(server.Requests().back().Header("Authorization"), want);
  }
}

TEST_F(DataSourceCallsTest, ColoNameThatIsNotAHostLabelSendsNothing) {
  server.OnReplies("GET", "/api/datasources/search", {{200, "[]"}});
  const std::string bad_names[] = {"a b",   "evil.example/", "x@evil.example", "evil.example#", "-acme",
                                   "acme-", "a.b",           "acme:443",       std::string(64, 'a')};
  for (const std::string& colo : bad_names) {
    ErrorOr<std::vector<DataSource>> search = CallPlexMeta(DataSourceCredential(colo));
    EXPECT_THAT(search.error_text(), StartsWith("CallPlexMeta: creating request: invalid colo name ")) << colo;
    ErrorOr<std::optional<DataSource>> description = CallPlexMetaID(DataSourceCredential(colo), 1);
    EXPECT_THAT(description.error_text(), StartsWith("CallPlexMetaID: creating request: ")) << colo;
    PlexExecuteResult executed = CallPlexDataSource(DataSourceCredential(colo), "{}", 1, Environment::kTest);
    ASSERT_TRUE(executed.error.has_value()) << colo;
    EXPECT_THAT(executed.error->text, StartsWith("CallPlexDataSource: creating request: ")) << colo;
    EXPECT_FALSE(executed.answer.has_value());
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  // Letters of either case, digits and inner hyphens are fine.
  EXPECT_TRUE(CallPlexMeta(DataSourceCredential("Acme-2")).ok());
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(DataSourceCallsTest, SearchDecodesTheListInPlexOrder) {
  server.OnReplies("GET", "/api/datasources/search",
                   {{200, R"([{"id":12,"name":"Parts_Get","description":"Parts","unknown":true,
                               "inputs":[{"name":"Part_No","type":"string","required":true,"nullable":false}]},
                              {"ID":3,"Name":"Customers_Get"}])"}});
  ErrorOr<std::vector<DataSource>> found = CallPlexMeta(DataSourceCredential());
  ASSERT_TRUE(found.ok()) << found.error_text();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].DataSourceID, 12);
  EXPECT_EQ((*found)[0].DataSourceName, "Parts_Get");
  EXPECT_EQ((*found)[0].DataSourceDescription, "Parts");
  ASSERT_EQ((*found)[0].DataSourceInputFields.size(), 1u);
  EXPECT_EQ((*found)[0].DataSourceInputFields[0].FieldName, "Part_No");
  EXPECT_TRUE((*found)[0].DataSourceInputFields[0].FieldRequirement);
  EXPECT_EQ((*found)[1].DataSourceID, 3);  // key case matched loosely
  EXPECT_EQ((*found)[1].DataSourceName, "Customers_Get");
}

struct MetaCase {
  std::string name;
  std::vector<Reply> replies;
  std::string want_error;  // "" for success
  size_t want_requests;
};

class SearchFailureTest : public DataSourceCallsTest, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(SearchFailureTest, ReportsTheFailedStep) {
  const MetaCase& c = GetParam();
  server.OnReplies("GET", "/api/datasources/search", c.replies);
  ErrorOr<std::vector<DataSource>> found = CallPlexMeta(DataSourceCredential());
  if (c.want_error.empty()) {
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_TRUE(found->empty());
  } else {
    EXPECT_THAT(found.error_text(), StartsWith(c.want_error));
  }
  EXPECT_EQ(server.RequestCount(), c.want_requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFailureTest,
    ::testing::Values(MetaCase{"EmptyArray", {{200, "[]"}}, "", 1},
                      MetaCase{"Unauthorized", {{401, "[]"}}, "CallPlexMeta: unexpected status code: 401", 1},
                      MetaCase{"OtherSuccessIsUnexpected", {{201, "[]"}}, "CallPlexMeta: unexpected status code: 201", 1},
                      MetaCase{"NotAList", {{200, R"({"id":1})"}}, "CallPlexMeta: unmarshalling JSON: ", 1},
                      MetaCase{"NotJson", {{200, "<html>"}}, "CallPlexMeta: unmarshalling JSON: ", 1},
                      MetaCase{"WrongKindOfMember", {{200, R"([{"id":"twelve"}])"}},
                               "CallPlexMeta: unmarshalling JSON: ", 1},
                      MetaCase{"ServerErrors",
                               {500},
                               "CallPlexMeta: sending request: received 500 status after 4 retries",
                               4}),
    [](const auto& info) { return info.param.name; });

TEST_F(DataSourceCallsTest, DescriptionIsDecodedUnstored) {
  server.OnReplies("GET", "/api/datasources/42",
                   {{200, R"({"id":42,"name":"Parts_Add","stored_data_source_id":0,
                              "inputs":[{"name":"Part_No","type":"string","required":true,"nullable":false}],
                              "outputs":[{"name":"Part_Key","type":"int","required":false,"nullable":true}]})"}});
  ErrorOr<std::optional<DataSource>> found = CallPlexMetaID(DataSourceCredential(), 42);
  ASSERT_TRUE(found.ok()) << found.error_text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->DataSourceID, 42);
  EXPECT_EQ((*found)->DataSourceStoredID, 0);
  EXPECT_EQ((*found)->DataSourceInputFields.size(), 1u);
  ASSERT_EQ((*found)->DataSourceOutputFields.size(), 1u);
  EXPECT_TRUE((*found)->DataSourceOutputFields[0].FieldNullable);
}

TEST_F(DataSourceCallsTest, DescriptionFailuresNameTheirStep) {
  server.OnReplies("GET", "/api/datasources/404", {404});
  EXPECT_EQ(CallPlexMetaID(DataSourceCredential(), 404).error_text(), "CallPlexMetaID: unexpected status code: 404");
  server.On("GET", "/api/datasources/5", [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content_provider(50, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      return offset == 0 && sink.write("{\"id\":", 6);  // then the connection breaks
    });
  });
  EXPECT_THAT(CallPlexMetaID(DataSourceCredential(), 5).error_text(),
              StartsWith("CallPlexMetaID: reading response body: "));
  server.OnReplies("GET", "/api/datasources/6", {{200, "[1]"}});
  EXPECT_THAT(CallPlexMetaID(DataSourceCredential(), 6).error_text(),
              StartsWith("CallPlexMetaID: unmarshalling JSON: "));
}

TEST_F(DataSourceCallsTest, ExecuteSendsTheBodyByteForByteOnEveryAttempt) {
  // 429 is the one answer after which an execute goes again (Plex did not run it).
  server.OnReplies("POST", "/api/datasources/42/execute", {429, 429, {200, R"({"rows":[],"outputs":{"ResultCode":0}})"}});
  const std::string body = "{\"inputs\":{\"Part_No\":\"A\\\"1\",\"Qty\":3.50,\"Note\":\"\xc3\xa9t\xc3\xa9\"}}";
  PlexExecuteResult executed = CallPlexDataSource(DataSourceCredential(), body, 42, Environment::kProduction);
  ASSERT_FALSE(executed.error.has_value()) << executed.error->text;
  ASSERT_TRUE(executed.answer.has_value());
  EXPECT_EQ((*executed.answer)["outputs"]["ResultCode"], 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& one : seen) {
    EXPECT_EQ(one.body, body);
    EXPECT_EQ(one.Header("Content-Type"), "application/json");
    EXPECT_EQ(one.Header("Authorization"), "Basic cGxleHVzZXI6czNjcmV0");
  }
}

struct ExecuteCase {
  std::string name;
  Reply reply;
  std::optional<std::string> want_answer;  // dump of the answer, none when no answer
  std::string want_error;                  // exact, or a prefix when it ends with ": "
  std::string want_stdout_prefix;
};

class ExecuteOutcomeTest : public DataSourceCallsTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteOutcomeTest, KeepsPlexsAnswerBesideTheError) {
  const ExecuteCase& c = GetParam();
  server.OnReplies("POST", "/api/datasources/42/execute", {c.reply});
  ::testing::internal::CaptureStdout();
  PlexExecuteResult executed = CallPlexDataSource(DataSourceCredential(), "{}", 42, Environment::kTest);
  std::string printed = ::testing::internal::GetCapturedStdout();
  if (c.want_answer) {
    ASSERT_TRUE(executed.answer.has_value());
    EXPECT_EQ(executed.answer->dump(), *c.want_answer);
  } else {
    EXPECT_FALSE(executed.answer.has_value());
  }
  if (c.want_error.empty()) {
    EXPECT_FALSE(executed.error.has_value()) << executed.error->text;
  } else {
    ASSERT_TRUE(executed.error.has_value());
    if (c.want_error.ends_with(": ")) {
      EXPECT_THAT(executed.error->text, StartsWith(c.want_error));
    } else {
      EXPECT_EQ(executed.error->text, c.want_error);
    }
  }
  if (c.want_stdout_prefix.empty()) {
    EXPECT_EQ(printed, "");
  } else {
    EXPECT_THAT(printed, StartsWith(c.want_stdout_prefix));
    EXPECT_FALSE(printed.ends_with("\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteOutcomeTest,
    ::testing::Values(
        ExecuteCase{"SuccessKeysSorted", {200, R"({"z":1,"a":{"y":2,"b":3}})"}, R"({"a":{"b":3,"y":2},"z":1})", "", ""},
        // A key given twice keeps its last value, nested or not.
        ExecuteCase{"SuccessRepeatedKeys", {200, R"({"b":1,"a":{"k":1,"k":2},"b":2.5})"}, R"({"a":{"k":2},"b":2.5})",
                    "", ""},
        ExecuteCase{"SuccessNull", {200, "null"}, std::nullopt, "", ""},
        ExecuteCase{"SuccessArray", {200, "[1,2]"}, std::nullopt, "CallPlexDataSource: unmarshalling JSON: ", ""},
        ExecuteCase{"SuccessText", {200, "done", "text/plain"}, std::nullopt,
                    "CallPlexDataSource: unmarshalling JSON: ", ""},
        ExecuteCase{"RefusedWithErrorObject",
                    {400, R"({"errors":[{"message":"bad"}]})"},
                    R"({"errors":[{"message":"bad"}]})",
                    R"(CallPlexDataSource: unexpected status code: 400, body: {"errors":[{"message":"bad"}]})",
                    ""},
        ExecuteCase{"RefusedWithText",
                    {400, "Bad Request", "text/plain"},
                    std::nullopt,
                    "CallPlexDataSource: unexpected status code: 400, body: Bad Request",
                    "failed to unmarshal body: "},
        // Only 200 is success: another 2xx answer is an unexpected status like any refusal.
        ExecuteCase{"CreatedIsUnexpected", {201, R"({"rows":[]})"}, R"({"rows":[]})",
                    R"(CallPlexDataSource: unexpected status code: 201, body: {"rows":[]})", ""},
        ExecuteCase{"NoContentIsUnexpected", {204, ""}, std::nullopt,
                    "CallPlexDataSource: unexpected status code: 204, body: ", "failed to unmarshal body: "},
        ExecuteCase{"RefusedWithNull", {404, "null"}, std::nullopt,
                    "CallPlexDataSource: unexpected status code: 404, body: null", ""},
        // A 5xx may come after Plex ran the row: it is not sent again.
        ExecuteCase{"ServerErrors", {503}, std::nullopt,
                    "CallPlexDataSource: sending request: received 503 status after 1 retries; the row may have "
                    "reached Plex and was not sent again",
                    ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(DataSourceCallsTest, ExecuteToAnUnreachableHostFailsInTransport) {
  HostSettings hosts = CurrentHostSettings();
  test::FakeHttps* gone = new test::FakeHttps;
  hosts.PlexDataSourceTestHost = gone->Host();
  delete gone;  // its port now refuses connections
  SetHostSettings(hosts);
  PlexExecuteResult executed = CallPlexDataSource(DataSourceCredential(), "{}", 42, Environment::kTest);
  ASSERT_TRUE(executed.error.has_value());
  EXPECT_THAT(executed.error->text, StartsWith("CallPlexDataSource: sending request: HTTP request failed: Post \"https://"));
  EXPECT_EQ(Waits(), (std::vector<long long>{1, 2, 4}));
}

}  // namespace
}  // namespace qv
