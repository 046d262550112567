// The rule each kind of run is counted by, and answers whose members are present but empty.
#include "journal/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/journal_records.h"

namespace qv {
namespace {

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
    EXPECT_EQ(RuleOfRun(c.kind, c.standard_object, c.environment), c.rule)
        << c.kind << " '" << c.standard_object << "' "
        << (c.environment == Environment::kProduction ? "production" : "test");
  }
}

TEST(RowSucceeded, ErrorsNullBesideResultCodeOneIsASuccessUnderEitherRule) {
  const Json answer = Json::parse(R"({"outputs":{"ResultCode":1},"errors":null})");
  EXPECT_TRUE(RowSucceeded(OutcomeRule::kTest, true, answer));
  EXPECT_TRUE(RowSucceeded(OutcomeRule::kProduction, true, answer));
  // Under Production the null list must not be read as text either: nothing else here says "success".
  const Json refused = Json::parse(R"({"outputs":{"ResultCode":0},"errors":null})");
  EXPECT_FALSE(RowSucceeded(OutcomeRule::kTest, true, refused));
  EXPECT_FALSE(RowSucceeded(OutcomeRule::kProduction, true, refused));
}

}  // namespace
}  // namespace qv
