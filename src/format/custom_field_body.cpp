#include "format/custom_field_body.h"

#include "format/date_parser.h"
#include "format/json_text.h"
#include "platform/log.h"

namespace qv {

namespace {

bool IsIntegerKey(const RecordIdentifierKey& key) {
  return key.IdentityType == "BIGINT" || key.IdentityType == "INT";
}

// -?[0-9]+, the form of an integer identifier that can go into the body unquoted.
bool IsIntegerLiteral(const std::string& text) {
  size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (start == text.size()) return false;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool IsKeyInput(const DatasourceField& input, const StandardObject& object) {
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    if (key.IdentityName == input.FieldName) return true;
  }
  return false;
}

// Every key's identifiers in key order; a key can have none, or more than one.
bool HasUnquotableKey(const DataRow& row, const StandardObject& object) {
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    if (!IsIntegerKey(key)) continue;
    for (const DatasourceField& input : row.Inputs) {
      if (input.FieldName == key.IdentityName && !IsIntegerLiteral(input.FieldValue)) return true;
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
      if (IsIntegerKey(key) && IsIntegerLiteral(input.FieldValue)) {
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
  const std::string& type = input.FieldType;
  const std::string& value = input.FieldValue;
  if (value.empty()) {
    if (type == "Decimal") {
      body += "0.0";
    } else if (type == "Integer") {
      body += '0';
    } else if (type == "Date" || type == "DateTime" || type == "Time" || type == "String") {
      body += "null";
    } else {
      body += input.FieldNullable ? "null" : "0";
    }
  } else if (type == "Date" || type == "DateTime") {
    AppendParsedOrOriginal(body, value, DateTextToRFC3339);
  } else if (type == "Time") {
    AppendParsedOrOriginal(body, value, NormalizeTimeOfDay);
  } else if (type == "String" || type == "Decimal" || type == "Integer") {
    AppendJsonString(body, value);
  } else {
    body += value;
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
