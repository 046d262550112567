/*
 * Maps the custom-field records to JSON through constexpr tables that pair a JSON name with a
 * member pointer, one table per record. The macro lines at the end tie each table to its record,
 * so renaming or adding a JSON member means editing its table. Records nest: a CustomFieldReturn
 * leads through errors to metadata, and from there to recordIdentifiers and customFields, each
 * level described by its own table.
 */
#include "records/custom_field_json.h"

namespace qv {

namespace {
// Flags for members whose inner names are not fixed by a struct. Numbers inside are held as
// doubles, so an integer 12 is stored as 12.0 and readers meet one number kind.
constexpr unsigned kFreeFormObject = kObjectOnly | kNumbersAsDoubles;

constexpr auto kRecordIdentifierKeyFields = std::make_tuple(Field("IdentityName", &RecordIdentifierKey::IdentityName),
                                                            Field("IdentityType", &RecordIdentifierKey::IdentityType));

constexpr auto kRecordIdentifiersFields =
    std::make_tuple(Field("keyCount", &RecordIdentifiers::KeyCount), Field("keys", &RecordIdentifiers::Keys));

constexpr auto kStandardObjectFields = std::make_tuple(
    Field("standardObjectName", &StandardObject::StandardObjectName),
    Field("standardObjectLabel", &StandardObject::StandardObjectLabel), Field("tableName", &StandardObject::TableName),
    Field("recordIdentifiers", &StandardObject::RecordIdentifiers));

// MaximumLength is a std::optional, so a field without a limit stays distinct from one whose limit
// is 0.
constexpr auto kFieldConstraintsFields = std::make_tuple(
    Field("unique", &FieldConstraints::Unique), Field("required", &FieldConstraints::Required),
    Field("allowedValues", &FieldConstraints::AllowedValues), Field("maximumLength", &FieldConstraints::MaximumLength));

constexpr auto kFieldDefintionFields = std::make_tuple(
    Field("standardObjectName", &FieldDefintion::StandardObjectName),
    Field("fieldTypeName", &FieldDefintion::FieldTypeName), Field("fieldName", &FieldDefintion::FieldName),
    Field("fieldLabel", &FieldDefintion::FieldLabel), Field("description", &FieldDefintion::Description),
    Field("constraints", &FieldDefintion::Constraints));

// Both flagged members are OrderedJson, so the table's flags change number kinds inside them but
// not the order of their members.
constexpr auto kCustomFieldsGetFields = std::make_tuple(
    Field("standardObjectName", &CustomFieldsGet::StandardObjectName),
    Field("recordIdentifiers", &CustomFieldsGet::RecordIdentifiers, kFreeFormObject),
    Field("customFields", &CustomFieldsGet::CustomFields, kFreeFormObject));

// CustomFieldData is a plain Json, which sorts by key, so the reply's member order is not kept
// here as it is in CustomFieldsGet.
constexpr auto kCustomFieldErrorFields = std::make_tuple(
    Field("success", &CustomFieldError::Success),
    Field("customFieldData", &CustomFieldError::CustomFieldData, kFreeFormObject),
    Field("errors", &CustomFieldError::Errors));

constexpr auto kErrorRecordIdentifierFields =
    std::make_tuple(Field("column", &ErrorRecordIdentifier::Column), Field("value", &ErrorRecordIdentifier::Value));

// explanation takes the number conversion without kObjectOnly, since its Json member starts as
// null and is not tied to an object.
constexpr auto kCustomFieldErrorMetadataFields = std::make_tuple(
    Field("explanation", &CustomFieldErrorMetadata::Explanation, kNumbersAsDoubles),
    Field("standardObjectName", &CustomFieldErrorMetadata::StandardObjectName),
    Field("recordIdentifiers", &CustomFieldErrorMetadata::RecordIdentifiers),
    Field("customFields", &CustomFieldErrorMetadata::CustomFields));

constexpr auto kCustomFieldErrorEntryFields =
    std::make_tuple(Field("code", &CustomFieldErrorEntry::Code), Field("message", &CustomFieldErrorEntry::Message),
                    Field("metadata", &CustomFieldErrorEntry::Metadata));

constexpr auto kCustomFieldReturnFields =
    std::make_tuple(Field("code", &CustomFieldReturn::Code), Field("message", &CustomFieldReturn::Message),
                    Field("errors", &CustomFieldReturn::Errors));
}  // namespace

// The tables have internal linkage, so these definitions must stay in this file, and each record
// also needs its declaration in the header.
QV_DEFINE_JSON_RECORD(RecordIdentifierKey, kRecordIdentifierKeyFields)
QV_DEFINE_JSON_RECORD(RecordIdentifiers, kRecordIdentifiersFields)
QV_DEFINE_JSON_RECORD(StandardObject, kStandardObjectFields)
QV_DEFINE_JSON_RECORD(FieldConstraints, kFieldConstraintsFields)
QV_DEFINE_JSON_RECORD(FieldDefintion, kFieldDefintionFields)
QV_DEFINE_JSON_RECORD(CustomFieldsGet, kCustomFieldsGetFields)
QV_DEFINE_JSON_RECORD(CustomFieldError, kCustomFieldErrorFields)
QV_DEFINE_JSON_RECORD(ErrorRecordIdentifier, kErrorRecordIdentifierFields)
QV_DEFINE_JSON_RECORD(CustomFieldErrorMetadata, kCustomFieldErrorMetadataFields)
QV_DEFINE_JSON_RECORD(CustomFieldErrorEntry, kCustomFieldErrorEntryFields)
QV_DEFINE_JSON_RECORD(CustomFieldReturn, kCustomFieldReturnFields)

}  // namespace qv
