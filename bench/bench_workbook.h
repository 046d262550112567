// The upload workbook the benchmarks read: `rows` data rows under a header of Field_0, Field_1, ... on the
// sheet "Upload Template", with texts, integers, decimals, dates and booleans in turn, shared strings and
// styles as spreadsheet programs write them. With `formula_text` > 0 the integer columns hold formulas of
// about that many characters with the same cached values: the sheet's XML grows, the rows read stay the same.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <string>

namespace qv::bench {

inline std::string WriteUploadWorkbook(const char* file_name, int rows, int columns, size_t formula_text = 0) {
  const std::string p = (std::filesystem::temp_directory_path() / file_name).string();
  lxw_workbook* wb = workbook_new(p.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Upload Template");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "m/d/yyyy");
  lxw_format* money = workbook_add_format(wb);
  format_set_num_format(money, "#,##0.00");
  std::string formula = "=0";
  while (formula.size() < formula_text) formula += "+0";
  for (int c = 0; c < columns; ++c) worksheet_write_string(ws, 0, c, ("Field_" + std::to_string(c)).c_str(), nullptr);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      switch (c % 5) {
        case 0: worksheet_write_string(ws, r, c, ("PART-" + std::to_string(r * 7 + c)).c_str(), nullptr); break;
        case 1:
          if (formula_text > 0) worksheet_write_formula_num(ws, r, c, formula.c_str(), nullptr, r * 3 + c);
          else worksheet_write_number(ws, r, c, r * 3 + c, nullptr);
          break;
        case 2: worksheet_write_number(ws, r, c, r * 1.37 + c / 8.0, c % 2 ? money : nullptr); break;
        case 3: worksheet_write_number(ws, r, c, 40000 + r % 3000, date); break;
        default: worksheet_write_boolean(ws, r, c, (r + c) % 2, nullptr); break;
      }
    }
  }
  workbook_close(wb);
  return p;
}

}  // namespace qv::bench
