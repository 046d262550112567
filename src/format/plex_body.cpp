/*
 * Builds one row's request body in a single string. FormatPlexJSON walks the inputs in list order,
 * and AppendValue writes each cell in the form PlexValueFormOf picks. The pre-send check reads
 * that same choice, so a new form has to be handled in both places.
 */
#include "format/plex_body.h"

#include "format/date_parser.h"
#include "format/json_text.h"
#include "platform/log.h"

namespace qv {

namespace {

void AppendDateValue(std::string& body, const std::string& value) {
  ErrorOr<ParsedDateTime> parsed = ParseDateTime(value);
  if (parsed.ok()) {
    AppendJsonString(body, FormatRFC3339(*parsed));
    return;
  }
  PrintLine("Error parsing date '" + value + "': " + parsed.error().text + ". Sending original value.");
  AppendJsonString(body, value);
}

void AppendValue(std::string& body, const DatasourceField& field) {
  switch (PlexValueFormOf(field)) {
    case PlexValueForm::kQuoted:
      AppendJsonString(body, field.FieldValue);
      break;
    case PlexValueForm::kDate:
      AppendDateValue(body, field.FieldValue);
      break;
    case PlexValueForm::kLiteral:
      // The cell text is the JSON literal (a number, true, false); a word here makes the body invalid, and
      // Plex's refusal comes back in the row's result.
      body += field.FieldValue;
      break;
    case PlexValueForm::kNull:
      body += "null";
      break;
    case PlexValueForm::kZero:
      body += '0';
      break;
  }
}

}  // namespace

// The two text types return before the empty test, so an empty "string" cell is written as "" and
// not as null. An empty "int" cell gets past them and becomes null or 0.
PlexValueForm PlexValueFormOf(const DatasourceField& field) {
  if (field.FieldType == "string") return PlexValueForm::kQuoted;
  if (field.FieldType == "date") return PlexValueForm::kDate;
  if (!field.FieldValue.empty()) return PlexValueForm::kLiteral;
  return field.FieldNullable ? PlexValueForm::kNull : PlexValueForm::kZero;
}

std::string FormatPlexJSON(const DataRow& row) {
  std::string body;
  body.reserve(2 + row.Inputs.size() * 32);
  body += '{';
  bool first = true;
  // Inputs A ("string", x) and B ("int", empty, nullable) give {"A": "x","B": null}; no inputs
  // give {}.
  for (const DatasourceField& field : row.Inputs) {
    if (!first) body += ',';
    first = false;
    AppendJsonString(body, field.FieldName);
    body += ": ";
    AppendValue(body, field);
  }
  body += '}';
  return body;
}

}  // namespace qv
