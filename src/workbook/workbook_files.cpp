#include "workbook/workbook_files.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/log.h"
#include "workbook/column_name.h"
#include "workbook/observing_rows_read.h"
#include "workbook/xlsx_reader.h"

namespace qv {
namespace {

constexpr std::string_view kSaveTemplateTitle = "Quelvorin Save Template";
constexpr std::string_view kOpenUploadTitle = "Quelvorin Open Upload File";

std::vector<FileFilter> ExcelFilters() { return {FileFilter{"Excel Files (*.xlsx)", "*.xlsx"}}; }

// The error step of a template cell, by its row.
std::string_view TemplateStep(size_t row_index) {
  switch (row_index) {
    case 0: return "CreateTemplateExcelFile: setting field name: ";
    case 1: return "CreateTemplateExcelFile: setting field type: ";
    case 2: return "CreateTemplateExcelFile: setting field requirement: ";
    default: return "CreateTemplateExcelFile: setting field nullable: ";
  }
}

std::string NormalisedCellText(const std::string& text) {
  if (text == "TRUE" || text == "True") return "true";
  if (text == "FALSE" || text == "False") return "false";
  return text;
}

// Makes the DataRow records of a sheet's rows under the column fields of its header.
class DataRowMaker {
 public:
  explicit DataRowMaker(std::vector<ColumnField> columns) : columns_(std::move(columns)) {
    // The first column field of each column, found once instead of once per cell.
    for (size_t k = 0; k < columns_.size(); ++k) {
      const size_t column = static_cast<size_t>(columns_[k].column);
      if (column >= first_field_.size()) first_field_.resize(column + 1, -1);
      if (first_field_[column] < 0) first_field_[column] = static_cast<int64_t>(k);
    }
    fields_per_row_ = static_cast<size_t>(
        std::count_if(first_field_.begin(), first_field_.end(), [](int64_t k) { return k >= 0; }));
  }

  // The record of the row at `index` of the sheet's rows (the header is 0) holding `cells`.
  DataRow Row(size_t index, const std::vector<std::string>& cells) const {
    DataRow row;
    row.RowID = static_cast<int64_t>(index);
    // Sized once: grown one field at a time, a row's list ended with room for half as many again, which for
    // 100,000 rows was over 100 MB held for nothing while the rows are answered.
    row.Inputs.reserve(fields_per_row_);
    const size_t usable = std::min(cells.size(), first_field_.size());
    for (size_t j = 0; j < usable; ++j) {
      if (first_field_[j] < 0) continue;
      DatasourceField field = columns_[static_cast<size_t>(first_field_[j])].field;
      field.ColumnNumber = 0;
      field.FieldValue = NormalisedCellText(cells[j]);
      row.Inputs.push_back(std::move(field));
    }
    return row;
  }

 private:
  std::vector<ColumnField> columns_;
  std::vector<int64_t> first_field_;  // by column: the first column field of each, -1 for none
  size_t fields_per_row_ = 0;
};

}  // namespace

ErrorOr<std::string> AskSavePath(Shell* shell, const std::string& title, const std::string& default_file_name) {
  if (!shell) return Error{"no window to show the dialog in"};
  DialogOptions options;
  options.title = title;
  options.default_file_name = default_file_name;
  options.filters = ExcelFilters();
  options.can_create_directories = true;
  return shell->SaveFileDialog(options);
}

void CloseLogging(xlsx::XlsxWriter& writer, std::string_view close_error_prefix) {
  Status closed = writer.Close();
  if (!closed.ok()) Log(std::string(close_error_prefix) + closed.error().text);
}

Status SaveTemplateWorkbook(Shell* shell, const std::vector<TemplateColumn>& columns,
                            const std::string& default_file_name, std::string* saved_path) {
  auto created = QV_TRY_VALUE(xlsx::XlsxWriter::Create(), "CreateTemplateExcelFile: setting sheet name: ");
  xlsx::XlsxWriter& writer = *created;
  ScopedWriterClose closer(writer, "Error closing Excel file: ");

  QV_TRY(writer.SetSheetName(kUploadSheetName), "CreateTemplateExcelFile: setting sheet name: ");
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string letters = ColumnName(static_cast<int64_t>(c) + 1);
    for (size_t r = 0; r < columns[c].size(); ++r) {
      QV_TRY(writer.SetText(letters + std::to_string(r + 1), columns[c][r]), TemplateStep(r));
    }
  }
  auto path = QV_TRY_VALUE(AskSavePath(shell, std::string(kSaveTemplateTitle), default_file_name),
                           "CreateTemplateExcelFile: saving file dialog: ");
  if (path.empty()) return Error{"CreateTemplateExcelFile: no file selected"};
  QV_TRY(writer.SaveAs(path), "CreateTemplateExcelFile: saving Excel file: ");
  Log("Template saved to: " + path);
  if (saved_path != nullptr) *saved_path = path;
  return Ok();
}

ErrorOr<std::vector<DataRow>> ReadUploadWorkbook(Shell* shell, ColumnMapper column_map, const void* context) {
  if (!shell) return Error{"ReadExcelFile: opening file dialog: no window to show the dialog in"};
  DialogOptions options;
  options.title = std::string(kOpenUploadTitle);
  options.filters = ExcelFilters();
  options.can_create_directories = true;
  const std::string path = shell->OpenFileDialog(options);
  if (path.empty()) return Error{"ReadExcelFile: no file selected"};

  auto opened = QV_TRY_VALUE(xlsx::XlsxReader::Open(path), "ReadExcelFile: opening Excel file: ");
  xlsx::XlsxReader& reader = *opened;
  // Each row becomes a DataRow as it is read: the sheet's texts are never all held beside the rows.
  std::optional<DataRowMaker> maker;  // from the header row
  std::vector<DataRow> result;
  RowsReadObserver* observer = CurrentRowsReadObserver();
  size_t handed_on = 0;
  Status read = reader.ReadEachRow(kUploadSheetName, [&](size_t index, std::vector<std::string>& cells) -> Status {
    if (index == 0) {
      maker.emplace(column_map(cells, context));
      return Ok();
    }
    result.push_back(maker->Row(index, cells));
    // A part goes once a row after it is read, so a read of one part's rows or fewer hands none on.
    if (observer != nullptr && result.size() - handed_on > kRowsReadPart) {
      observer->RowsRead(std::span<const DataRow>(result).subspan(handed_on, kRowsReadPart));
      handed_on += kRowsReadPart;
    }
    return Ok();
  });
  Status closed = reader.Close();
  if (!closed.ok()) Log("Error closing Excel file: " + closed.error().text);
  QV_TRY(read, "ReadExcelFile: getting rows: ");
  if (handed_on > 0 && handed_on < result.size()) {
    observer->RowsRead(std::span<const DataRow>(result).subspan(handed_on));
  }
  Log("Successfully read " + std::to_string(result.size()) + " data rows from: " + path);
  return result;
}

}  // namespace qv
