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

}  // namespace qv
