#include "workbook/result_workbook.h"

#include "format/json_text.h"
#include "platform/log.h"
#include "workbook/workbook_files.h"

namespace qv {
namespace {

constexpr std::string_view kResultSheetName = "Quelvorin Result Download";

Status WriteValue(xlsx::XlsxWriter& writer, int64_t row, int64_t column, const Json* value) {
  if (!value || value->is_null()) return writer.SetTextAt(row, column, "");
  switch (value->type()) {
    case Json::value_t::string: return writer.SetTextAt(row, column, value->get_ref<const std::string&>());
    case Json::value_t::boolean: return writer.SetBoolAt(row, column, value->get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return writer.SetNumberAt(row, column, value->get<double>());
    default: return writer.SetTextAt(row, column, ValueText(*value));
  }
}

}  // namespace

Status FillResultSheet(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers,
                       const std::vector<Json>& rows) {
  QV_TRY(writer.SetSheetName(kResultSheetName), "GenerateResultExcelFile: setting sheet name: ");
  for (size_t c = 0; c < headers.size(); ++c) {
    QV_TRY(writer.SetTextAt(0, static_cast<int64_t>(c), headers[c]), "GenerateResultExcelFile: setting header value: ");
  }
  if (headers.empty()) return Ok();
  for (size_t k = 0; k < rows.size(); ++k) {
    const Json& object = rows[k];
    for (size_t c = 0; c < headers.size(); ++c) {
      const Json* value = nullptr;
      if (object.is_object()) {
        auto found = object.find(headers[c]);
        if (found != object.end()) value = &*found;
      }
      QV_TRY(WriteValue(writer, static_cast<int64_t>(k) + 1, static_cast<int64_t>(c), value),
             "GenerateResultExcelFile: setting cell value: ");
    }
  }
  return Ok();
}

Status GenerateResultWorkbook(Shell* shell, const std::vector<std::string>& headers, const std::vector<Json>& rows) {
  auto created = xlsx::XlsxWriter::Create(xlsx::XlsxWriter::Mode::kConstantMemory);
  if (!created.ok()) return created.error().Wrap("GenerateResultExcelFile: setting sheet name: ");
  xlsx::XlsxWriter& writer = **created;
  ScopedWriterClose closer(writer, "Error closing result Excel file: ");

  QV_TRY(FillResultSheet(writer, headers, rows));
  auto path = AskSavePath(shell, "Quelvorin Save Template", "Quelvorin Result.xlsx");
  if (!path.ok()) return path.error().Wrap("GenerateResultExcelFile: saving file dialog: ");
  if (path->empty()) return Error{"GenerateResultExcelFile: no file selected"};
  QV_TRY(writer.SaveAs(*path), "GenerateResultExcelFile: saving Excel file: ");
  Log("Result file saved to: " + *path);
  return Ok();
}

}  // namespace qv
