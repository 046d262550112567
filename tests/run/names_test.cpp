// Picking a thing by the name the window shows: ASCII case aside, or by its identifier; a miss or a tie
// is refused with the candidates.
#include <gtest/gtest.h>

#include "run/names.h"

namespace qv::run {
namespace {

// The first two names differ only in case, which makes the tie, and the last starts with a letter
// outside ASCII.
const std::vector<Candidate> kSources = {{"Part Add", "31"}, {"PART ADD", "32"}, {"Part Update", "41"},
                                         {"Überblick", "51"}};

TEST(PickByNameTest, ByNameOrIdentifier) {
  struct Case {
    std::string wanted;
    std::size_t index;
  };
  // The result is a position in the list, not the identifier. "31" gives 0 and "32" gives 1, so an
  // identifier still reaches sources whose names tie.
  for (const Case& c : std::vector<Case>{{"part update", 2}, {"PART UPDATE", 2}, {"31", 0}, {"32", 1}, {"Überblick", 3}}) {
    auto picked = PickByName(kSources, c.wanted, "data source");
    ASSERT_TRUE(picked.ok()) << c.wanted << ": " << picked.error().text;
    EXPECT_EQ(*picked, c.index) << c.wanted;
  }
}

// Candidates are named in list order with their identifiers. Case is folded for ASCII letters
// only, so "ü" doesn't match "Ü".
TEST(PickByNameTest, RefusesTiesMissesAndOtherCaseOutsideAscii) {
  EXPECT_EQ(PickByName(kSources, "part add", "data source").error().text,
            "more than one data source \"part add\": \"Part Add\" (31), \"PART ADD\" (32)");
  EXPECT_EQ(PickByName(kSources, "überblick", "data source").error().text,
            "no data source \"überblick\"; there are \"Part Add\" (31), \"PART ADD\" (32), \"Part Update\" (41), "
            "\"Überblick\" (51)");
  EXPECT_EQ(PickByName({}, "Plant", "credential").error().text, "no credential \"Plant\"; there is none at all");
}

TEST(PickByNameTest, ListsAtMostThirtyCandidates) {
  std::vector<Candidate> many;
  // S0 to S34 make 35 names: the first thirty end at S29 and the other 5 are only counted. An
  // empty identifier leaves out the parentheses.
  for (int i = 0; i < 35; ++i) many.push_back({"S" + std::to_string(i), ""});
  std::string error = PickByName(many, "T", "routine").error().text;
  EXPECT_NE(error.find("\"S29\" and 5 more"), std::string::npos) << error;
  EXPECT_EQ(error.find("\"S30\""), std::string::npos) << error;
}

}  // namespace
}  // namespace qv::run
