// The custom-field template of one standard object (its key columns, then one column per field
// definition, with description rows) and the reading of a filled one into DataRow records.
#pragma once

#include <string>

#include <vector>

#include "platform/error_or.h"
#include "platform/shell.h"
#include "records/custom_field.h"
#include "records/datasource.h"
#include "workbook/workbook_files.h"

namespace qv {

// The template's columns: keys (name, "Type: ..."), then definitions (name, type, required, unique, and
// the allowed values and maximum length when the definition has them).
std::vector<TemplateColumn> CustomFieldTemplateColumns(const StandardObject& object,
                                                       const std::vector<FieldDefintion>& fields);

// Errors are the "CreateTemplateExcelFile: ..." texts shared with the upload template.
Status CreateCustomFieldTemplate(Shell* shell, const StandardObject& object, const std::vector<FieldDefintion>& fields,
                                 std::string* saved_path = nullptr);

// Header cells naming a key give a key field (flags false); independently, cells naming a definition
// give a definition field (FieldRequirement from Unique, FieldNullable from Required).
std::vector<ColumnField> CustomFieldColumnMap(const std::vector<std::string>& header, const StandardObject& object,
                                              const std::vector<FieldDefintion>& fields);

// Errors are the "ReadExcelFile: ..." texts of the upload reader. When `header` is given, it receives the
// sheet's header row as read (for the header check, format/header_check.h).
ErrorOr<std::vector<DataRow>> ReadCustomFieldRows(Shell* shell, const StandardObject& object,
                                                  const std::vector<FieldDefintion>& fields,
                                                  std::vector<std::string>* header = nullptr);

}  // namespace qv
