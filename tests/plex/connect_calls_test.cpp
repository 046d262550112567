// The four Plex Connect calls against a loopback HTTPS fake service: statuses, hosts, headers, bodies
// and error texts.
#include "plex/connect_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "support/fake_https.h"

namespace qv {
namespace {

using test::FakeHttps;
using test::Reply;

constexpr char kStandardObjects[] = "/platform/custom-fields/v1/standard-objects";
constexpr char kFieldDefinitions[] = "/platform/custom-fields/v1/field-definitions";
constexpr char kSearch[] = "/platform/custom-fields/v1/field-values/search";
constexpr char kSave[] = "/platform/custom-fields/v1/field-values/save";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class ConnectCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetExtraCaFile(FakeHttps::CaFile()).ok());
    SetRetrySleeper([this](std::chrono::seconds wait) { waits_.push_back(wait); });
    HostSettings hosts = CurrentHostSettings();
    hosts.connectProductionHost = production_.Host();
    hosts.connectTestHost = test_.Host();
    SetHostSettings(hosts);
    credential_.Id = 1;
    credential_.ApiKey = "key-123";
  }
  void TearDown() override { SetRetrySleeper({}); }

  FakeHttps& Server(Environment environment) { return environment == Environment::kProduction ? production_ : test_; }

  FakeHttps production_;
  FakeHttps test_;
  Credentails credential_;
  std::vector<std::chrono::seconds> waits_;
};

TEST_F(ConnectCalls, StandardObjectsDecodeRegardlessOfLetterCaseFromTheChosenHost) {
  for (Environment environment : {Environment::kProduction, Environment::kTest}) {
    SCOPED_TRACE(static_cast<int>(environment));
    Server(environment).OnReplies("GET", kStandardObjects, {{200, R"([{"standardObjectName": "part",
        "StandardObjectLabel": "Part", "tableName": "part_t", "recordIdentifiers": {"keyCount": 2, "keys": [
        {"identityName": "PartNo", "identityType": "VARCHAR"}, {"IdentityName": "PlantId", "IdentityType": "INT"}]}}])"}});
    auto objects = FetchStandardObjects(credential_, environment);
    ASSERT_TRUE(objects.ok()) << objects.error_text();
    ASSERT_EQ(objects->size(), 1u);
    const StandardObject& part = objects->front();
    EXPECT_EQ(part.StandardObjectName, "part");
    EXPECT_EQ(part.StandardObjectLabel, "Part");
    ASSERT_EQ(part.RecordIdentifiers.Keys.size(), 2u);
    EXPECT_EQ(part.RecordIdentifiers.Keys[0].IdentityName, "PartNo");
    EXPECT_EQ(part.RecordIdentifiers.Keys[0].IdentityType, "VARCHAR");
    EXPECT_EQ(part.RecordIdentifiers.Keys[1].IdentityType, "INT");

    auto seen = Server(environment).Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, kStandardObjects);
    EXPECT_EQ(seen[0].Header("X-Plex-Connect-Api-Key"), "key-123");
  }
  EXPECT_EQ(production_.RequestCount(), 1u);
  EXPECT_EQ(test_.RequestCount(), 1u);
}

// Outcomes of the two GET calls by status; both read lists and fail on every status but 200.
TEST_F(ConnectCalls, GetCallsOutcomesByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error_prefix;  // "" : succeeds
    size_t listed;
  };
  const std::vector<Case> cases = {
      {200, "[]", "", 0},
      {200, R"([{"fieldName": "Colour"}, {"fieldName": "Weight"}])", "", 2},
      {200, "not json", "decoding response: invalid JSON", 0},
      {200, R"({"fieldName": "Colour"})", "decoding response: ", 0},
      {400, "[]", "received non-200 response code: 400", 0},
      {401, "unauthorized", "received non-200 response code: 401", 0},
      {404, "[]", "received non-200 response code: 404", 0},
      {500, "[]", "making request: received 500 status after", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    production_.OnReplies("GET", kStandardObjects, {{c.status, c.body}});
    production_.OnReplies("GET", kFieldDefinitions, {{c.status, c.body}});
    auto objects = FetchStandardObjects(credential_, Environment::kProduction);
    auto definitions = FetchFieldDefinitions(credential_, "part", Environment::kProduction);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(objects.ok()) << objects.error_text();
      ASSERT_TRUE(definitions.ok()) << definitions.error_text();
      EXPECT_EQ(objects->size(), c.listed);
      EXPECT_EQ(definitions->size(), c.listed);
    } else {
      ASSERT_FALSE(objects.ok());
      ASSERT_FALSE(definitions.ok());
      EXPECT_PRED2(StartsWith, objects.error().text, "FetchStandardObjects: " + c.error_prefix);
      EXPECT_PRED2(StartsWith, definitions.error().text, "FetchFieldDefinitions: " + c.error_prefix);
    }
  }
  // Each 500 was tried four times (three retries) by each call.
  EXPECT_EQ(waits_.size(), 6u);
}

TEST_F(ConnectCalls, OnlyA401Or403IsARefusedKey) {
  const std::vector<std::pair<int, bool>> cases = {{401, true}, {403, true}, {400, false}, {404, false}, {500, false}};
  for (const auto& [status, refused] : cases) {
    SCOPED_TRACE(status);
    production_.OnReplies("GET", kFieldDefinitions, {{status, "{}"}});
    auto definitions = FetchFieldDefinitions(credential_, "part", Environment::kProduction);
    ASSERT_FALSE(definitions.ok());
    EXPECT_EQ(IsRefusedKey(definitions.error()), refused) << definitions.error().text;
  }
  EXPECT_FALSE(IsRefusedKey(Error{"FetchFieldDefinitions: received non-200 response code: 4010"}));
}

TEST_F(ConnectCalls, FieldDefinitionsAlwaysComeFromProductionWithTheNameEscaped) {
  production_.OnReplies("GET", kFieldDefinitions,
                        {{200, R"([{"standardObjectName": "a", "fieldTypeName": "String", "fieldName": "Colour",
                            "Constraints": {"Unique": true, "required": true, "allowedValues": ["R", "G"],
                            "maximumLength": 10}}])"}});
  for (Environment environment : {Environment::kTest, Environment::kProduction}) {
    auto definitions = FetchFieldDefinitions(credential_, "A&B c/é=1#x", environment);
    ASSERT_TRUE(definitions.ok()) << definitions.error_text();
    ASSERT_EQ(definitions->size(), 1u);
    EXPECT_EQ(definitions->front().FieldName, "Colour");
    EXPECT_TRUE(definitions->front().Constraints.Unique);
    EXPECT_TRUE(definitions->front().Constraints.Required);
    EXPECT_EQ(definitions->front().Constraints.MaximumLength, 10);
  }
  EXPECT_EQ(test_.RequestCount(), 0u);
  auto seen = production_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target,
            std::string(kFieldDefinitions) + "?standardObjectName=A%26B%20c%2F%C3%A9%3D1%23x");
}

TEST_F(ConnectCalls, SearchOutcomesByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" : succeeds; else the error's prefix
    size_t found;
  };
  const std::string envelope = R"([{"code": "BAD", "message": "bad keys", "errors": []}])";
  const std::vector<Case> cases = {
      {200, "[]", "", 0},
      {200, R"([{"recordIdentifiers": {"PartNo": "A"}}, {"recordIdentifiers": {"PartNo": "B"}}])", "", 2},
      {200, "{", "GetStandardObject: decoding response: ", 0},
      {400, envelope, "GetStandardObject: received non-200 response code: 400", 0},
      {400, "<html>", "GetStandardObject: decoding response: ", 0},
      {401, "{}", "", 0},
      {403, "nothing to decode", "", 0},
      {404, envelope, "", 0},
      {500, "[]", "GetStandardObject: making request: received 500 status after", 0},
  };
  const std::string body = R"({"standardObjectName": "Part","recordIdentifiers": [{"PartNo": "A"}]})";
  for (Environment environment : {Environment::kProduction, Environment::kTest}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(environment)) + " " + std::to_string(c.status) + " " + c.body);
      Server(environment).OnReplies("POST", kSearch, {{c.status, c.body}});
      auto found = GetStandardObject(credential_, environment, body);
      if (c.error.empty()) {
        ASSERT_TRUE(found.ok()) << found.error_text();
        EXPECT_EQ(found->size(), c.found);
      } else {
        ASSERT_FALSE(found.ok());
        EXPECT_PRED2(StartsWith, found.error().text, c.error);
      }
      if (c.error == "GetStandardObject: received non-200 response code: 400") {
        EXPECT_EQ(found.error().text, c.error);  // the whole text, nothing of the envelope added
      }
    }
    auto seen = Server(environment).Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().body, body);
    EXPECT_EQ(seen.back().Header("Content-Type"), "application/json");
    EXPECT_EQ(seen.back().Header("X-Plex-Connect-Api-Key"), "key-123");
  }
}

TEST_F(ConnectCalls, SearchKeepsReplyOrderAndHoldsNumbersAsDoubles) {
  production_.OnReplies("POST", kSearch, {{200, R"([{"StandardObjectName": "part",
      "RECORDIDENTIFIERS": {"Zeta": 417, "Alpha": "A"},
      "customFields": {"Weight": 1500000, "Supplier": {"recordIdentifiers": {"code": "X", "id": 3}}}}])"}});
  auto found = GetStandardObject(credential_, Environment::kProduction, "{}");
  ASSERT_TRUE(found.ok()) << found.error_text();
  ASSERT_EQ(found->size(), 1u);
  const CustomFieldsGet& record = found->front();
  EXPECT_EQ(record.StandardObjectName, "part");
  ASSERT_EQ(record.RecordIdentifiers.size(), 2u);
  EXPECT_EQ(record.RecordIdentifiers.begin().key(), "Zeta");
  EXPECT_TRUE(record.RecordIdentifiers["Zeta"].is_number_float());
  EXPECT_TRUE(record.CustomFields["Weight"].is_number_float());
  EXPECT_EQ(record.CustomFields["Supplier"]["recordIdentifiers"].begin().key(), "code");
}

TEST_F(ConnectCalls, SaveOutcomesByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" : no error
    std::string reply;  // the returned object as JSON text, "" : none
  };
  const std::vector<Case> cases = {
      {200, "null", "", ""},
      {200, "anything at all", "", ""},
      {400, R"({"message": "bad", "code": "E1", "errors": [{"code": "X"}]})", "",
       R"({"code":"E1","errors":[{"code":"X"}],"message":"bad"})"},
      {409, R"({"z": 1, "a": {"y": 2, "b": 3}})", "", R"({"a":{"b":3,"y":2},"z":1})"},
      {400, " ", "PostStandardObjects: decoding response: ", ""},
      {400, R"(["not", "an", "object"])", "PostStandardObjects: decoding response: expected object, got array", ""},
      {500, "{}", "PostStandardObjects: making request: received 500 status after", ""},
  };
  const std::string body = R"([{"standardObjectName": "part","recordIdentifiers": {},"customFields": {}}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    test_.OnReplies("POST", kSave, {{c.status, c.body}});
    auto saved = PostStandardObjects(credential_, Environment::kTest, body);
    if (!c.error.empty()) {
      ASSERT_FALSE(saved.ok());
      EXPECT_PRED2(StartsWith, saved.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(saved.ok()) << saved.error_text();
    if (c.reply.empty()) {
      EXPECT_FALSE(saved->has_value());
    } else {
      ASSERT_TRUE(saved->has_value());
      EXPECT_EQ((*saved)->dump(), c.reply);
    }
  }
  EXPECT_EQ(production_.RequestCount(), 0u);
  EXPECT_EQ(test_.Requests().front().body, body);
}

TEST_F(ConnectCalls, TransportFailuresAndUnsafeKeys) {
  HostSettings hosts = CurrentHostSettings();
  {
    FakeHttps gone;
    hosts.connectTestHost = gone.Host();
  }  // nothing listens there any more
  SetHostSettings(hosts);
  auto saved = PostStandardObjects(credential_, Environment::kTest, "[]");
  ASSERT_FALSE(saved.ok());
  EXPECT_PRED2(StartsWith, saved.error().text, "PostStandardObjects: making request: HTTP request failed: ");

  Credentails injected = credential_;
  injected.ApiKey = "key\r\nX-Other: 1";
  auto objects = FetchStandardObjects(injected, Environment::kProduction);
  ASSERT_FALSE(objects.ok());
  EXPECT_PRED2(StartsWith, objects.error().text, "FetchStandardObjects: creating request: ");
  EXPECT_EQ(production_.RequestCount(), 0u);
}

}  // namespace
}  // namespace qv
