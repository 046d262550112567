/*
 * Builds the download template for one standard object and reads a filled copy back. Both
 * directions start from the same key and definition names: the template writes them as the first
 * entry of each column, and the reader matches header cells against them by exact text, so a
 * renamed heading no longer maps to a field. Column order matters only for the template, because
 * reading goes by name. Saving and row parsing are left to the shared workbook helpers.
 */
#include "workbook/custom_field_workbook.h"

namespace qv {
namespace {

const char* TrueFalse(bool flag) { return flag ? "true" : "false"; }

// Holds references and a pointer, not copies, so it must not outlive the arguments of the call
// that fills it. The header pointer may be null.
struct CustomFieldContext {
  const StandardObject& object;
  const std::vector<FieldDefintion>& fields;
  std::vector<std::string>* header;
};

}  // namespace

std::vector<TemplateColumn> CustomFieldTemplateColumns(const StandardObject& object,
                                                       const std::vector<FieldDefintion>& fields) {
  std::vector<TemplateColumn> columns;
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    columns.push_back({key.IdentityName, "Type: " + key.IdentityType});
  }
  for (const FieldDefintion& definition : fields) {
    TemplateColumn column = {definition.FieldName, "Type: " + definition.FieldTypeName,
                             std::string("Required: ") + TrueFalse(definition.Constraints.Required),
                             std::string("Unique: ") + TrueFalse(definition.Constraints.Unique)};
    // Four entries are already in place, so allowed values land in row 5 and the maximum length in
    // row 6.
    const bool has_allowed = !definition.Constraints.AllowedValues.empty();
    if (has_allowed) {
      std::string allowed = "Allowed: ";
      // Each value is followed by a comma, the last included: a and b give "Allowed: a,b,".
      for (const std::string& value : definition.Constraints.AllowedValues) allowed += value + ",";
      column.push_back(std::move(allowed));
    }
    // Tests presence, not size, so a limit of 0 still gets its line.
    if (definition.Constraints.MaximumLength) {
      // Row 6 stays row 6 even when row 5 has nothing to say.
      if (!has_allowed) column.push_back("");
      column.push_back("Max Length: " + std::to_string(*definition.Constraints.MaximumLength));
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

Status CreateCustomFieldTemplate(Shell* shell, const StandardObject& object,
                                 const std::vector<FieldDefintion>& fields, std::string* saved_path) {
  return SaveTemplateWorkbook(shell, CustomFieldTemplateColumns(object, fields),
                              "Quelvorin_Template_CustomFields_" + object.StandardObjectLabel + ".xlsx", saved_path);
}

std::vector<ColumnField> CustomFieldColumnMap(const std::vector<std::string>& header, const StandardObject& object,
                                              const std::vector<FieldDefintion>& fields) {
  std::vector<ColumnField> columns;
  // The index j counts from 0 and is stored as the column's position. A header cell that matches
  // nothing adds no entry, and a repeated heading adds one for each cell.
  for (size_t j = 0; j < header.size(); ++j) {
    const std::string& text = header[j];
    for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
      if (key.IdentityName != text) continue;
      DatasourceField field;
      field.FieldName = text;
      field.FieldType = key.IdentityType;
      columns.push_back(ColumnField{static_cast<int64_t>(j), std::move(field)});
      // Leaves only the key loop, so the definitions are still searched. A heading that names both
      // a key and a definition yields two entries with the same j, the key first.
      break;
    }
    for (const FieldDefintion& definition : fields) {
      if (definition.FieldName != text) continue;
      DatasourceField field;
      field.FieldName = text;
      field.FieldType = definition.FieldTypeName;
      field.FieldRequirement = definition.Constraints.Unique;
      field.FieldNullable = definition.Constraints.Required;
      columns.push_back(ColumnField{static_cast<int64_t>(j), std::move(field)});
      break;
    }
  }
  return columns;
}

ErrorOr<std::vector<DataRow>> ReadCustomFieldRows(Shell* shell, const StandardObject& object,
                                                  const std::vector<FieldDefintion>& fields,
                                                  std::vector<std::string>* header) {
  // Lives on this stack frame, which is enough because the callback uses it while
  // ReadUploadWorkbook runs.
  const CustomFieldContext context{object, fields, header};
  // The lambda captures nothing, so what it needs travels through the untyped pointer; the cast
  // inside must name the same type as the context passed last.
  return ReadUploadWorkbook(
      shell,
      [](const std::vector<std::string>& header, const void* data) {
        const auto* c = static_cast<const CustomFieldContext*>(data);
        // Copied before the mapping, so the caller's header is already filled if a later step
        // fails; if the callback is never reached, it stays as it was.
        if (c->header != nullptr) *c->header = header;
        return CustomFieldColumnMap(header, c->object, c->fields);
      },
      &context);
}

}  // namespace qv
