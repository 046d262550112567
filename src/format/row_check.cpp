/*
 * Judges loaded rows cell by cell and collects errors and warnings, without changing the rows. The
 * two public checks walk data-source rows and custom-field rows: a row without inputs or a
 * template description row gets one finding, any other row has its cells checked one at a time.
 * Each cell is first asked for the form its body builder will write, and that form picks the test,
 * so the judgement follows what is sent and not the type name alone. Values written unquoted go
 * through a small JSON number grammar and, where the type has no known family, the JSON reader.
 */
#include "format/row_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "format/custom_field_body.h"
#include "format/date_parser.h"
#include "format/plex_body.h"
#include "platform/json.h"

namespace qv {

namespace {

// ---- Texts -------------------------------------------------------------------------------------------

constexpr std::string_view kRequiredEmpty = "This field is required and the cell is empty.";

// A cell's text inside a sentence: quoted, and cut short so one long cell cannot flood the page.
std::string Quoted(std::string_view value) {
  // The limit counts bytes, not characters; a text of exactly 40 bytes is still shown whole.
  constexpr size_t kShown = 40;
  std::string text = "\"";
  if (value.size() <= kShown) {
    text += value;
  } else {
    // Steps back while the first byte left out is a UTF-8 continuation byte. With a two-byte
    // character at bytes 39 and 40, the cut moves from 40 to 39 and the whole character is
    // dropped, so the message stays valid UTF-8.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text += value.substr(0, cut);
    text += "…";
  }
  text += '"';
  return text;
}

// ---- Literal grammar ---------------------------------------------------------------------------------

size_t SkipDigits(std::string_view text, size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

enum class NumberKind { kNone, kWhole, kFraction };

// A JSON number (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?), whole when it has neither fraction nor
// exponent.
NumberKind JsonNumberKind(std::string_view text) {
  // A lone "-" leaves `at` at the end of the text and is refused on the next line, before any
  // digit is read.
  size_t at = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (at == text.size() || text[at] < '0' || text[at] > '9') return NumberKind::kNone;
  size_t end = SkipDigits(text, at);
  // "0" and "0.5" pass, since one digit follows `at`; "007" has three and is refused.
  if (text[at] == '0' && end > at + 1) return NumberKind::kNone;  // no leading zeros in JSON
  at = end;
  bool whole = true;
  if (at < text.size() && text[at] == '.') {
    end = SkipDigits(text, at + 1);
    // A point needs at least one digit after it, so "12." is no number.
    if (end == at + 1) return NumberKind::kNone;
    at = end;
    whole = false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    end = SkipDigits(text, at);
    if (end == at) return NumberKind::kNone;
    at = end;
    // An exponent makes the number a fraction even when its value is whole: "1e5" and "1.0" are
    // both refused where a whole number is asked for.
    whole = false;
  }
  // Anything left over, such as the blank in "12 " or the comma in "1,5", makes the whole text no
  // number.
  if (at != text.size()) return NumberKind::kNone;
  return whole ? NumberKind::kWhole : NumberKind::kFraction;
}

bool IsBooleanText(std::string_view text) { return text == "true" || text == "false"; }

// Whether the text, written unquoted into a body, is one JSON value: the common literals are told at once,
// anything else (a quoted text, a list) by the JSON reader.
bool IsJsonLiteral(std::string_view text) {
  if (JsonNumberKind(text) != NumberKind::kNone || IsBooleanText(text) || text == "null") return true;
  return Json::accept(text);
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Families of Plex's type names whose values must be of one JSON kind; other names take any literal.
enum class LiteralFamily { kAny, kWhole, kNumber, kBoolean };

// The table is built on the first call, and the language makes that initialization safe between
// threads. The lookup ignores ASCII case, so "Decimal" and "DECIMAL" find the same family.
LiteralFamily FamilyOf(std::string_view type) {
  static const std::unordered_map<std::string, LiteralFamily> kFamilies = {
      {"int", LiteralFamily::kWhole},      {"integer", LiteralFamily::kWhole},  {"long", LiteralFamily::kWhole},
      {"bigint", LiteralFamily::kWhole},   {"smallint", LiteralFamily::kWhole}, {"tinyint", LiteralFamily::kWhole},
      {"short", LiteralFamily::kWhole},    {"byte", LiteralFamily::kWhole},     {"decimal", LiteralFamily::kNumber},
      {"double", LiteralFamily::kNumber},  {"float", LiteralFamily::kNumber},   {"number", LiteralFamily::kNumber},
      {"numeric", LiteralFamily::kNumber}, {"real", LiteralFamily::kNumber},    {"money", LiteralFamily::kNumber},
      {"bool", LiteralFamily::kBoolean},   {"boolean", LiteralFamily::kBoolean}, {"bit", LiteralFamily::kBoolean},
  };
  auto found = kFamilies.find(LowerCase(type));
  return found == kFamilies.end() ? LiteralFamily::kAny : found->second;
}

// Why a value written unquoted is wrong for its type, or empty when it is fine.
std::string LiteralProblem(std::string_view value, std::string_view type) {
  const LiteralFamily family = FamilyOf(type);
  const NumberKind number = JsonNumberKind(value);
  const std::string of_type = " (" + std::string(type) + ")";
  // The three known families return from inside the switch; kAny alone goes on to the general test
  // below it. A cell holding the word null is therefore refused for an "int" field but accepted
  // for a type without a family.
  switch (family) {
    case LiteralFamily::kWhole:
      if (number == NumberKind::kWhole) return {};
      return Quoted(value) + " is not a whole number, which this field" + of_type + " takes.";
    case LiteralFamily::kNumber:
      if (number != NumberKind::kNone) return {};
      return Quoted(value) + " is not a number, which this field" + of_type + " takes.";
    case LiteralFamily::kBoolean:
      if (IsBooleanText(value)) return {};
      return Quoted(value) + " is not true or false, which this field" + of_type + " takes.";
    case LiteralFamily::kAny:
      break;
  }
  if (IsJsonLiteral(value)) return {};
  return Quoted(value) + " is not a number, true, false or null; it would be sent unquoted and make the row's "
                         "request invalid.";
}

// ---- Findings ----------------------------------------------------------------------------------------

class Findings {
 public:
  // Keeps a reference, so the vector must outlive this object; both public checks declare the
  // vector first.
  explicit Findings(std::vector<RowFinding>& out) : out_(out) {}
  void Error(int64_t row, std::string_view field, std::string message) {
    out_.push_back({row, std::string(field), kFindingError, std::move(message)});
  }
  void Warning(int64_t row, std::string_view field, std::string message) {
    out_.push_back({row, std::string(field), kFindingWarning, std::move(message)});
  }

 private:
  std::vector<RowFinding>& out_;
};

// Whether every filled cell of the row starts with the same one of the template's description prefixes
// ("Type: " ...), as the rows below the header of a workbook saved straight from the template do.
template <size_t N>
std::string_view DescriptionPrefix(const DataRow& row, const std::array<std::string_view, N>& prefixes) {
  // The first filled cell chooses the prefix and the later ones must start with that same one:
  // "Type: string" beside "Required: yes" is not a description row. Empty cells are passed over,
  // and a row with no filled cell gives an empty result. The view returned points at a string
  // literal, not into the row.
  std::string_view found;
  for (const DatasourceField& input : row.Inputs) {
    if (input.FieldValue.empty()) continue;
    const std::string_view value = input.FieldValue;
    if (!found.empty()) {
      if (!value.starts_with(found)) return {};
      continue;
    }
    // No prefix in either list begins with another, so at most one can match. Adding one that does
    // would let the later entry win, as the loop does not stop at the first match.
    for (std::string_view prefix : prefixes) {
      if (value.starts_with(prefix)) found = prefix;
    }
    if (found.empty()) return {};
  }
  return found;
}

// Says so when the row is a description row; true when it is (its cells need no further check).
template <size_t N>
bool ReportDescriptionRow(const DataRow& row, const std::array<std::string_view, N>& prefixes, Findings& findings) {
  std::string_view prefix = DescriptionPrefix(row, prefixes);
  if (prefix.empty()) return false;
  // The empty field name marks a finding about the row as a whole.
  findings.Error(row.RowID, "",
                 "This is the template's \"" + std::string(prefix) + "…\" row, not data: it is never sent.");
  return true;
}

// ---- Data-source rows --------------------------------------------------------------------------------

constexpr std::array<std::string_view, 3> kTemplateRowPrefixes = {"Type: ", "Required: ", "Nullable: "};

void CheckDataSourceCell(int64_t row, const DatasourceField& field, Findings& findings) {
  const std::string& value = field.FieldValue;
  // Tested before the form, so an empty required cell gives this error alone and not also the
  // warning that it goes out as 0.
  if (value.empty() && field.FieldRequirement) {
    findings.Error(row, field.FieldName, std::string(kRequiredEmpty));
    return;
  }
  switch (PlexValueFormOf(field)) {
    // Any text can stand in quotes, and null for an empty cell is what the field allows, so
    // neither needs a finding.
    case PlexValueForm::kQuoted:
    case PlexValueForm::kNull:
      return;
    case PlexValueForm::kZero:
      findings.Warning(row, field.FieldName, "The cell is empty and the field takes no null; it will be sent as 0.");
      return;
    // A date that cannot be read is a warning and not an error, because the text still goes out in
    // quotes and the body stays valid JSON.
    case PlexValueForm::kDate:
      if (value.empty()) {
        if (!field.FieldNullable) {
          findings.Warning(row, field.FieldName, "The date is empty; it will be sent as an empty text.");
        }
      } else if (!ParseDateTime(value).ok()) {
        findings.Warning(row, field.FieldName, Quoted(value) + " is not a date the program can read; it will be "
                                                               "sent unchanged.");
      }
      return;
    case PlexValueForm::kLiteral:
      if (std::string problem = LiteralProblem(value, field.FieldType); !problem.empty()) {
        findings.Error(row, field.FieldName, std::move(problem));
      }
      return;
  }
}

// ---- Custom-field rows -------------------------------------------------------------------------------

constexpr std::array<std::string_view, 5> kCustomTemplateRowPrefixes = {"Type: ", "Required: ", "Unique: ",
                                                                         "Allowed: ", "Max Length: "};

// Counts the bytes that are not UTF-8 continuation bytes, which is one for each character: "Größe"
// is 7 bytes and counts as 5.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string AllowedList(const std::vector<std::string>& allowed) {
  // Six values are listed in full; with seven, the first six are followed by an ellipsis.
  constexpr size_t kListed = 6;
  std::string list;
  for (size_t i = 0; i < allowed.size() && i < kListed; ++i) {
    if (i > 0) list += ", ";
    list += allowed[i];
  }
  if (allowed.size() > kListed) list += ", …";
  return list;
}

// Keys first, in key order: every key must name the record with a value its body can carry.
void CheckKeys(const DataRow& row, const StandardObject& object, Findings& findings) {
  for (const RecordIdentifierKey& key : object.RecordIdentifiers.Keys) {
    // Tells a key whose column is absent from one whose cell is empty, as the two get different
    // messages. The inputs are searched to the end, so a key that appears twice is judged twice.
    bool present = false;
    for (const DatasourceField& input : row.Inputs) {
      if (input.FieldName != key.IdentityName) continue;
      present = true;
      // Emptiness is tested first so that the user reads that the cell is empty, not that an empty
      // text is out of range.
      if (input.FieldValue.empty()) {
        findings.Error(row.RowID, key.IdentityName, "The record identifier is empty; no record can be found without it.");
      } else if (!IsWritableIdentifier(input.FieldValue, key)) {
        findings.Error(row.RowID, key.IdentityName,
                       Quoted(input.FieldValue) + " is not a whole number within the range of " + key.IdentityType +
                           ", which this record identifier takes.");
      }
    }
    if (!present) {
      findings.Error(row.RowID, key.IdentityName,
                     "The record identifier " + key.IdentityName + " is missing; no record can be found without it.");
    }
  }
}

// Gives the reason a filled value is wrong for its type, or an empty text. Dates and times fall to
// the default branch because the caller reports them as warnings; what comes from here becomes an
// error.
std::string CustomValueProblem(const DatasourceField& input) {
  const std::string& value = input.FieldValue;
  switch (CustomFieldValueFormOf(input)) {
    case CustomFieldValueForm::kQuoted:
      // A value sent in quotes is valid JSON whatever it says, so the two number types are tested
      // here by their exact names: "12.5" passes for Decimal and fails for Integer.
      if (input.FieldType == "Integer" && JsonNumberKind(value) != NumberKind::kWhole) {
        return Quoted(value) + " is not a whole number, which this field (Integer) takes.";
      }
      if (input.FieldType == "Decimal" && JsonNumberKind(value) == NumberKind::kNone) {
        return Quoted(value) + " is not a number, which this field (Decimal) takes.";
      }
      return {};
    case CustomFieldValueForm::kLiteral:
      return LiteralProblem(value, input.FieldType);
    default:
      return {};
  }
}

// `definition` is null for a column no definition names; the cell is then judged by its type
// alone. One filled cell can give up to three findings: too long, not allowed, and wrong for its
// type.
void CheckCustomFieldCell(int64_t row, const DatasourceField& input, const FieldDefintion* definition,
                          Findings& findings) {
  const std::string& value = input.FieldValue;
  const CustomFieldValueForm form = CustomFieldValueFormOf(input);
  // An empty cell ends here, so the length, allowed-value and type tests below see filled cells
  // only. Empty forms other than the two zeros give no finding when the field is not required.
  if (value.empty()) {
    if (definition != nullptr && definition->Constraints.Required) {
      findings.Error(row, input.FieldName, std::string(kRequiredEmpty));
    } else if (form == CustomFieldValueForm::kZero || form == CustomFieldValueForm::kZeroDecimal) {
      findings.Warning(row, input.FieldName,
                       std::string("The cell is empty; it will be sent as ") +
                           (form == CustomFieldValueForm::kZero ? "0" : "0.0") + ", replacing the current value.");
    }
    return;
  }
  if (definition != nullptr) {
    const FieldConstraints& constraints = definition->Constraints;
    // An absent limit, or one of 0 or less, means no limit; without the test above zero, a limit
    // of 0 would refuse every filled cell.
    if (constraints.MaximumLength && *constraints.MaximumLength > 0 &&
        CharacterCount(value) > static_cast<size_t>(*constraints.MaximumLength)) {
      findings.Error(row, input.FieldName,
                     "The text is " + std::to_string(CharacterCount(value)) + " characters long; the field takes at most " +
                         std::to_string(*constraints.MaximumLength) + ".");
    }
    // The comparison is exact, so "red" is refused where "Red" is allowed. An empty list allows
    // any value.
    const std::vector<std::string>& allowed = constraints.AllowedValues;
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
      findings.Error(row, input.FieldName,
                     Quoted(value) + " is not one of the allowed values (" + AllowedList(allowed) + ").");
    }
  }
  // A type error takes the place of the date and time warnings, so this chain adds at most one
  // finding.
  if (std::string problem = CustomValueProblem(input); !problem.empty()) {
    findings.Error(row, input.FieldName, std::move(problem));
  } else if (form == CustomFieldValueForm::kDate && !ParseDateTime(value).ok()) {
    findings.Warning(row, input.FieldName,
                     Quoted(value) + " is not a date the program can read; it will be sent unchanged.");
  } else if (form == CustomFieldValueForm::kTime && !NormalizeTimeOfDay(value).ok()) {
    findings.Warning(row, input.FieldName,
                     Quoted(value) + " is not a 24-hour time of day (h:mm:ss); it will be sent unchanged.");
  }
}

}  // namespace

// Uses the same prefixes as ReportDescriptionRow does in CheckDataSourceRows, so both agree on
// which rows are description rows. A change to the list reaches both.
bool IsUploadTemplateRow(const DataRow& row) { return !DescriptionPrefix(row, kTemplateRowPrefixes).empty(); }

bool IsCustomFieldTemplateRow(const DataRow& row) {
  return !DescriptionPrefix(row, kCustomTemplateRowPrefixes).empty();
}

std::vector<RowFinding> CheckDataSourceRows(const std::vector<DataRow>& rows) {
  std::vector<RowFinding> out;
  Findings findings(out);
  for (const DataRow& row : rows) {
    // This means a row without any input at all. A row whose inputs are all present but empty goes
    // on to the cell checks, which may report each of them.
    if (row.Inputs.empty()) {
      findings.Warning(row.RowID, "", "The row is empty; it will be sent with no values.");
      continue;
    }
    if (ReportDescriptionRow(row, kTemplateRowPrefixes, findings)) continue;
    for (const DatasourceField& field : row.Inputs) CheckDataSourceCell(row.RowID, field, findings);
  }
  return out;
}

std::vector<RowFinding> CheckCustomFieldRowList(const std::vector<DataRow>& rows, const StandardObject& object,
                                                const std::vector<FieldDefintion>& definitions) {
  // The first definition of a name, as the workbook reader takes it.
  std::unordered_map<std::string_view, const FieldDefintion*> by_name;
  // emplace leaves an existing entry alone, which is what makes the first definition win. The keys
  // are views into the definitions' names and the values point at the definitions, so the list
  // must stay unchanged while the map is used.
  for (const FieldDefintion& definition : definitions) by_name.emplace(definition.FieldName, &definition);

  std::vector<RowFinding> out;
  Findings findings(out);
  for (const DataRow& row : rows) {
    if (row.Inputs.empty()) {
      findings.Error(row.RowID, "", "The row is empty; it names no record to update.");
      continue;
    }
    if (ReportDescriptionRow(row, kCustomTemplateRowPrefixes, findings)) continue;
    // The identifiers come before the other cells, so their findings lead the row's list wherever
    // their columns stand in the sheet.
    CheckKeys(row, object, findings);
    for (const DatasourceField& input : row.Inputs) {
      // Identifier cells were judged by CheckKeys just above; checking them here too could report
      // one cell twice.
      if (IsKeyInput(input, object)) continue;
      auto found = by_name.find(input.FieldName);
      CheckCustomFieldCell(row.RowID, input, found == by_name.end() ? nullptr : found->second, findings);
    }
  }
  return out;
}

}  // namespace qv
