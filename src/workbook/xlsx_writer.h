// XlsxWriter: builds a one-sheet XLSX workbook in memory (or, in constant-memory mode, in a temporary
// file row by row) and saves it to a path chosen afterwards.
//
// Saving writes a temporary file beside the destination and renames it over the destination, so a failed
// save leaves no file and never a half-written one, and an existing file is replaced only by a complete
// workbook. Paths longer than 207 characters or without one of the workbook extensions (.xlsx, .xlsm,
// .xltx, .xltm, .xlam, letter case aside) are refused. Not thread-safe; one writer per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_or.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace qv::xlsx {

// The save-path rules above; the error says which one failed.
Status CheckWorkbookPath(std::string_view path);

class XlsxWriter {
 public:
  // Constant memory: rows must then be written top to bottom (cells of one row in any order).
  enum class Mode { kInMemory, kConstantMemory };

  static ErrorOr<std::unique_ptr<XlsxWriter>> Create(Mode mode = Mode::kInMemory);
  ~XlsxWriter();
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // The new workbook's first sheet is "Sheet1" until renamed; cells can be set only after it exists.
  Status SetSheetName(std::string_view name);

  // By reference ("AB4").
  Status SetText(std::string_view reference, std::string_view text);
  Status SetNumber(std::string_view reference, double value);
  Status SetBool(std::string_view reference, bool value);
  // By position, both counting from 0.
  Status SetTextAt(int64_t row, int64_t column, std::string_view text);
  Status SetNumberAt(int64_t row, int64_t column, double value);
  Status SetBoolAt(int64_t row, int64_t column, bool value);

  // Writes the workbook to `path` (replacing a file there). After a successful save only Close() is left.
  Status SaveAs(const std::string& path);

  // Releases the workbook without writing anything if it was not saved.
  Status Close();

 private:
  XlsxWriter() = default;
  lxw_worksheet* Sheet();

  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::string scratch_path_;  // where libxlsxwriter would write if closed unsaved
  std::string name_ = "Sheet1";
  bool saved_ = false;
};

}  // namespace qv::xlsx
