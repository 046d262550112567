// The result workbook: the outcome rows of a load laid out under the given headers on one sheet,
// "Quelvorin Result Download", saved where the user chooses.
#pragma once

#include <string>
#include <vector>

#include "platform/error_or.h"
#include "platform/json.h"
#include "platform/shell.h"
#include "records/list_stream.h"
#include "workbook/xlsx_writer.h"

namespace qv {

// Writes row 1 (the headers) and one row per object, each header's column holding the object's entry of
// that exact key: text as text, number as number, true/false as boolean, a list or object as its printed
// form, missing or null as empty. Rows are written in order, so a constant-memory writer suffices.
// Errors are the "GenerateResultExcelFile: setting ..." texts.
Status FillResultSheet(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers,
                       const std::vector<Json>& rows);
// The same from rows taken in as their text is read, each written as soon as it is read, so the rows are
// never all held: each element must be an object (null is an empty one). When the stream fails, nothing
// more is written and the error is "GenerateResultExcelFile: reading the rows" (the stream's owner has the
// cause).
Status FillResultSheet(xlsx::XlsxWriter& writer, const std::vector<std::string>& headers, ListStream& rows);

// Fills a constant-memory workbook, then asks for the path and saves it. Errors are the
// "GenerateResultExcelFile: ..." texts; nothing is written unless the save succeeds. `saved_path`, when
// given, receives the path written ("" when nothing was).
Status GenerateResultWorkbook(Shell* shell, const std::vector<std::string>& headers, const std::vector<Json>& rows,
                              std::string* saved_path = nullptr);
// The same with the rows streamed; the path is asked for only once every row was read well.
Status GenerateResultWorkbook(Shell* shell, const std::vector<std::string>& headers, ListStream& rows,
                              std::string* saved_path = nullptr);

}  // namespace qv
