// Records of the Plex Connect custom-fields interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace qv {

struct RecordIdentifierKey {
  std::string IdentityName;
  std::string IdentityType;
};

struct RecordIdentifiers {
  int64_t KeyCount = 0;
  std::vector<RecordIdentifierKey> Keys;
};

struct StandardObject {
  std::string StandardObjectName;
  std::string StandardObjectLabel;
  std::string TableName;
  qv::RecordIdentifiers RecordIdentifiers;
};

struct FieldConstraints {
  bool Unique = false;
  bool Required = false;
  std::vector<std::string> AllowedValues;
  std::optional<int64_t> MaximumLength;
};

struct FieldDefintion {
  std::string StandardObjectName;
  std::string FieldTypeName;
  std::string FieldName;
  std::string FieldLabel;
  std::string Description;
  FieldConstraints Constraints;
};

// The two free-form objects keep the service's member order: the reconciliation reads "the first
// identifier" of a referenced record and walks identifiers in reply order. Writers for the front-end
// convert them to Json (qv::Json(ordered)) so they still go out in ascending key order.
struct CustomFieldsGet {
  std::string StandardObjectName;
  OrderedJson RecordIdentifiers = OrderedJson::object();
  OrderedJson CustomFields = OrderedJson::object();
};

struct CustomFieldError {
  bool Success = false;
  Json CustomFieldData = Json::object();
  std::vector<std::string> Errors;
};

struct ErrorRecordIdentifier {
  std::string Column;
  std::string Value;
};

struct CustomFieldErrorMetadata {
  Json Explanation;
  std::string StandardObjectName;
  std::vector<ErrorRecordIdentifier> RecordIdentifiers;
  std::vector<CustomFieldError> CustomFields;
};

struct CustomFieldErrorEntry {
  std::string Code;
  std::string Message;
  CustomFieldErrorMetadata Metadata;
};

struct CustomFieldReturn {
  std::string Code;
  std::string Message;
  std::vector<CustomFieldErrorEntry> Errors;
};

}  // namespace qv
