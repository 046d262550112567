// The result table of a journaled run, built by the rule of the page that sent it, so that a run's result
// workbook is the one the page would have saved: the upload page's rule for data-source runs (routines
// included, one step at a time), the custom fields page's rule for custom-field runs.
#pragma once

#include <string>
#include <vector>

#include "records/journal_records.h"
#include "platform/json.h"

namespace qv {

struct ResultSheet {
  std::vector<std::string> headers;  // in order of first appearance
  std::vector<Json> rows;
};

// Rows the page never showed (no result came back, or the outcome is unknown) are left out.
ResultSheet DataSourceResultSheet(const std::vector<RunRow>& rows);
ResultSheet CustomFieldResultSheet(const std::vector<RunRow>& rows);

}  // namespace qv
