/*
 * Converts between column numbers and letters, and parses cell references under the worksheet
 * limits.
 */
#include "workbook/column_name.h"

namespace qv {

std::string ColumnName(int64_t n) {
  std::string letters;
  while (n > 0) {
    // Subtracting 1 first makes up for the missing zero digit: 26 gives q = 0 and 'Z' (26 + 64 =
    // 90), while 27 gives q = 1 and 'A', then a second 'A'.
    const int64_t q = (n - 1) / 26;
    letters.insert(letters.begin(), static_cast<char>(n - 26 * q + 64));
    n = q;
  }
  return letters;
}

std::string CellReference(int64_t column, int64_t row) { return ColumnName(column) + std::to_string(row); }

std::optional<CellPosition> ParseCellReference(std::string_view reference, bool row_optional) {
  CellPosition position;
  size_t i = 0;
  while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
    position.column = position.column * 26 + (reference[i] - 'A' + 1);
    // Checking after every letter keeps long input from overflowing the total.
    if (position.column > kMaxColumns) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  if (i == reference.size()) {
    if (!row_optional) return std::nullopt;
    return position;
  }
  // Rows start at 1 and carry no leading zeros, so "A0" and "A01" are both refused.
  if (reference[i] == '0') return std::nullopt;
  for (; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c < '0' || c > '9') return std::nullopt;
    position.row = position.row * 10 + (c - '0');
    if (position.row > kMaxRows) return std::nullopt;
  }
  return position;
}

}  // namespace qv
