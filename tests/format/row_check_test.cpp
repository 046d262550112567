/*
 * Holds the row checks to tables of single cells and whole rows, first for data-source rows and
 * then for custom-field rows, and then ties both to the code that writes the request bodies. An
 * error marks a cell that is refused or would break the JSON; a warning marks one that still goes
 * out, but as 0, as empty text or unchanged. The tables pin down severity, field and a piece of
 * the message. The random test at the end needs no expected findings: it asks only that a row
 * without errors yields a body that parses.
 */
#include "format/row_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/custom_field_body.h"
#include "format/plex_body.h"
#include "platform/json.h"
#include "records/datasource_json.h"
#include "support/data_rows.h"

namespace qv {
namespace {

// Filled by position, so {true, false} means required and not nullable. Custom-field rows reuse
// the same two slots with another meaning: the first carries Unique and the second Required.
struct Flags {
  bool required = false;
  bool nullable = false;
};

DatasourceField Cell(std::string name, std::string type, std::string value, Flags flags = {}) {
  DatasourceField field;
  field.FieldName = std::move(name);
  field.FieldType = std::move(type);
  field.FieldValue = std::move(value);
  field.FieldRequirement = flags.required;
  field.FieldNullable = flags.nullable;
  return field;
}

DataRow Row(int64_t id, std::vector<DatasourceField> inputs) { return test_rows::RowOf(id, std::move(inputs)); }

// "error", "warning", or "" for no finding; the one finding's severity for a single-cell row.
std::string SeverityOf(const std::vector<RowFinding>& findings) {
  if (findings.empty()) return "";
  // Two or more findings give a text such as "several: 2", which equals no expected severity, so a
  // case with a surplus finding fails instead of being judged by its first one.
  return findings.size() == 1 ? findings[0].Severity : "several: " + std::to_string(findings.size());
}

// ---- Data-source rows --------------------------------------------------------------------------------

TEST(CheckDataSourceRows, JudgesEachCellByHowTheBodyWritesIt) {
  const Flags required{true, false};
  const Flags nullable{false, true};
  struct Case {
    DatasourceField cell;
    // Compared as text with the result of SeverityOf; "" means that no finding is expected, and
    // message_part is then not looked at.
    const char* severity;
    const char* message_part;
  };
  // Type names matter to the letter: "string" takes any text, while "String" falls to the generic
  // kind and must hold a JSON literal. The integer kind is narrower than JSON: 1e3 is a valid JSON
  // number but no whole number here, while the decimal kind accepts -1.5e3. The guid cell with
  // braces shows why the whole cell must be one literal: pasted in unquoted, it would close the
  // object early and start another. An int cell that is both required and nullable is refused when
  // empty, so required wins.
  const Case cases[] = {
      // Text: anything goes, but a required one must be filled.
      {Cell("A", "string", "ABC, \"quoted\""), "", ""},
      {Cell("A", "string", ""), "", ""},
      {Cell("A", "string", "", required), "error", "required"},
      // Numbers of the integer and decimal kinds.
      {Cell("A", "int", "12"), "", ""},
      {Cell("A", "int", "-7"), "", ""},
      {Cell("A", "int", "12.5"), "error", "whole number"},
      {Cell("A", "int", "1e3"), "error", "whole number"},
      {Cell("A", "int", "twelve"), "error", "\"twelve\" is not a whole number"},
      {Cell("A", "Integer", "012"), "error", "whole number"},  // JSON has no leading zeros
      {Cell("A", "int", "01"), "error", "whole number"},
      {Cell("A", "int", "-01"), "error", "whole number"},
      {Cell("A", "int", "00"), "error", "whole number"},
      {Cell("A", "int", "0"), "", ""},
      {Cell("A", "int", "-0"), "", ""},
      {Cell("A", "decimal", "01.5"), "error", "not a number"},
      {Cell("A", "decimal", "-0.5"), "", ""},
      {Cell("A", "decimal", "12.50"), "", ""},
      {Cell("A", "decimal", "-1.5e3"), "", ""},
      {Cell("A", "decimal", "1,234.5"), "error", "not a number"},
      {Cell("A", "decimal", "12."), "error", "not a number"},
      // Booleans.
      {Cell("A", "boolean", "true"), "", ""},
      {Cell("A", "boolean", "yes"), "error", "true or false"},
      {Cell("A", "bit", "tRUE"), "error", "true or false"},
      // Any other type takes any JSON literal, and only that.
      {Cell("A", "guid", "null"), "", ""},
      {Cell("A", "guid", "\"quoted text\""), "", ""},
      {Cell("A", "guid", "ABC-1"), "error", "request invalid"},
      {Cell("A", "String", "ABC"), "error", "request invalid"},  // capital S is not text: sent unquoted
      {Cell("A", "guid", "1}, \"B\": {2"), "error", "request invalid"},
      // Empty cells of non-text types: null, 0, or refused when required.
      {Cell("A", "int", "", nullable), "", ""},
      {Cell("A", "int", ""), "warning", "sent as 0"},
      {Cell("A", "int", "", {true, true}), "error", "required"},
      // Dates: what the date parser reads is fine; anything else goes out unchanged.
      {Cell("A", "date", "1/15/2024"), "", ""},
      {Cell("A", "date", "2024-01-15T10:00:00-05:00"), "", ""},
      {Cell("A", "date", "March 5, 2024 2:30 PM"), "", ""},
      {Cell("A", "date", "2/30/2024"), "warning", "sent unchanged"},
      {Cell("A", "date", "next Tuesday"), "warning", "\"next Tuesday\" is not a date"},
      {Cell("A", "date", ""), "warning", "empty text"},
      {Cell("A", "date", "", nullable), "", ""},
      {Cell("A", "date", "", required), "error", "required"},
      {Cell("A", "Date", "1/15/2024"), "error", "request invalid"},  // not "date": sent unquoted
  };
  for (const Case& c : cases) {
    // The id 4 differs from the row's place in the list, so the RowID check below fails if a
    // finding carries a position instead of the row's own id.
    std::vector<RowFinding> findings = CheckDataSourceRows({Row(4, {c.cell})});
    const std::string where = c.cell.FieldType + " '" + c.cell.FieldValue + "'";
    // ASSERT stops the test on a mismatch, so past the empty check below findings[0] exists and is
    // the only finding.
    ASSERT_EQ(SeverityOf(findings), c.severity) << where;
    if (findings.empty()) continue;
    EXPECT_EQ(findings[0].RowID, 4) << where;
    EXPECT_EQ(findings[0].Field, "A") << where;
    EXPECT_NE(findings[0].Message.find(c.message_part), std::string::npos) << where << ": " << findings[0].Message;
  }
}

TEST(CheckDataSourceRows, ReportsTheTemplateDescriptionRowsOnceEachAndTheDataBelowThemNormally) {
  // A workbook saved straight from the template: rows 1-3 are its description rows.
  std::vector<DataRow> rows = {
      Row(1, {Cell("Part_No", "string", "Type: string"), Cell("Qty", "int", "Type: int")}),
      Row(2, {Cell("Part_No", "string", "Required: true"), Cell("Qty", "int", "Required: false")}),
      Row(3, {Cell("Part_No", "string", "Nullable: false"), Cell("Qty", "int", "Nullable: true")}),
      Row(4, {Cell("Part_No", "string", "P-1"), Cell("Qty", "int", "x")}),
      Row(5, {Cell("Part_No", "string", "Type: of part"), Cell("Qty", "int", "3")}),  // data that looks alike
      Row(6, {}),
  };
  // Six rows give five findings. Rows 1 to 3 give one each for the whole row, although "Type: int"
  // in Qty would also fail as a whole number. Row 4 gives one for the "x" in Qty, row 5 none, and
  // row 6 a warning.
  std::vector<RowFinding> findings = CheckDataSourceRows(rows);
  ASSERT_EQ(findings.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(findings[i].RowID, i + 1);
    EXPECT_EQ(findings[i].Field, "");
    EXPECT_EQ(findings[i].Severity, "error");
    EXPECT_NE(findings[i].Message.find("template's"), std::string::npos) << findings[i].Message;
  }
  EXPECT_TRUE(findings[1].Message.starts_with("This is the template's \"Required: …\"")) << findings[1].Message;
  EXPECT_EQ(findings[3].RowID, 4);
  EXPECT_EQ(findings[3].Field, "Qty");
  EXPECT_EQ(findings[4].RowID, 6);
  EXPECT_EQ(findings[4].Severity, "warning");  // an empty row goes out as {}
}

TEST(CheckDataSourceRows, ShortensALongCellInItsSentenceAtAWholeCharacter) {
  // The two-byte "é" takes bytes 40 and 41, so a cut after 40 bytes would split it and leave
  // invalid UTF-8 in the message. The expected text drops the character whole and keeps the 39
  // x's.
  std::string long_value = std::string(39, 'x') + "\xC3\xA9" + std::string(100, 'y');
  std::vector<RowFinding> findings = CheckDataSourceRows({Row(1, {Cell("A", "int", long_value)})});
  ASSERT_EQ(findings.size(), 1u);
  // The 45 bytes are the opening quote, 39 x's, three bytes for the ellipsis in UTF-8, the closing
  // quote and a blank.
  EXPECT_EQ(findings[0].Message.substr(0, 45), "\"" + std::string(39, 'x') + "…\" ");
}

// ---- Custom-field rows -------------------------------------------------------------------------------

FieldDefintion Definition(std::string name, std::string type, FieldConstraints constraints = {}) {
  FieldDefintion definition;
  definition.FieldName = std::move(name);
  definition.FieldTypeName = std::move(type);
  definition.Constraints = std::move(constraints);
  return definition;
}

StandardObject Gadget() {
  StandardObject object;
  object.StandardObjectName = "gadget";
  object.StandardObjectLabel = "Gadget";
  // One key of each kind: the INT key is held to a number range, the VARCHAR key takes text such
  // as "007" as it stands.
  object.RecordIdentifiers.Keys = {{"GadgetNo", "INT"}, {"Plant", "VARCHAR"}};
  return object;
}

std::vector<FieldDefintion> GadgetDefinitions() {
  // Each definition carries at most one constraint, so a failing case points to a single rule.
  FieldConstraints required;
  required.Required = true;
  FieldConstraints short_text;
  short_text.MaximumLength = 5;
  FieldConstraints colours;
  colours.AllowedValues = {"Red", "Green"};
  return {Definition("Colour", "String", colours), Definition("Code", "String", short_text),
          Definition("Owner", "String", required), Definition("Count", "Integer"), Definition("Weight", "Decimal"),
          Definition("Inspected", "Boolean"),      Definition("Due", "Date"),    Definition("Start", "Time"),
          Definition("Grade", "Char")};
}

// A row as the custom-field reader makes it: FieldNullable carries Required, FieldRequirement Unique.
DataRow GadgetRow(int64_t id, std::string field, std::string value, std::string gadget_no = "417",
                  std::string plant = "North") {
  // The default key values pass the check, so a case about a field gets only that field's finding.
  // A case about the keys passes an empty field name, and the row then holds the two keys alone.
  std::vector<DatasourceField> inputs = {Cell("GadgetNo", "INT", std::move(gadget_no)),
                                         Cell("Plant", "VARCHAR", std::move(plant))};
  if (!field.empty()) {
    // The cell takes its type and flags from the definition that the check is given later, so the
    // two cannot disagree. Names in the list are unique, so value is moved at most once. A name
    // without a definition adds no cell, and the case would then test the keys only.
    for (const FieldDefintion& definition : GadgetDefinitions()) {
      if (definition.FieldName != field) continue;
      inputs.push_back(Cell(field, definition.FieldTypeName, std::move(value),
                            {definition.Constraints.Unique, definition.Constraints.Required}));
    }
  }
  return Row(id, std::move(inputs));
}

TEST(CheckCustomFieldRows, JudgesCellsAgainstTheDefinitionsAndTheKeys) {
  struct Case {
    DataRow row;
    const char* severity;
    const char* field;
    const char* message_part;
  };
  // Five "é" are ten bytes but five characters and just fit Code's maximum of 5. An emptied Colour
  // passes although "" is not among its allowed values. The comma in "sent as 0," keeps the
  // Integer message apart from the Decimal one, which says 0.0. For the INT key, 3000000000 lies
  // above the 32-bit maximum of 2147483647, and 0417 is refused for its leading zero with the same
  // wording. A row without cells gives one finding for the row, not one per missing key.
  const Case cases[] = {
      {GadgetRow(1, "Colour", "Red"), "", "", ""},
      {GadgetRow(1, "Colour", "Purple"), "error", "Colour", "allowed values (Red, Green)"},
      {GadgetRow(1, "Colour", ""), "", "", ""},  // an optional field emptied: null
      {GadgetRow(1, "Code", "ABCDE"), "", "", ""},
      {GadgetRow(1, "Code", "ABCDEF"), "error", "Code", "6 characters long; the field takes at most 5"},
      {GadgetRow(1, "Code", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "", "", ""},  // characters, not bytes
      {GadgetRow(1, "Owner", ""), "error", "Owner", "required"},
      {GadgetRow(1, "Count", "12"), "", "", ""},
      {GadgetRow(1, "Count", "12.5"), "error", "Count", "whole number"},
      {GadgetRow(1, "Count", ""), "warning", "Count", "sent as 0,"},
      {GadgetRow(1, "Weight", "2.75"), "", "", ""},
      {GadgetRow(1, "Weight", "heavy"), "error", "Weight", "not a number"},
      {GadgetRow(1, "Weight", ""), "warning", "Weight", "sent as 0.0"},
      {GadgetRow(1, "Inspected", "true"), "", "", ""},
      {GadgetRow(1, "Inspected", "yes"), "error", "Inspected", "true or false"},
      {GadgetRow(1, "Grade", "A"), "error", "Grade", "request invalid"},  // generic types go unquoted
      {GadgetRow(1, "Due", "3/5/2024"), "", "", ""},
      {GadgetRow(1, "Due", "next Tuesday"), "warning", "Due", "sent unchanged"},
      {GadgetRow(1, "Start", "7:30:00.25"), "", "", ""},
      {GadgetRow(1, "Start", "7:30 PM"), "warning", "Start", "sent unchanged"},
      // The keys name the record.
      {GadgetRow(1, "", "", ""), "error", "GadgetNo", "empty"},
      {GadgetRow(1, "", "", "0417"), "error", "GadgetNo", "range of INT"},
      {GadgetRow(1, "", "", "3000000000"), "error", "GadgetNo", "range of INT"},
      {GadgetRow(1, "", "", "417", "007"), "", "", ""},  // a text key takes any text
      {Row(1, {Cell("Plant", "VARCHAR", "North"), Cell("Colour", "String", "Red")}), "error", "GadgetNo",
       "missing"},
      {Row(1, {}), "error", "", "empty"},
  };
  const StandardObject object = Gadget();
  const std::vector<FieldDefintion> definitions = GadgetDefinitions();
  for (const Case& c : cases) {
    std::vector<RowFinding> findings = CheckCustomFieldRowList({c.row}, object, definitions);
    // The row as JSON names the failing case, since the cases have no titles.
    const std::string where = ToJson(c.row).dump();
    ASSERT_EQ(SeverityOf(findings), c.severity) << where;
    if (findings.empty()) continue;
    EXPECT_EQ(findings[0].Field, c.field) << where;
    EXPECT_NE(findings[0].Message.find(c.message_part), std::string::npos) << where << ": " << findings[0].Message;
  }
}

TEST(CheckCustomFieldRows, ReportsTheTemplateDescriptionRows) {
  const StandardObject object = Gadget();
  // From row 2 on the key cells are empty, which in a data row is an error of its own. Each row
  // must still give a single finding without a field, so the description in the Colour cell has to
  // decide for the whole row.
  std::vector<DataRow> rows = {
      Row(1, {Cell("GadgetNo", "INT", "Type: INT"), Cell("Colour", "String", "Type: String")}),
      Row(2, {Cell("GadgetNo", "INT", ""), Cell("Colour", "String", "Required: false")}),
      Row(3, {Cell("GadgetNo", "INT", ""), Cell("Colour", "String", "Unique: false")}),
      Row(4, {Cell("GadgetNo", "INT", ""), Cell("Colour", "String", "Allowed: Red,Green,")}),
      Row(5, {Cell("GadgetNo", "INT", ""), Cell("Colour", "String", "Max Length: 5")}),
  };
  std::vector<RowFinding> findings = CheckCustomFieldRowList(rows, object, GadgetDefinitions());
  ASSERT_EQ(findings.size(), 5u);
  for (size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(findings[i].RowID, static_cast<int64_t>(i + 1));
    EXPECT_EQ(findings[i].Field, "");
    EXPECT_NE(findings[i].Message.find("template's"), std::string::npos);
  }
}

// ---- Agreement with the bodies -----------------------------------------------------------------------

bool HasError(const std::vector<RowFinding>& findings) {
  // Warnings do not count, so rows that only carry warnings, such as an empty int sent as 0, must
  // also give a body that parses.
  for (const RowFinding& finding : findings) {
    if (finding.Severity == kFindingError) return true;
  }
  return false;
}

// Cell texts chosen to hit every branch of both builders: numbers of each shape, words, JSON fragments,
// dates read and refused, escapes.
const std::vector<std::string> kValues = {
    "", "0", "12", "-7", "012", "12.5", "1e3", "12.", ".5", "true", "false", "null", "TRUE", "abc",
    "\"q\"", "[1,2]", "{\"a\":1}", "1}, \"x\": {2", "1/15/2024", "2/30/2024", "7:30:00", "say \"hi\"\n\\",
    "Type: int", " 12", "3000000000", "-", "NaN", "\xC3\xA9", "\xFF"};
// The capitalised "String" and "Date" are on purpose: in data-source rows they are generic types,
// whose cells go out unquoted.
const std::vector<std::string> kPlexTypes = {"string", "date", "int", "decimal", "boolean", "guid", "String",
                                             "Date"};
// DateTime is drawn only here; the tables above have no case for it. Char stands for the types
// whose cells go out unquoted.
const std::vector<std::string> kCustomTypes = {"String", "Integer", "Decimal", "Date", "DateTime", "Time",
                                               "Boolean", "Char"};

TEST(RowCheckProperty, EveryRowWithoutErrorsGivesABodyThatParsesAsJson) {
  // The fixed seed makes a build draw the same rows on each run, so a failure can be repeated.
  std::mt19937 random(20240115);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const StandardObject object = Gadget();
  int plex_clean = 0;
  int custom_clean = 0;
  for (int i = 0; i < 20000; ++i) {
    DataRow plex = Row(i, {});
    // The keys draw from the same texts as the other cells, so many custom rows already fail on
    // GadgetNo, for instance with "" or 3000000000.
    DataRow custom = Row(i, {Cell("GadgetNo", "INT", pick(kValues)), Cell("Plant", "VARCHAR", pick(kValues))});
    // Built anew for each row, since the types of F0 to F2 change from row to row; the object
    // supplies only the keys.
    std::vector<FieldDefintion> definitions;
    for (int f = 0; f < 3; ++f) {
      const std::string name = "F" + std::to_string(f);
      const Flags flags{random() % 2 == 0, random() % 2 == 0};
      plex.Inputs.push_back(Cell(name, pick(kPlexTypes), pick(kValues), flags));
      custom.Inputs.push_back(Cell(name, pick(kCustomTypes), pick(kValues), flags));
      // The type is read back from the cell just added, because a second pick could give the
      // definition another type than its cell.
      definitions.push_back(Definition(name, custom.Inputs.back().FieldType));
      // Follows the reader's convention that a custom-field cell carries Required in its nullable
      // flag. Without this line the cell and its definition could disagree on whether the field
      // may be empty.
      definitions.back().Constraints.Required = flags.nullable;
    }
    // The property runs one way: a row with an error is skipped, and nothing is claimed about its
    // body.
    if (!HasError(CheckDataSourceRows({plex}))) {
      ++plex_clean;
      const std::string body = FormatPlexJSON(plex);
      // accept only checks the syntax and returns false on bad text instead of throwing, so the
      // failing body can be printed.
      ASSERT_TRUE(Json::accept(body)) << body;
    }
    if (!HasError(CheckCustomFieldRowList({custom}, object, definitions))) {
      ++custom_clean;
      const std::string body = FormatSingleCustomFieldJSON(custom, object);
      ASSERT_TRUE(Json::accept(body)) << body;
    }
  }
  // The property means something only if many rows pass the check.
  EXPECT_GT(plex_clean, 200);
  // 200 is one percent of the 20000 rows; a check that refused nearly everything would fail here
  // instead of passing with nothing tested.
  EXPECT_GT(custom_clean, 200);
}

}  // namespace
}  // namespace qv
