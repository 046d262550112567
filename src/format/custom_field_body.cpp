#include "format/custom_field_body.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "format/date_parser.h"
#include "format/json_text.h"
#include "platform/log.h"

namespace qv {

namespace {

// Whether an identifier of this integer key can go into the body unquoted: a JSON integer (-?(0|[1-9][0-9]*);
// JSON has no leading zeros) within the key's SQL range. Any other text is quoted, so that it spoils only
// its own row. A text such as 0417 is not rewritten as 417: the rows are matched with the records found by
// their key texts as written, so a 0417 row would match no record, and its save would then empty the
// fields that record already holds.
bool IsIntegerLiteral(const std::string& text, const RecordIdentifierKey& key) {
  const size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (start == text.size() || (text[start] == '0' && text.size() > start + 1)) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;  // past BIGINT's range
  return key.IdentityType == "BIGINT" ||
         (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max());
}

// Every key's identifiers in key order; a key can have none, or more than one.
bool HasUnquotableKey(const DataRow& row, const StandardObject& object) {
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    if (!IsIntegerKey(key)) continue;
    for (const DatasourceField& input : row.Inputs) {
      if (input.FieldName == key.IdentityName && !IsIntegerLiteral(input.FieldValue, key)) return true;
    }
  }
  return false;
}

// Appends a separating comma before every member but the first.
class MemberWriter {
 public:
  explicit MemberWriter(std::string& body) : body_(body) {}
  std::string& Next(const std::string& name) {
    if (!first_) body_ += ',';
    first_ = false;
    AppendJsonString(body_, name);
    body_ += ": ";
    return body_;
  }

 private:
  std::string& body_;
  bool first_ = true;
};

void AppendKeyMembers(std::string& body, const DataRow& row, const StandardObject& object) {
  MemberWriter members(body);
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    for (const DatasourceField& input : row.Inputs) {
      if (input.FieldName != key.IdentityName) continue;
      std::string& out = members.Next(key.IdentityName);
      if (IsIntegerKey(key) && IsIntegerLiteral(input.FieldValue, key)) {
        out += input.FieldValue;
      } else {
        AppendJsonString(out, input.FieldValue);
      }
    }
  }
}

// The parsed form when `parse` reads the value, else the value itself; quoted either way.
template <typename Parse>
void AppendParsedOrOriginal(std::string& body, const std::string& value, Parse parse) {
  auto parsed = parse(value);
  AppendJsonString(body, parsed.ok() ? *parsed : value);
}

void AppendFieldValue(std::string& body, const DatasourceField& input) {
  const std::string& value = input.FieldValue;
  switch (CustomFieldValueFormOf(input)) {
    case CustomFieldValueForm::kNull:
      body += "null";
      break;
    case CustomFieldValueForm::kZero:
      body += '0';
      break;
    case CustomFieldValueForm::kZeroDecimal:
      body += "0.0";
      break;
    case CustomFieldValueForm::kDate:
      AppendParsedOrOriginal(body, value, DateTextToRFC3339);
      break;
    case CustomFieldValueForm::kTime:
      AppendParsedOrOriginal(body, value, NormalizeTimeOfDay);
      break;
    case CustomFieldValueForm::kQuoted:
      AppendJsonString(body, value);
      break;
    case CustomFieldValueForm::kLiteral:
      body += value;
      break;
  }
}

void AppendFieldMembers(std::string& body, const DataRow& row, const StandardObject& object) {
  MemberWriter members(body);
  for (const DatasourceField& input : row.Inputs) {
    if (IsKeyInput(input, object)) continue;
    AppendFieldValue(members.Next(input.FieldName), input);
  }
}

// {"standardObjectName": "<label>","recordIdentifiers": [ ... the caller's objects ... ]}
template <typename AppendObjects>
std::string SearchBody(const StandardObject& object, AppendObjects append_objects) {
  std::string body = "{\"standardObjectName\": ";
  AppendJsonString(body, object.StandardObjectLabel);
  body += ",\"recordIdentifiers\": [";
  append_objects(body);
  body += "]}";
  return body;
}

}  // namespace

bool IsIntegerKey(const RecordIdentifierKey& key) {
  return key.IdentityType == "BIGINT" || key.IdentityType == "INT";
}

bool IsKeyInput(const DatasourceField& input, const StandardObject& object) {
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    if (key.IdentityName == input.FieldName) return true;
  }
  return false;
}

bool IsWritableIdentifier(const std::string& text, const RecordIdentifierKey& key) {
  return !IsIntegerKey(key) || IsIntegerLiteral(text, key);
}

CustomFieldValueForm CustomFieldValueFormOf(const DatasourceField& input) {
  const std::string& type = input.FieldType;
  const bool is_date = type == "Date" || type == "DateTime";
  if (input.FieldValue.empty()) {
    if (type == "Decimal") return CustomFieldValueForm::kZeroDecimal;
    if (type == "Integer") return CustomFieldValueForm::kZero;
    if (is_date || type == "Time" || type == "String") return CustomFieldValueForm::kNull;
    return input.FieldNullable ? CustomFieldValueForm::kNull : CustomFieldValueForm::kZero;
  }
  if (is_date) return CustomFieldValueForm::kDate;
  if (type == "Time") return CustomFieldValueForm::kTime;
  if (type == "String" || type == "Decimal" || type == "Integer") return CustomFieldValueForm::kQuoted;
  return CustomFieldValueForm::kLiteral;
}

std::string FormatSingleCustomFieldJSON(const DataRow& row, const StandardObject& object) {
  std::string body = "[{\"standardObjectName\": ";
  AppendJsonString(body, object.StandardObjectName);
  body += ",\"recordIdentifiers\": {";
  AppendKeyMembers(body, row, object);
  body += "},\"customFields\": {";
  AppendFieldMembers(body, row, object);
  body += "}}]";
  return body;
}

std::string FormatSearchCustomField(const DataRow& row, const StandardObject& object) {
  return SearchBody(object, [&](std::string& body) {
    body += '{';
    AppendKeyMembers(body, row, object);
    body += '}';
  });
}

std::string FormatSearchCustomFieldChunk(const std::vector<DataRow>& rows, const StandardObject& object) {
  std::string body = SearchBody(object, [&](std::string& out) {
    bool first = true;
    for (const DataRow& row : rows) {
      if (HasUnquotableKey(row, object)) continue;
      if (!first) out += ',';
      first = false;
      out += '{';
      AppendKeyMembers(out, row, object);
      out += '}';
    }
  });
  PrintLine(body);
  return body;
}

}  // namespace qv
