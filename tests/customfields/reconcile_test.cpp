// Completing custom-field rows from searched records: the text forms, the missing names, and the
// matching of rows to records (the indexed form always checked against the direct one).
#include "customfields/reconcile.h"

#include "format/json_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/data_rows.h"

namespace qv {
namespace {

// Keeps the members in the order of the text. That order matters where the first identifier of a
// reference is picked.
OrderedJson J(const std::string& text) { return OrderedJson::parse(text); }

FieldDefintion Definition(const std::string& name, const std::string& type, bool unique = false,
                          bool required = false) {
  FieldDefintion definition;
  definition.StandardObjectName = "gadget";
  definition.FieldName = name;
  definition.FieldTypeName = type;
  definition.Constraints.Unique = unique;
  definition.Constraints.Required = required;
  return definition;
}

// Type and flags keep their defaults, since the matching tests look at names and values only.
DatasourceField Input(const std::string& name, const std::string& value) {
  DatasourceField field;
  field.FieldName = name;
  field.FieldValue = value;
  return field;
}

DataRow Row(int64_t id, std::vector<DatasourceField> inputs) { return test_rows::RowOf(id, std::move(inputs)); }

// Both arguments are JSON texts, so a test decides whether an identifier is a number, as in 417,
// or a string, as in "417".
CustomFieldsGet Record(const std::string& identifiers, const std::string& fields) {
  CustomFieldsGet record;
  record.StandardObjectName = "gadget";
  record.RecordIdentifiers = J(identifiers);
  record.CustomFields = J(fields);
  return record;
}

// Keys are declared VARCHAR even where the tests use numbers. KeyCount is taken from the list, so
// the two always agree.
StandardObject Gadget(std::vector<std::string> key_names) {
  StandardObject object;
  object.StandardObjectName = "gadget";
  object.StandardObjectLabel = "Gadget";
  for (auto& name : key_names) object.RecordIdentifiers.Keys.push_back({name, "VARCHAR"});
  object.RecordIdentifiers.KeyCount = static_cast<int64_t>(object.RecordIdentifiers.Keys.size());
  return object;
}

// Both forms of the list completion, which must always agree.
std::vector<DataRow> Complete(const std::vector<DataRow>& rows, const std::vector<CustomFieldsGet>& records,
                              const StandardObject& object, const FieldDefinitionSet& definitions) {
  // Both forms get the same input. The direct one serves as the reference for the indexed one.
  auto indexed = CompleteRowsFromRecords(rows, records, object, definitions);
  auto direct = CompleteRowsFromRecordsDirect(rows, records, object, definitions);
  EXPECT_EQ(indexed.size(), direct.size());
  // Runs only to the shorter length, so that differing sizes are reported as a failure instead of
  // reading past the end. ASSERT cannot be used here, as it needs a function that returns void.
  for (size_t i = 0; i < std::min(indexed.size(), direct.size()); ++i) {
    EXPECT_EQ(indexed[i].RowID, direct[i].RowID);
    EXPECT_EQ(indexed[i].Inputs.size(), direct[i].Inputs.size());
    for (size_t f = 0; f < std::min(indexed[i].Inputs.size(), direct[i].Inputs.size()); ++f) {
      EXPECT_EQ(indexed[i].Inputs[f].FieldName, direct[i].Inputs[f].FieldName);
      EXPECT_EQ(indexed[i].Inputs[f].FieldValue, direct[i].Inputs[f].FieldValue);
    }
  }
  return indexed;
}

// The value appended for `field` in a completed row ("<absent>" when none was appended).
std::string Appended(const DataRow& row, const std::string& field) {
  // Takes the first input of that name, whether it was appended or given in the row. Tests where
  // the row carries the field itself get the given value.
  for (const auto& input : row.Inputs) {
    if (input.FieldName == field) return input.FieldValue;
  }
  return "<absent>";
}

// Checks two ways of turning JSON into text side by side. AnyToString cuts numbers to their
// integer part and is the form used for comparing identifiers, while ValueText keeps the fraction
// and is the form written into appended fields.
TEST(TextForms, AnyToStringAndDefaultText) {
  struct Case {
    std::string json;
    std::string any_to_string;
    std::string default_text;
  };
  // AnyToString cuts towards zero, so -3.5 gives "-3" and -0.5 gives "0" without a sign, and 1e21
  // is written out in full although it is beyond 64 bits. ValueText turns to an exponent for large
  // and small numbers: 123456 stays plain but 1234567 becomes "1.234567e+06", and 0.0001 stays
  // plain but 0.00001 becomes "1e-05". Objects are printed with their names sorted, whatever the
  // order in the reply.
  const std::vector<Case> cases = {
      {"417", "417", "417"},
      {"417.0", "417", "417"},
      {"12.9", "12", "12.9"},
      {"-3.5", "-3", "-3.5"},
      {"-0.5", "0", "-0.5"},
      {"1500000", "1500000", "1.5e+06"},
      {"1.5e6", "1500000", "1.5e+06"},
      {"0.00001", "0", "1e-05"},
      {"0.0001", "0", "0.0001"},
      {"123456", "123456", "123456"},
      {"1234567", "1234567", "1.234567e+06"},
      {"1e21", "1000000000000000000000", "1e+21"},
      {R"("417.0")", "417.0", "417.0"},
      {R"("")", "", ""},
      {"true", "true", "true"},
      {"false", "false", "false"},
      {"null", "<nil>", "<nil>"},
      {R"([1, "a", null, [2.5]])", "[1 a <nil> [2.5]]", "[1 a <nil> [2.5]]"},
      {R"({"b": 1, "a": "x", "c": {"z": true}})", "map[a:x b:1 c:map[z:true]]", "map[a:x b:1 c:map[z:true]]"},
      {"{}", "map[]", "map[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(AnyToString(J(c.json)), c.any_to_string);
    EXPECT_EQ(ValueText(J(c.json)), c.default_text);
  }
}

// The order of preference is the first record identifier, then the display value, then the text of
// the whole value.
TEST(TextForms, ExtractRecordIdentifierValueFollowsTheDisplayRules) {
  struct Case {
    std::string json;
    std::string expected;
  };
  // An empty "recordIdentifiers", or one that is not an object, falls through to "displayValue",
  // and with no display value either the empty one gives "". An object with neither member is
  // printed whole, as in "map[a:x b:2]".
  const std::vector<Case> cases = {
      // The first identifier in reply order, not in name order.
      {R"({"recordIdentifiers": {"partNo": "X-100", "id": 7}, "displayValue": "Widget 100"})", "X-100"},
      {R"({"recordIdentifiers": {"id": 7, "partNo": "X-100"}})", "7"},
      {R"({"recordIdentifiers": {"qty": 1500000}})", "1.5e+06"},
      {R"({"recordIdentifiers": {}, "displayValue": "Widget 100"})", "Widget 100"},
      {R"({"recordIdentifiers": {}})", ""},
      {R"({"recordIdentifiers": "X-100", "displayValue": "Widget 100"})", "Widget 100"},
      {R"({"displayValue": 12.5})", "12.5"},
      {R"({"displayValue": null})", "<nil>"},
      {R"({"b": 2, "a": "x"})", "map[a:x b:2]"},
      {R"("plain")", "plain"},
      {"1500000", "1.5e+06"},
      {"true", "true"},
  };
  // The JSON text is added to any failure message, which tells the cases apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ExtractRecordIdentifierValue(J(c.json)), c.expected);
  }
}

// Names are compared with their case, so a row with "Colour" is still missing "colour". GadgetNo
// has no definition and is simply passed over.
TEST(MissingFields, InDefinitionOrderAndExactNames) {
  auto definitions = FieldDefinitionSet::Build(
      {Definition("Colour", "String"), Definition("Weight", "Decimal"), Definition("colour", "String")});
  DataRow row = Row(1, {Input("GadgetNo", "1"), Input("Colour", "Blue")});
  EXPECT_EQ(MissingFieldNames(*definitions, row), (std::vector<std::string>{"Weight", "colour"}));

  // Inputs outnumbering the definitions (keys plus every field) leave nothing missing.
  DataRow full = Row(2, {Input("GadgetNo", "1"), Input("Plant", "N"), Input("Colour", "Blue"),
                         Input("Weight", "2"), Input("colour", "x")});
  EXPECT_TRUE(MissingFieldNames(*definitions, full).empty());
}

// The list keeps both entries, while the lookup by name returns the last one. A repeated name
// therefore takes its type from the later definition.
TEST(MissingFields, LaterDefinitionOfTheSameNameWinsTheIndex) {
  auto definitions = FieldDefinitionSet::Build({Definition("Colour", "String"), Definition("Colour", "Integer")});
  ASSERT_EQ(definitions->list.size(), 2u);
  EXPECT_EQ(definitions->Find("Colour")->FieldTypeName, "Integer");
  EXPECT_EQ(definitions->Find("Missing"), nullptr);
}

// Checks one completion in detail: which names are appended, in what order, and where type, flags
// and value come from.
TEST(MappMissingFields, AppendsCurrentValuesWithTheDefinitionsTypeAndFlags) {
  auto definitions = FieldDefinitionSet::Build({
      Definition("Colour", "String", /*unique=*/true, /*required=*/false),
      Definition("Weight", "Decimal", false, true),
      Definition("Supplier", "Reference"),
      Definition("Count", "Integer"),
      Definition("Note", "String"),
  });
  // Covers the kinds of current value: a number, a null, a reference object and, with Note, a
  // field the record does not have. Count is 3 here but 5 in the row, so an overwrite would show.
  CustomFieldsGet record = Record(R"({"GadgetNo": 417})", R"({
      "Weight": 1500000, "Colour": null, "Count": 3,
      "Supplier": {"recordIdentifiers": {"supplierCode": "X-100"}, "displayValue": "Widget 100"}})");
  DataRow row = Row(9, {Input("GadgetNo", "417"), Input("Count", "5")});
  // Set to something other than 0, so that a given input can be told from an appended one, whose
  // column number is 0.
  row.Inputs[0].ColumnNumber = 1;

  // The names are passed in directly, so this function does not work out for itself what is
  // missing. It appends in the order of this list and drops a name that has no definition.
  DataRow done = MappMissingFields({"Colour", "Weight", "Supplier", "Note", "Undefined"}, record, row, *definitions);

  ASSERT_EQ(done.Inputs.size(), 6u);  // two given, four appended; "Undefined" has no definition
  EXPECT_EQ(done.RowID, 9);
  EXPECT_EQ(done.Inputs[0].ColumnNumber, 1);
  EXPECT_EQ(done.Inputs[1].FieldValue, "5");  // given inputs stay as they are
  struct Expected {
    std::string name, type, value;
    bool unique, required;
  };
  // A null value and a value the record lacks both end up as an empty text, not as "<nil>". The
  // reference is reduced to its first identifier, "X-100", and the display value is ignored.
  const std::vector<Expected> appended = {
      {"Colour", "String", "", true, false},       // null current value
      {"Weight", "Decimal", "1.5e+06", false, true},
      {"Supplier", "Reference", "X-100", false, false},
      {"Note", "String", "", false, false},        // not carried by the record at all
  };
  for (size_t i = 0; i < appended.size(); ++i) {
    // The first two inputs are the given ones, so the appended ones start at index 2.
    const auto& input = done.Inputs[2 + i];
    SCOPED_TRACE(appended[i].name);
    EXPECT_EQ(input.ColumnNumber, 0);
    EXPECT_EQ(input.FieldName, appended[i].name);
    EXPECT_EQ(input.FieldType, appended[i].type);
    EXPECT_EQ(input.FieldValue, appended[i].value);
    // FieldRequirement takes the definition's Unique flag and FieldNullable its Required flag.
    // Colour is unique only and Weight required only, so mixing up the two would fail.
    EXPECT_EQ(input.FieldRequirement, appended[i].unique);
    EXPECT_EQ(input.FieldNullable, appended[i].required);
  }
}

// With Colour as the only definition, the value appended for it tells which record a row was
// matched to. An empty text means that none was found.
class Matching : public ::testing::Test {
 protected:
  std::shared_ptr<const FieldDefinitionSet> definitions_ = FieldDefinitionSet::Build({Definition("Colour", "String")});
};

// Only the record's side is cut to an integer. The record number 12.9 becomes "12" and so meets
// the row text "12", but not "12.9". The row's text is compared as it stands, so "417.0" does not
// meet the record number 417.
TEST_F(Matching, NumbersCompareByTheirIntegerPart) {
  StandardObject object = Gadget({"GadgetNo"});
  std::vector<CustomFieldsGet> records = {Record(R"({"GadgetNo": 417})", R"({"Colour": "Red"})"),
                                          Record(R"({"GadgetNo": 12.9})", R"({"Colour": "Blue"})")};
  auto done = Complete({Row(1, {Input("GadgetNo", "417")}), Row(2, {Input("GadgetNo", "417.0")}),
                        Row(3, {Input("GadgetNo", "12")}), Row(4, {Input("GadgetNo", "12.9")})},
                       records, object, *definitions_);
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(Appended(done[0], "Colour"), "Red");
  EXPECT_EQ(Appended(done[1], "Colour"), "");
  EXPECT_EQ(Appended(done[2], "Colour"), "Blue");
  EXPECT_EQ(Appended(done[3], "Colour"), "");
}

// A row matches once the number of its key inputs whose value is among the record's identifier
// values reaches the number of identifiers. Here the record has two, 1 and 2: A=1 with B=2 counts
// two and matches, A=1 alone or with B=3 counts one and does not.
TEST_F(Matching, MultiKeyRecordsNeedEveryIdentifierAmongTheKeys) {
  StandardObject object = Gadget({"A", "B", "C"});
  std::vector<CustomFieldsGet> records = {Record(R"({"x": 1, "y": 2})", R"({"Colour": "Both"})")};
  struct Case {
    std::vector<DatasourceField> inputs;
    std::string expected;
  };
  // Position plays no part either: A=2 with B=1 still counts two. A further key with an unknown
  // value, C=3, does no harm, because the count only has to be reached.
  const std::vector<Case> cases = {
      {{Input("A", "1"), Input("B", "2")}, "Both"},
      {{Input("A", "2"), Input("B", "1")}, "Both"},
      {{Input("A", "1"), Input("B", "2"), Input("C", "3")}, "Both"},
      {{Input("A", "1")}, ""},
      {{Input("A", "1"), Input("B", "3")}, ""},
      // Identifier names play no part: the record's names differ from the key names entirely.
      {{Input("C", "2"), Input("Colourless", "x"), Input("A", "1")}, "Both"},
      // A repeated key value reaches the count alone.
      {{Input("A", "1"), Input("B", "1")}, "Both"},
  };
  int64_t id = 0;
  for (const auto& c : cases) {
    // The number names the case in failure messages and also serves as the row's RowID.
    SCOPED_TRACE(++id);
    auto done = Complete({Row(id, c.inputs)}, records, object, *definitions_);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(Appended(done[0], "Colour"), c.expected);
  }
}

// The string "5" and the number 5 give the same text, so the first two records both fit row 1 and
// the earlier one is taken. Of four rows three come back, because the second row with RowID 1 is
// dropped, even though its key value is a different one.
TEST_F(Matching, FirstRecordWinsAndEachRowIdComesBackOnce) {
  StandardObject object = Gadget({"GadgetNo"});
  std::vector<CustomFieldsGet> records = {Record(R"({"GadgetNo": "5"})", R"({"Colour": "First"})"),
                                          Record(R"({"GadgetNo": 5})", R"({"Colour": "Second"})"),
                                          Record(R"({"GadgetNo": 6})", R"({"Colour": "Six"})")};
  auto done = Complete({Row(1, {Input("GadgetNo", "5")}), Row(2, {Input("GadgetNo", "6")}),
                        Row(1, {Input("GadgetNo", "6")}), Row(3, {Input("GadgetNo", "7")})},
                       records, object, *definitions_);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].RowID, 1);
  EXPECT_EQ(Appended(done[0], "Colour"), "First");
  EXPECT_EQ(done[0].Inputs[0].FieldValue, "5");  // the first row of RowID 1, not the second
  EXPECT_EQ(done[1].RowID, 2);
  EXPECT_EQ(Appended(done[1], "Colour"), "Six");
  // A row that matches no record is still returned, with the missing field appended and empty.
  EXPECT_EQ(done[2].RowID, 3);
  EXPECT_EQ(Appended(done[2], "Colour"), "");
}

// A record without identifiers needs a count of zero, which any row would reach, so it has to be
// ruled out on its own. It comes first in the list and would otherwise give "Nobody" to both rows.
TEST_F(Matching, RecordsWithoutIdentifiersAndEmptyInputs) {
  StandardObject object = Gadget({"GadgetNo"});
  std::vector<CustomFieldsGet> records = {Record("{}", R"({"Colour": "Nobody"})"),
                                          Record(R"({"GadgetNo": ""})", R"({"Colour": "Blank"})")};
  auto done = Complete({Row(1, {Input("GadgetNo", "")}), Row(2, {Input("Other", "x")})}, records, object,
                       *definitions_);
  ASSERT_EQ(done.size(), 2u);
  // An empty key value is compared like any other text and meets the record's empty identifier.
  // Row 2 has no key input at all, which is not the same as an empty one, so it stays unmatched.
  EXPECT_EQ(Appended(done[0], "Colour"), "Blank");
  EXPECT_EQ(Appended(done[1], "Colour"), "");
  EXPECT_TRUE(Complete({}, records, object, *definitions_).empty());
}

// The record does match the row by its key, but nothing is missing, so the given "Mine" stays and
// "Red" is not used.
TEST_F(Matching, RowsCarryingEveryFieldComeBackUnchanged) {
  StandardObject object = Gadget({"GadgetNo"});
  std::vector<CustomFieldsGet> records = {Record(R"({"GadgetNo": 1})", R"({"Colour": "Red"})")};
  auto done = Complete({Row(1, {Input("GadgetNo", "1"), Input("Colour", "Mine")})}, records, object, *definitions_);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].Inputs.size(), 2u);
  EXPECT_EQ(done[0].Inputs[1].FieldValue, "Mine");

  // No definitions: nothing is missing, rows come back unchanged.
  auto none = FieldDefinitionSet::Build({});
  auto plain = Complete({Row(4, {Input("GadgetNo", "1")})}, records, object, *none);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Inputs.size(), 1u);
}

// Random chunks with few distinct values, so that rows repeat RowIDs and key values, records repeat
// identifiers, and multi-key records meet rows with repeated keys: the indexed form must give exactly
// what the direct form gives.
TEST(MatchingRandomized, IndexedFormEqualsDirectForm) {
  // The fixed seed makes every run use the same data, so a failure can be repeated. The numbers
  // are taken straight from the generator, whose sequence the C++ standard fixes, while the
  // results of the library's distributions may differ between implementations.
  std::mt19937 random(20261215);
  // Gives 0 up to below - 1. The argument must be greater than 0, since the remainder of a
  // division by 0 is undefined.
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  auto definitions = FieldDefinitionSet::Build({Definition("F1", "String"), Definition("F2", "Integer")});
  int matched_rows = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // One to four keys, so that records with up to three identifiers meet objects with fewer, as
    // many and more keys than that.
    int key_count = 1 + pick(4);
    std::vector<std::string> names;
    for (int k = 0; k < key_count; ++k) names.push_back("K" + std::to_string(k));
    StandardObject object = Gadget(names);

    std::vector<CustomFieldsGet> records;
    // From 0 to 39, so rounds without any record can occur as well.
    int record_count = pick(40);
    for (int r = 0; r < record_count; ++r) {
      OrderedJson identifiers = OrderedJson::object();
      int identifier_count = pick(4);  // 0 to 3 identifiers, independent of the object's keys
      for (int i = 0; i < identifier_count; ++i) {
        // Six values in all, which makes equal identifiers, and with them several fitting records
        // for one row, common.
        int v = pick(6);
        std::string name = "id" + std::to_string(i);
        // All three shapes give the same text when compared: for v = 3 they are 3, 3.7 and "3",
        // and each reads "3". The rows below hold such digits, so every shape can be matched.
        switch (pick(3)) {
          case 0: identifiers[name] = v; break;
          case 1: identifiers[name] = v + 0.7; break;
          default: identifiers[name] = std::to_string(v); break;
        }
      }
      CustomFieldsGet record;
      record.RecordIdentifiers = identifiers;
      // The value holds the record's own number, as in "r12". If the two forms choose different
      // records for a row, the F1 values differ and the comparison fails.
      record.CustomFields = OrderedJson{{"F1", "r" + std::to_string(r)}};
      // About half of the records lack F2, which also exercises the empty text for a field the
      // record does not carry.
      if (pick(2)) record.CustomFields["F2"] = r;
      records.push_back(std::move(record));
    }

    std::vector<DataRow> rows;
    int row_count = pick(40);
    for (int r = 0; r < row_count; ++r) {
      std::vector<DatasourceField> inputs;
      // From none up to one more than the number of keys. Names are drawn independently, so a row
      // can repeat a key or leave one out.
      int input_count = pick(key_count + 2);
      for (int i = 0; i < input_count; ++i) {
        // About one input in five is the field F1 itself. Such a row is not missing F1 and keeps
        // its own digit.
        std::string name = pick(5) == 0 ? "F1" : names[static_cast<size_t>(pick(key_count))];
        inputs.push_back(Input(name, std::to_string(pick(6))));
      }
      // Only 30 RowIDs for up to 39 rows, so repeated ones turn up and the dropping of later rows
      // is tested too.
      rows.push_back(Row(pick(30), inputs));
    }

    auto indexed = CompleteRowsFromRecords(rows, records, object, *definitions);
    auto direct = CompleteRowsFromRecordsDirect(rows, records, object, *definitions);
    // ASSERT stops at the first difference, and the traced round number tells which data set
    // caused it. It also keeps the loops below from reading past the end of the shorter list.
    ASSERT_EQ(indexed.size(), direct.size());
    for (size_t i = 0; i < indexed.size(); ++i) {
      ASSERT_EQ(indexed[i].RowID, direct[i].RowID);
      ASSERT_EQ(indexed[i].Inputs.size(), direct[i].Inputs.size());
      for (size_t f = 0; f < indexed[i].Inputs.size(); ++f) {
        ASSERT_EQ(indexed[i].Inputs[f].FieldName, direct[i].Inputs[f].FieldName);
        ASSERT_EQ(indexed[i].Inputs[f].FieldValue, direct[i].Inputs[f].FieldValue);
        // The type is compared here as well, which the Complete helper above does not do.
        ASSERT_EQ(indexed[i].Inputs[f].FieldType, direct[i].Inputs[f].FieldType);
      }
      // Only a record's value begins with "r": an unmatched row has an empty F1 and a given F1 is
      // a digit. Searching backwards from position 0 looks at the first character alone.
      if (Appended(indexed[i], "F1").rfind('r', 0) == 0) ++matched_rows;
    }
  }
  EXPECT_GT(matched_rows, 500);  // the data must exercise matches, not only misses
}

}  // namespace
}  // namespace qv
