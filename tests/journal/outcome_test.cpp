// The rule each kind of run is counted by, the rows each rule counts as succeeded, and answers whose
// members are present but empty.
#include "journal/outcome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "records/journal_records_json.h"

namespace qv {
namespace {

// A non-empty standard object is what moves a test send from the test rule to the custom-fields
// rule, as the two rows for that kind show. For custom fields the environment makes no difference.
TEST(RuleOfRun, OnlyADataSourceRunToProductionIsCountedByTheProductionRule) {
  struct Case {
    std::string_view kind;
    const char* standard_object;
    Environment environment;
    OutcomeRule rule;
  };
  const std::vector<Case> cases = {
      {kRunKindDataSource, "", Environment::kProduction, OutcomeRule::kProduction},
      {kRunKindDataSource, "", Environment::kTest, OutcomeRule::kTest},
      // Routine steps answer in their own ways: the lenient rule in both environments.
      {kRunKindRoutine, "", Environment::kProduction, OutcomeRule::kTest},
      {kRunKindRoutine, "", Environment::kTest, OutcomeRule::kTest},
      {kRunKindTestSend, "", Environment::kTest, OutcomeRule::kTest},
      {kRunKindCustomFields, "gadget", Environment::kProduction, OutcomeRule::kCustomFields},
      {kRunKindCustomFields, "gadget", Environment::kTest, OutcomeRule::kCustomFields},
      {kRunKindTestSend, "gadget", Environment::kTest, OutcomeRule::kCustomFields},
  };
  for (const Case& c : cases) {
    // The failing row is named by all three inputs, since no single one of them identifies it in
    // the table.
    EXPECT_EQ(RuleOfRun(c.kind, c.standard_object, c.environment), c.rule)
        << c.kind << " '" << c.standard_object << "' "
        << (c.environment == Environment::kProduction ? "production" : "test");
  }
}

TEST(RowSucceeded, ErrorsNullBesideResultCodeOneIsASuccessUnderEitherRule) {
  // Null here stands for an empty error list, so the code of 1 decides. A list that holds
  // something would turn the same code into a failure.
  const Json answer = Json::parse(R"({"outputs":{"ResultCode":1},"errors":null})");
  EXPECT_TRUE(RowSucceeded(OutcomeRule::kTest, true, answer));
  EXPECT_TRUE(RowSucceeded(OutcomeRule::kProduction, true, answer));
  // Under Production the null list must not be read as text either: nothing else here says "success".
  const Json refused = Json::parse(R"({"outputs":{"ResultCode":0},"errors":null})");
  // The lenient rule can also accept a code of 0 when the message says success. This answer has no
  // message, so both rules must refuse it.
  EXPECT_FALSE(RowSucceeded(OutcomeRule::kTest, true, refused));
  EXPECT_FALSE(RowSucceeded(OutcomeRule::kProduction, true, refused));
}

TEST(RunOpeningJson, TheEnvironmentTravelsAsTheProductionFlagBothWays) {
  struct Case {
    const char* production;  // as the page sends it
    Environment environment;
    const char* written;     // as it is written back
  };
  // The null row does not come back as it went in: it decodes to the test environment and is then
  // written as false. Only an explicit true gives production.
  const std::vector<Case> cases = {{"true", Environment::kProduction, "true"},
                                   {"false", Environment::kTest, "false"},
                                   {"null", Environment::kTest, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.production);
    RunOpening opening;
    // The flag is spliced in without quotes, so the decoder meets a JSON true, false or null and
    // not a string. A failed decode ends the test here, before the checks below read an opening
    // that was never filled.
    ASSERT_TRUE(DecodeValue(Json::parse(std::string(R"({"kind":"data source","production":)") + c.production + "}"),
                            opening)
                    .ok());
    EXPECT_EQ(opening.Environment, c.environment);
    // There is no space after the colon, so both encoders must write compact JSON for the search
    // to find this text.
    const std::string expected = std::string("\"production\":") + c.written;
    // The record has two ways out, through a Json value and straight to text. Both are checked so
    // that they agree on the flag.
    EXPECT_NE(EncodeValue(opening).dump().find(expected), std::string::npos);
    EXPECT_NE(ToJsonText(opening).str().find(expected), std::string::npos);
    // The decoded environment goes on into the choice of rule, which ties the two steps together:
    // a null flag ends in the test rule, never in the stricter one.
    EXPECT_EQ(RuleOfRun(kRunKindDataSource, "", opening.Environment),
              c.environment == Environment::kProduction ? OutcomeRule::kProduction : OutcomeRule::kTest);
  }
}

// The upload page reads the same table in its own tests, so the journal's count and the page's cannot drift.
TEST(OutcomeRule, CountsTheSharedCasesAsTheUploadPageDoes) {
  std::ifstream file(std::string(QV_FIXTURES_DIR) + "/outcome/row_outcome_cases.json");
  // Stops before the parse, which would otherwise throw on a stream that did not open and hide
  // this message.
  ASSERT_TRUE(file) << "the shared table of outcome cases is missing";
  const Json table = Json::parse(file);
  // With no cases the loop below would pass without checking anything.
  ASSERT_FALSE(table.at("cases").empty());
  for (const Json& c : table.at("cases")) {
    SCOPED_TRACE(c.at("what").get<std::string>());
    // One sent flag and one answer serve both rules, while each rule has its own expected result
    // in the table. A case that lacks a member makes at() throw, which fails the test.
    const bool sent = c.at("sent").get<bool>();
    EXPECT_EQ(RowSucceeded(OutcomeRule::kTest, sent, c.at("answer")), c.at("test").get<bool>());
    EXPECT_EQ(RowSucceeded(OutcomeRule::kProduction, sent, c.at("answer")), c.at("production").get<bool>());
  }
}

TEST(OutcomeRule, CountsAsThePagesDo) {
  struct Case {
    OutcomeRule rule;
    bool sent;
    const char* answer;
    bool success;
  };
  // A code of 0 with the message "SUCCESS" counts under the test rule, whatever the letter case,
  // but not under production. The code may be a number or text, and " 1 " still reads as 1. A
  // non-empty error list outweighs a code of 1, and a row that was not sent fails even with a good
  // answer. Custom fields work the other way round: null is the success, and an object with a code
  // is a failure.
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
