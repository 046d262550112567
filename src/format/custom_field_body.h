// The JSON bodies of the custom-field save and search calls, built as text from spreadsheet rows.
//
// A row's inputs named like one of the standard object's keys (FieldName equal to a key's IdentityName)
// become record identifiers, in key order; every other input becomes a custom-field member, in row order,
// its value rendered by its FieldType:
//   "Date"/"DateTime"  RFC 3339 (quoted) when the date parser reads it, else the text quoted; empty: null
//   "Time"             "hh:mm:ss" when it is a 24-hour h:mm:ss[.fraction], else the text quoted; empty: null
//   "String"           quoted; empty: null
//   "Decimal"          quoted; empty: 0.0
//   "Integer"          quoted; empty: 0
//   anything else      the text unquoted (true, false, numbers); empty: null when FieldNullable, else 0
// An identifier of a key typed "INT" or "BIGINT" is written unquoted when it is a JSON integer (no leading
// zeros) within the key's range (32 or 64 bits); any other text there (empty, 0417, 1.0, 3000000000 for an
// INT key) is written quoted, so the body stays valid JSON and only that row is refused.
//
// None of them fails. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "records/custom_field.h"
#include "records/datasource.h"

namespace qv {

// [{"standardObjectName": "<name>","recordIdentifiers": {...},"customFields": {...}}]
std::string FormatSingleCustomFieldJSON(const DataRow& row, const StandardObject& object);

// {"standardObjectName": "<label>","recordIdentifiers": [{...}]}
std::string FormatSearchCustomField(const DataRow& row, const StandardObject& object);

// {"standardObjectName": "<label>","recordIdentifiers": [{...},{...}]}, one object per row; also printed
// as one line on standard output. A row whose "INT"/"BIGINT" identifier is not an integer is left out of
// the list: the service would refuse the whole search for it, and such a row matches no record anyway.
std::string FormatSearchCustomFieldChunk(const std::vector<DataRow>& rows, const StandardObject& object);

// The pieces of the bodies that the pre-send check (row_check.h) reads, so that it reports what the bodies
// hold.

// How a custom-field member's value is written (the table above).
enum class CustomFieldValueForm {
  kNull,         // empty String/Date/DateTime/Time, or empty generic and nullable
  kZero,         // empty Integer, or empty generic and not nullable: 0
  kZeroDecimal,  // empty Decimal: 0.0
  kDate,         // Date/DateTime: RFC 3339 when the date parser reads it, else the text quoted
  kTime,         // Time: hh:mm:ss when it reads as a time of day, else the text quoted
  kQuoted,       // String, Decimal, Integer: the text quoted
  kLiteral,      // any other type: the text unquoted
};
CustomFieldValueForm CustomFieldValueFormOf(const DatasourceField& input);

// Whether the input is one of the object's record identifiers rather than a custom field.
bool IsKeyInput(const DatasourceField& input, const StandardObject& object);

// Whether an identifier of a key typed "INT"/"BIGINT" is written unquoted (true for every other key type,
// whose identifiers are always quoted and never spoil the body).
bool IsWritableIdentifier(const std::string& text, const RecordIdentifierKey& key);
bool IsIntegerKey(const RecordIdentifierKey& key);

}  // namespace qv
