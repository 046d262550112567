// The JSON body that executes a Plex data source for one spreadsheet row.
#pragma once

#include <string>

#include "records/datasource.h"

namespace qv {

// {"Name": value,...} from the row's Inputs in list order; RowID, Outputs and Columns are not read.
// Values by the field's type (compared exactly): "string" quoted; "date" as RFC 3339 when the date parser
// reads it, else quoted unchanged after a line on standard output; any other type unquoted as the JSON
// literal the cell holds, an empty one null (nullable) or 0. Safe from any thread.
std::string FormatPlexJSON(const DataRow& row);

// How FormatPlexJSON writes one cell; the pre-send check (row_check.h) reads the same answer, so what it
// reports is what the body holds.
enum class PlexValueForm {
  kQuoted,   // "string": the text as a JSON string
  kDate,     // "date": RFC 3339 when the date parser reads it, else the text quoted
  kLiteral,  // any other type, non-empty: the text unquoted, taken as a JSON literal
  kNull,     // any other type, empty and nullable
  kZero,     // any other type, empty and not nullable
};
PlexValueForm PlexValueFormOf(const DatasourceField& field);

}  // namespace qv
