// JSON forms of the custom-field records, in the service's lower camel case ("standardObjectName"; the
// identifier keys "IdentityName" and "IdentityType" as the service spells them). Decoding matches member
// names regardless of letter case and holds every number inside the free-form objects (recordIdentifiers,
// customFields, customFieldData, explanation) as a double. Decoding from an OrderedJson keeps the
// service's member order in CustomFieldsGet's objects; encoding writes them in ascending key order.
#pragma once

#include "records/custom_field.h"
#include "records/json_codec.h"

namespace qv {

QV_DECLARE_JSON_RECORD(RecordIdentifierKey)
QV_DECLARE_JSON_RECORD(RecordIdentifiers)
QV_DECLARE_JSON_RECORD(StandardObject)
QV_DECLARE_JSON_RECORD(FieldConstraints)
QV_DECLARE_JSON_RECORD(FieldDefintion)
QV_DECLARE_JSON_RECORD(CustomFieldsGet)
QV_DECLARE_JSON_RECORD(CustomFieldError)
QV_DECLARE_JSON_RECORD(ErrorRecordIdentifier)
QV_DECLARE_JSON_RECORD(CustomFieldErrorMetadata)
QV_DECLARE_JSON_RECORD(CustomFieldErrorEntry)
QV_DECLARE_JSON_RECORD(CustomFieldReturn)

}  // namespace qv
