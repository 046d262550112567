// Spreadsheet column letters and cell references.
//
// Column n (counting from 1) is written in bijective base 26: 1 is A, 26 is Z, 27 is AA, 53 is BA, 703 is
// AAA. A cell reference is the letters followed by the row number (A1, AB4).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The letters of column n; n must be at least 1 ("" otherwise).
std::string ColumnName(int64_t n);

// The reference of the cell in column n and row r, both counting from 1.
std::string CellReference(int64_t column, int64_t row);

// The largest column and row a worksheet can hold (XFD1048576).
inline constexpr int64_t kMaxColumns = 16384;
inline constexpr int64_t kMaxRows = 1048576;

struct CellPosition {
  int64_t column = 0;  // counting from 1
  int64_t row = 0;     // counting from 1; 0 when the reference names a column only
};

// Reads "AB12" (or "AB" when `row_optional`). Refuses anything past XFD1048576, lower-case letters, and
// stray characters.
std::optional<CellPosition> ParseCellReference(std::string_view reference, bool row_optional = false);

}  // namespace qv
