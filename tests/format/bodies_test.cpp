/*
 * Pins the exact text of the request bodies made from data rows: one format for data-source rows,
 * and an update and a search format for custom-field rows. Small builders make the rows and a
 * two-key object, a formatter turns them into text, and most results are compared byte for byte,
 * so spacing and member order count as much as content. Bodies with awkward texts are parsed back
 * instead and their values compared. The chunk search and the handling of unreadable dates also
 * print to standard output, so tests capture that output around the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/custom_field_body.h"
#include "format/plex_body.h"
#include "platform/json.h"

namespace qv {
namespace {

// FieldRequirement keeps its default here. The nullable flag shows in the empty cases: an empty
// integer is written as null when it is set and as 0 when it is not.
DatasourceField Input(std::string name, std::string type, std::string value, bool nullable = false) {
  DatasourceField field;
  field.FieldName = std::move(name);
  field.FieldType = std::move(type);
  field.FieldValue = std::move(value);
  field.FieldNullable = nullable;
  return field;
}

// Fills Inputs alone; a test that needs RowID, Outputs or Columns sets them afterwards.
DataRow Row(std::vector<DatasourceField> inputs) {
  DataRow row;
  row.Inputs = std::move(inputs);
  return row;
}

// Json::accept answers false for malformed text where Json::parse would throw, so a bad body fails
// an expectation instead of ending the test with an exception.
bool IsValidJson(const std::string& text) { return Json::accept(text); }

// ---- Data-source row body ----------------------------------------------------------------------------

TEST(FormatPlexJSONTest, WorkedExampleByteForByte) {
  DataRow row = Row({Input("Part_No", "string", "ABC-1"), Input("Qty", "integer", "", true),
                     Input("Due", "date", "1/15/2024")});
  // RowID, Outputs and Columns are filled so that the expected text proves that none of them
  // reaches the body.
  row.RowID = 9;
  row.Outputs = {Input("Ignored", "string", "x")};
  row.Columns = {Input("AlsoIgnored", "string", "y")};
  // Members are joined by a bare comma, while each colon is followed by one space. The date
  // 1/15/2024 is read month first and gets midnight UTC.
  EXPECT_EQ(FormatPlexJSON(row), R"({"Part_No": "ABC-1","Qty": null,"Due": "2024-01-15T00:00:00Z"})");
}

// The type text decides the form: string is quoted and escaped, date is converted and then quoted,
// and the other types here are written as they stand, so their value has to be a JSON literal
// already for the body to parse.
TEST(FormatPlexJSONTest, RendersEachValueByItsExactType) {
  struct Case {
    DatasourceField field;
    const char* body;
  };
  // A date with its own offset keeps it: 10:00:00-05:00 is not turned into 15:00 UTC. A date that
  // cannot be read, such as soon or the empty text, goes out quoted and unchanged.
  const Case cases[] = {
      {Input("A", "string", ""), R"({"A": ""})"},
      {Input("A", "integer", ""), R"({"A": 0})"},
      {Input("A", "integer", "", true), R"({"A": null})"},
      {Input("A", "decimal", "12.50"), R"({"A": 12.50})"},
      {Input("A", "boolean", "true"), R"({"A": true})"},
      {Input("A", "String", "ABC"), R"({"A": ABC})"},  // capital S is not text: sent unquoted
      {Input("A", "Date", "1/15/2024"), R"({"A": 1/15/2024})"},
      {Input("A", "date", "2024-01-15T10:00:00-05:00"), R"({"A": "2024-01-15T10:00:00-05:00"})"},
      {Input("A", "date", ""), R"({"A": ""})"},
      {Input("A", "date", "soon"), R"({"A": "soon"})"},
      {Input("A", "string", "say \"hi\" \\ bye"), R"({"A": "say \"hi\" \\ bye"})"},
      {Input("A", "string", "line1\nline2\ttab\x01"), R"({"A": "line1\nline2\ttab\u0001"})"},
      {Input("Qu\"ote", "integer", "1"), R"({"Qu\"ote": 1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPlexJSON(Row({c.field})), c.body) << c.field.FieldType << " " << c.field.FieldValue;
  }
}

// No inputs must still leave a complete JSON object, not an empty text.
TEST(FormatPlexJSONTest, RowWithoutInputsIsAnEmptyObject) { EXPECT_EQ(FormatPlexJSON(DataRow{}), "{}"); }

TEST(FormatPlexJSONTest, BodiesOfValidLiteralsAreValidJsonWhateverTheTexts) {
  // Mixes the short escapes, the raw control byte 0x1F, a slash and two multi-byte UTF-8
  // characters, the second being U+2028. It serves as field name and as value, so escaping is
  // tested on both sides of the colon.
  std::string awkward = "\"\\/\b\f\n\r\t\x1f \xC3\xA9 \xE2\x80\xA8 end";
  // The integer text -1.5e3 is copied unquoted and is a valid JSON number, which is why it parses
  // back as -1500.0.
  DataRow row = Row({Input(awkward, "string", awkward), Input("n", "integer", "-1.5e3"),
                     Input("d", "date", awkward), Input("e", "integer", "", false)});
  std::string body = FormatPlexJSON(row);
  // Stops the test here on a bad body, because Json::parse below would throw.
  ASSERT_TRUE(IsValidJson(body)) << body;
  Json parsed = Json::parse(body);
  EXPECT_EQ(parsed[awkward], awkward);
  EXPECT_EQ(parsed["d"], awkward);
  EXPECT_EQ(parsed["n"], -1500.0);
  EXPECT_EQ(parsed["e"], 0);
}

TEST(FormatPlexJSONTest, UnreadableDatePrintsTheParseFailureAndIsSentUnchanged) {
  // Googletest allows one stdout capture at a time, so each CaptureStdout has to be closed by
  // GetCapturedStdout before the next one starts.
  testing::internal::CaptureStdout();
  std::string body = FormatPlexJSON(Row({Input("Due", "date", "")}));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(body, R"({"Due": ""})");
  // The middle of the line is the date parser's own reason, so rewording a parser error changes
  // this output too.
  EXPECT_EQ(printed, "Error parsing date '': empty value. Sending original value.\n");

  testing::internal::CaptureStdout();
  // The body is dropped, as the printed line is what counts here. February 2024 has 29 days, so
  // day 30 is refused even in a leap year.
  FormatPlexJSON(Row({Input("Due", "date", "2/30/2024")}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error parsing date '2/30/2024': day 30 out of range for month 2 of 2024. Sending original value.\n");
}

// ---- Custom-field bodies -----------------------------------------------------------------------------

StandardObject Gadget() {
  StandardObject object;
  // Name and label differ in their first letter, which lets the expected texts show which one is
  // used: the update body carries gadget, the search bodies carry Gadget.
  object.StandardObjectName = "gadget";
  object.StandardObjectLabel = "Gadget";
  // The order of Keys sets the order of the identifiers in a body. INT lets a fitting value go
  // unquoted; VARCHAR values are quoted.
  object.RecordIdentifiers.Keys = {{"GadgetNo", "INT"}, {"Plant", "VARCHAR"}};
  object.RecordIdentifiers.KeyCount = 2;
  return object;
}

DataRow GadgetRow() {
  // Both keys come first, then one field for each of several types. The key inputs say Integer and
  // String, but as identifiers they are written by the key's type in the object. Weight is empty
  // to show the 0.0 form.
  return Row({Input("GadgetNo", "Integer", "417"), Input("Plant", "String", "North"),
              Input("Colour", "String", "Blue"), Input("Weight", "Decimal", ""),
              Input("Inspected", "Boolean", "true"), Input("DueDate", "Date", "3/5/2024"),
              Input("ShiftStart", "Time", "7:30:00")});
}

TEST(CustomFieldBodyTest, WorkedExamplesByteForByte) {
  // The update body is an array holding one object, with the identifiers as a single object. The
  // search body is a bare object, with the identifiers in an array.
  EXPECT_EQ(FormatSingleCustomFieldJSON(GadgetRow(), Gadget()),
            R"([{"standardObjectName": "gadget","recordIdentifiers": {"GadgetNo": 417,"Plant": "North"},)"
            R"("customFields": {"Colour": "Blue","Weight": 0.0,"Inspected": true,)"
            R"("DueDate": "2024-03-05T00:00:00Z","ShiftStart": "07:30:00"}}])");
  EXPECT_EQ(FormatSearchCustomField(GadgetRow(), Gadget()),
            R"({"standardObjectName": "Gadget","recordIdentifiers": [{"GadgetNo": 417,"Plant": "North"}]})");

  // The keys stand in reverse order in this row, yet the expected text has GadgetNo first.
  DataRow second = Row({Input("Plant", "String", "South"), Input("GadgetNo", "Integer", "418")});
  testing::internal::CaptureStdout();
  std::string chunk = FormatSearchCustomFieldChunk({GadgetRow(), second}, Gadget());
  std::string printed = testing::internal::GetCapturedStdout();
  const char* expected = R"({"standardObjectName": "Gadget","recordIdentifiers": )"
                         R"([{"GadgetNo": 417,"Plant": "North"},{"GadgetNo": 418,"Plant": "South"}]})";
  EXPECT_EQ(chunk, expected);
  // The chunk search prints the body it returns, followed by a newline.
  EXPECT_EQ(printed, std::string(expected) + "\n");
}

// Filled Integer and Decimal fields are quoted, 12 becoming "12", while empty ones are the bare
// numbers 0 and 0.0. Empty Date, Time and String fields become null. An unknown type is copied
// raw, and when empty it gives null or 0 depending on the nullable flag.
TEST(CustomFieldBodyTest, RendersFieldValuesByTheTable) {
  struct Case {
    DatasourceField field;
    const char* value;
  };
  // A time with seconds gets a two-digit hour and loses its fraction, so 7:30:00.25 becomes
  // 07:30:00. A time without seconds or with PM is not recognised and goes out quoted as it was.
  const Case cases[] = {
      {Input("F", "Date", ""), "null"},
      {Input("F", "DateTime", "2024-03-05 14:00:00 +0100"), R"("2024-03-05T14:00:00+01:00")"},
      {Input("F", "Date", "next Tuesday"), R"("next Tuesday")"},
      {Input("F", "Time", ""), "null"},
      {Input("F", "Time", "7:30:00.25"), R"("07:30:00")"},
      {Input("F", "Time", "07:30"), R"("07:30")"},
      {Input("F", "Time", "7:30:00 PM"), R"("7:30:00 PM")"},
      {Input("F", "String", ""), "null"},
      {Input("F", "String", "a\"b\nc"), R"("a\"b\nc")"},
      {Input("F", "Decimal", ""), "0.0"},
      {Input("F", "Decimal", "1.5"), R"("1.5")"},
      {Input("F", "Integer", ""), "0"},
      {Input("F", "Integer", "12"), R"("12")"},
      {Input("F", "Boolean", "false"), "false"},
      {Input("F", "Widget", "abc"), "abc"},
      {Input("F", "Widget", "", true), "null"},
      {Input("F", "Widget", "", false), "0"},
      {Input("F", "string", ""), "0"},  // letter case counts: "string" is a generic type here
  };
  StandardObject object = Gadget();
  for (const auto& c : cases) {
    // F is not a key of the object, so it lands in customFields, and the two keys missing from the
    // row leave recordIdentifiers empty.
    std::string expected = R"([{"standardObjectName": "gadget","recordIdentifiers": {},"customFields": {"F": )" +
                           std::string(c.value) + "}}]";
    EXPECT_EQ(FormatSingleCustomFieldJSON(Row({c.field}), object), expected)
        << c.field.FieldType << " " << c.field.FieldValue;
  }
}

TEST(CustomFieldBodyTest, KeyInputsAreIdentifiersWhereverTheyStandAndCommasStayRight) {
  StandardObject object = Gadget();
  // Keys last, a key twice, one key missing (Plant).
  DataRow row = Row({Input("Colour", "String", "Red"), Input("GadgetNo", "String", "1"),
                     Input("GadgetNo", "String", "2")});
  // A repeated key is written once per input, in row order, and the missing Plant adds neither a
  // member nor a comma.
  EXPECT_EQ(FormatSingleCustomFieldJSON(row, object),
            R"([{"standardObjectName": "gadget","recordIdentifiers": {"GadgetNo": 1,"GadgetNo": 2},)"
            R"("customFields": {"Colour": "Red"}}])");
  // Only keys: customFields stays an empty object; the key order is the object's, not the row's.
  DataRow keys_only = Row({Input("Plant", "String", "West"), Input("GadgetNo", "String", "5")});
  EXPECT_EQ(FormatSingleCustomFieldJSON(keys_only, object),
            R"([{"standardObjectName": "gadget","recordIdentifiers": {"GadgetNo": 5,"Plant": "West"},)"
            R"("customFields": {}}])");
}

TEST(CustomFieldBodyTest, ObjectWithoutKeysGivesEmptyIdentifierObjects) {
  StandardObject object = Gadget();
  // KeyCount stays at 2 here, so the empty identifiers below show that the formatters go by the
  // Keys list.
  object.RecordIdentifiers.Keys.clear();
  // Without keys, the would-be identifiers are ordinary fields rendered by their own types.
  EXPECT_EQ(FormatSingleCustomFieldJSON(GadgetRow(), object),
            R"([{"standardObjectName": "gadget","recordIdentifiers": {},"customFields": {"GadgetNo": "417",)"
            R"("Plant": "North","Colour": "Blue","Weight": 0.0,"Inspected": true,)"
            R"("DueDate": "2024-03-05T00:00:00Z","ShiftStart": "07:30:00"}}])");
  // One capture spans both chunk calls and its text is dropped at the end, which keeps the printed
  // bodies out of the test output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(FormatSearchCustomFieldChunk({GadgetRow(), GadgetRow()}, object),
            R"({"standardObjectName": "Gadget","recordIdentifiers": [{},{}]})");
  EXPECT_EQ(FormatSearchCustomFieldChunk({}, object), R"({"standardObjectName": "Gadget","recordIdentifiers": []})");
  testing::internal::GetCapturedStdout();
}

TEST(CustomFieldBodyTest, AnIntegerKeyThatIsNoIntegerKeepsTheBodyValidAndLeavesOtherRowsAlone) {
  StandardObject object = Gadget();
  // An empty integer key is written as "", unlike an ordinary empty Integer field, which becomes
  // 0. Sending 0 would name another record.
  DataRow bad = Row({Input("GadgetNo", "Integer", ""), Input("Plant", "String", "North")});
  DataRow worse = Row({Input("GadgetNo", "Integer", "12; DROP"), Input("Plant", "String", "North")});
  EXPECT_EQ(FormatSearchCustomField(bad, object),
            R"({"standardObjectName": "Gadget","recordIdentifiers": [{"GadgetNo": "","Plant": "North"}]})");
  EXPECT_TRUE(IsValidJson(FormatSingleCustomFieldJSON(worse, object)));
  testing::internal::CaptureStdout();
  // The rows to be left out stand first and last, so the expected text also checks that no comma
  // remains on either side of the kept row.
  std::string chunk = FormatSearchCustomFieldChunk({bad, GadgetRow(), worse}, object);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(chunk, R"({"standardObjectName": "Gadget","recordIdentifiers": [{"GadgetNo": 417,"Plant": "North"}]})");
}

// Only a JSON integer within the key's range goes unquoted; anything else is quoted and its row left out
// of a chunk search, so one such row cannot make the service refuse the search of the whole chunk.
TEST(CustomFieldBodyTest, IntegerKeysGoUnquotedOnlyAsJsonIntegersInTheirRange) {
  struct KeyCase {
    const char* type;
    const char* text;
    // True means the text is written bare and its row stays in a chunk search; false means it is
    // quoted and the row is left out.
    bool unquoted;
  };
  // INT runs from -2147483648 to 2147483647, so 2147483648 is quoted under INT and bare under
  // BIGINT, whose limits are those of a signed 64-bit number. The written form counts as well as
  // the value: 417.0 and 4e2 are whole numbers, yet both are quoted.
  const KeyCase cases[] = {
      {"INT", "417", true},
      {"INT", "0", true},
      {"INT", "-3", true},
      {"INT", "-0", true},
      {"INT", "2147483647", true},
      {"INT", "-2147483648", true},
      {"INT", "0417", false},  // JSON has no leading zeros
      {"INT", "00", false},
      {"INT", "-0417", false},
      {"INT", "2147483648", false},
      {"INT", "-2147483649", false},
      {"INT", "+417", false},
      {"INT", "417.0", false},
      {"INT", "4e2", false},
      {"INT", "-", false},
      {"BIGINT", "2147483648", true},
      {"BIGINT", "9223372036854775807", true},
      {"BIGINT", "-9223372036854775808", true},
      {"BIGINT", "9223372036854775808", false},
      {"BIGINT", "99999999999999999999999", false},
      {"BIGINT", "007", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    StandardObject object = Gadget();
    // Keys[0] is GadgetNo. The object is built anew for each case, so a changed type does not
    // carry over.
    object.RecordIdentifiers.Keys[0].IdentityType = c.type;
    DataRow row = Row({Input("GadgetNo", "Integer", c.text), Input("Plant", "String", "North")});
    // The digits are copied as given, with no rewriting: -0 stays -0, and 0417 becomes "0417".
    const std::string written = c.unquoted ? c.text : "\"" + std::string(c.text) + "\"";
    const std::string identifiers = R"({"GadgetNo": )" + written + R"(,"Plant": "North"})";
    const std::string search = FormatSearchCustomField(row, object);
    EXPECT_EQ(search, R"({"standardObjectName": "Gadget","recordIdentifiers": [)" + identifiers + "]}");
    EXPECT_TRUE(IsValidJson(search)) << search;
    EXPECT_TRUE(IsValidJson(FormatSingleCustomFieldJSON(row, object)));
    testing::internal::CaptureStdout();
    // The second row is a good one, so the chunk still has an entry when the first is left out.
    // For 0417 the expected array holds 417 alone.
    const std::string chunk = FormatSearchCustomFieldChunk({row, GadgetRow()}, object);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(IsValidJson(chunk)) << chunk;
    EXPECT_EQ(chunk, R"({"standardObjectName": "Gadget","recordIdentifiers": [)" +
                         (c.unquoted ? identifiers + "," : std::string()) + R"({"GadgetNo": 417,"Plant": "North"}]})");
  }
}

TEST(CustomFieldBodyTest, EscapedTextsKeepEveryBodyValidJson) {
  StandardObject object = Gadget();
  // The update body uses the name and the search body the label, so each gets its own characters
  // that need escaping.
  object.StandardObjectName = "we\"ird\\name";
  object.StandardObjectLabel = "label\nwith\tcontrols\x02";
  // The DateTime text cannot be read as a date and is passed on unchanged, so its own quotes have
  // to be escaped as in any string.
  DataRow row = Row({Input("GadgetNo", "Integer", "-3"), Input("Plant", "String", "No\"rth\\"),
                     Input("No\nte", "String", "multi\r\nline"), Input("When", "DateTime", "\"quoted\"")});
  std::string update = FormatSingleCustomFieldJSON(row, object);
  ASSERT_TRUE(IsValidJson(update)) << update;
  Json parsed = Json::parse(update);
  EXPECT_EQ(parsed[0]["standardObjectName"], "we\"ird\\name");
  EXPECT_EQ(parsed[0]["recordIdentifiers"]["GadgetNo"], -3);
  EXPECT_EQ(parsed[0]["recordIdentifiers"]["Plant"], "No\"rth\\");
  EXPECT_EQ(parsed[0]["customFields"]["No\nte"], "multi\r\nline");
  EXPECT_EQ(parsed[0]["customFields"]["When"], "\"quoted\"");
  std::string search = FormatSearchCustomField(row, object);
  ASSERT_TRUE(IsValidJson(search)) << search;
  EXPECT_EQ(Json::parse(search)["standardObjectName"], "label\nwith\tcontrols\x02");
}

}  // namespace
}  // namespace qv
