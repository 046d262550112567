// Completing custom-field rows with the current values of the fields a workbook leaves out.
//
// Everything here is pure: it reads the rows, the searched records and one FieldDefinitionSet (the
// definitions of the object being sent) and returns new rows. Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "customfields/field_definitions.h"
#include "platform/json.h"
#include "records/custom_field.h"
#include "records/datasource.h"

namespace qv {

// The text an identifier value is compared by: a number gives its integer part (12.9 -> "12",
// -3.5 -> "-3"); anything else its default text form (ValueText of format/json_text.h).
std::string AnyToString(const OrderedJson& value);

// The text a current value is written back as: the first identifier of a referenced record, else its
// "displayValue", else the value's default text form.
std::string ExtractRecordIdentifierValue(const OrderedJson& value);

// Names of the definitions, in definition order, that no input of the row carries (exact comparison).
std::vector<std::string> MissingFieldNames(const FieldDefinitionSet& definitions, const DataRow& row);

// The row's key values: the value of every input named like one of the object's keys, in input order.
std::vector<std::string> RowKeyValues(const DataRow& row, const StandardObject& object);

// The row with one input appended per missing name that `definitions` defines, valued from `record`'s
// custom fields (empty when the record lacks the field or holds null there).
DataRow MappMissingFields(const std::vector<std::string>& missing, const CustomFieldsGet& record,
                          const DataRow& row, const FieldDefinitionSet& definitions);

// Completes a list of rows from the records of one search: each RowID once, in list order, every row
// completed from the first record (in reply order) whose identifiers it matches, a row matched by no
// record completed with empty values. Records are indexed by their identifier texts, so a chunk of
// thousands of rows against thousands of records takes milliseconds.
std::vector<DataRow> CompleteRowsFromRecords(const std::vector<DataRow>& rows,
                                             const std::vector<CustomFieldsGet>& records,
                                             const StandardObject& object, const FieldDefinitionSet& definitions);

// The same result computed the direct way: every row checked against every record, building one entry
// per match and keeping the first entry per RowID. Kept as the reference the indexed form is tested and
// measured against; quadratic, not for use on real chunks.
std::vector<DataRow> CompleteRowsFromRecordsDirect(const std::vector<DataRow>& rows,
                                                   const std::vector<CustomFieldsGet>& records,
                                                   const StandardObject& object,
                                                   const FieldDefinitionSet& definitions);

}  // namespace qv
