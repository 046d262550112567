// The pre-send check of loaded rows: what Plex would refuse, or what would go out other than the user
// probably meant, found before anything is sent.
//
// The check asks the body builders how each cell will be written (PlexValueFormOf, CustomFieldValueFormOf)
// and judges that, so a row without error findings gives a body that is valid JSON. It never changes a
// row or what a send sends.
//
// Findings come in row order, then in the row's input order; a row that is one of the template's
// description rows ("Type: …", "Required: …") gives one finding for the whole row and no others.
//
// Pure functions; safe from any thread.
#pragma once

#include <vector>

#include "records/custom_field.h"
#include "records/datasource.h"
#include "records/row_finding.h"

namespace qv {

// Why a template description row is left out of every send, in the pages' words.
inline constexpr const char* kTemplateRowReason = "template row";

// Whether the row is one of the description rows a saved upload template (or custom-field template) holds
// under its header: every filled cell starts with the same one of its prefixes ("Type: ", "Required: " ...).
// Such a row is never sent.
bool IsUploadTemplateRow(const DataRow& row);
bool IsCustomFieldTemplateRow(const DataRow& row);

// Rows of a data-source upload workbook, each input carrying its field's type, required and nullable flags
// as the reader set them.
std::vector<RowFinding> CheckDataSourceRows(const std::vector<DataRow>& rows);

// Rows of a custom-field workbook for `object`, judged against the definitions the page read them with
// (required, maximum length, allowed values, type) and the object's record-identifier keys.
std::vector<RowFinding> CheckCustomFieldRowList(const std::vector<DataRow>& rows, const StandardObject& object,
                                                const std::vector<FieldDefintion>& definitions);

}  // namespace qv
