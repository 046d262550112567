// A list of spreadsheet rows, packed for the page module.
//
// A workbook's rows are most of the large answers, and nine tenths of their JSON text is the same few
// members written again in every cell ("column_number", "name", "type", "required", "nullable"). The
// page's script engine parsed the whole text, some ten values per cell, and that parse was most of the time
// a read took in the window. The packed form names each distinct field once and keeps only the cells' texts:
//
//   {"fields":[[column_number,name,type,required,nullable],...],
//    "rows":[row_id,inputs,outputs,columns, row_id,inputs,outputs,columns, ...]}
//
// where each of a row's lists is null or a flat list [field,value,field,value,...]: `field` the index of an
// entry in "fields", `value` the cell's text, or null where the row's JSON leaves out "field_value". Every
// value is copied as the writer wrote it, escapes included, so the page module's expander
// (src/page_module/row_list_expander.h) rebuilds exactly the values of the original text, keys in the same
// order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

// The packed form of `json` when it is a list of rows exactly as the JSON writer writes one (no space
// between tokens; every member of a row and of a field in the records' order); nothing otherwise.
std::optional<std::string> PackRowList(std::string_view json);

// A sealed memory file (answer_file.h) of `json` for the page module: its packed form when it packs
// (`packed` says whether it did), the text itself otherwise; -1 when it cannot be made.
int SealedAnswerFile(std::string_view json, bool& packed);

}  // namespace qv::shell
