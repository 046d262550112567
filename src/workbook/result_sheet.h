// The result table of a journaled run, built by the rule of the page that sent it, so that a run's result
// workbook is the one the page would have saved: the upload page's rule for data-source runs (routines
// included, one step at a time), the custom fields page's rule for custom-field runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/journal_records.h"
#include "platform/json.h"

namespace qv {

struct ResultSheet {
  std::vector<std::string> headers;  // in order of first appearance
  std::vector<Json> rows;
};

// The columns a result workbook adds after the page's: what became of every row ("Success", "Error",
// "Skipped", "Unknown"), and, when a row was left out of the send, why.
inline constexpr const char* kOutcomeHeader = "outcome";
inline constexpr const char* kReasonHeader = "reason";

// What the history says became of a row: an answered row by its outcome, a row that never got through an
// error, a row left out skipped, and a row still sending (or cut off by a crash) unknown.
std::string_view RowOutcomeName(const RunRow& row);

// Every row of the run, as the history lists it, with its outcome (and a skipped row's reason).
ResultSheet DataSourceResultSheet(const std::vector<RunRow>& rows);
ResultSheet CustomFieldResultSheet(const std::vector<RunRow>& rows);

}  // namespace qv
