/*
 * Checks the conversion between column numbers and letters in both directions, and the limits of
 * the references the parser accepts, whose last cell is XFD1048576.
 */
#include "workbook/column_name.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ColumnName, BijectiveBase26) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}};
  for (const auto& [n, letters] : cases) {
    EXPECT_EQ(ColumnName(n), letters) << n;
    // Zero has no letters, so only the number-to-letters direction covers it.
    if (n > 0) {
      auto parsed = ParseCellReference(letters + "7");
      ASSERT_TRUE(parsed.has_value()) << letters;
      EXPECT_EQ(parsed->column, n);
      EXPECT_EQ(parsed->row, 7);
    }
  }
  EXPECT_EQ(CellReference(28, 4), "AB4");
}

TEST(ColumnName, RefusesReferencesOutsideTheSheet) {
  // XFE is column 16385 and A1048577 a row too far: each is one past its limit.
  for (const char* bad : {"XFE1", "A1048577", "A0", "a1", "1A", "A1B", "", "AAAAAAAAAAAAAAAAAAAA1", "A01"}) {
    EXPECT_FALSE(ParseCellReference(bad).has_value()) << bad;
  }
  EXPECT_TRUE(ParseCellReference("XFD1048576").has_value());
  // With true as the second argument, a reference may leave out its row.
  EXPECT_TRUE(ParseCellReference("C", true).has_value());
}

}  // namespace
}  // namespace qv
