// The header row of an upload workbook judged against its data source's input fields, before anything is
// sent: a header cell that names no input is left out by the reader without a word, and a required input
// that no column provides is sent empty in every row. Both are errors.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "records/custom_field.h"
#include "records/datasource.h"
#include "records/row_finding.h"

namespace qv {

// The findings of `header` (the sheet's first row, as read) against `inputs`, each with row 0 (the header's
// row_id): first every filled cell that names no input, in column order, with the input it most likely
// means when only letter case, blanks or underscores differ; then every required input without a column,
// in input order. Field is the cell's text or the input's name.
std::vector<RowFinding> CheckUploadHeader(const std::vector<std::string>& header,
                                          const std::vector<DatasourceField>& inputs);

// The same check for a custom-field workbook of `object`: its columns are the object's record identifiers
// (each required, as no record is found without it) and its field definitions (required when the
// definition is).
std::vector<RowFinding> CheckCustomFieldHeader(const std::vector<std::string>& header, const StandardObject& object,
                                               const std::vector<FieldDefintion>& fields);

}  // namespace qv
