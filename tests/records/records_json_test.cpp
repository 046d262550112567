// JSON forms of the records: what the front-end, Plex and the routine file see, and how bad input fails.
#include <gtest/gtest.h>

#include <string>

#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/routine_json.h"
#include "records/send_result_json.h"

namespace qv {
namespace {

// Goes through the document tree with nlohmann's default dump: no spaces, and strict about UTF-8,
// so a value holding invalid bytes throws here instead of being mended. The expected texts below
// are therefore compact and exact, member order included.
template <typename T>
std::string Encoded(const T& value) {
  return ToJson(value).dump();
}

// A failed decoding is recorded as a test failure, and the caller still gets a default T so that
// it can go on. Checks for empty values would pass on that default, so it is the recorded failure
// that tells the two cases apart.
template <typename T>
T Decoded(std::string_view text) {
  ErrorOr<T> decoded = FromJsonText<T>(text);
  EXPECT_TRUE(decoded.ok()) << decoded.error_text() << " for " << text;
  return decoded.ok() ? std::move(decoded).value() : T{};
}

// Returns the marker "(decoded)" when the text was accepted, so a missing error shows up as a
// readable mismatch and error() is not asked of a successful result.
template <typename T>
std::string DecodeError(std::string_view text) {
  ErrorOr<T> decoded = FromJsonText<T>(text);
  return decoded.ok() ? "(decoded)" : decoded.error().text;
}

// Sets FieldRequirement but leaves ColumnNumber and FieldNullable at their defaults, which is why
// the expected texts show "column_number":0 and "nullable":false beside "required":true.
DatasourceField InputField(std::string name, std::string type, std::string value = "") {
  DatasourceField field;
  field.FieldName = std::move(name);
  field.FieldType = std::move(type);
  field.FieldRequirement = true;
  field.FieldValue = std::move(value);
  return field;
}

// DataSourceID is written as "id", while "stored_data_source_id" is a separate member that stays 0
// here. Lists without elements come out as null, not [].
TEST(DataSourceJson, CatalogueRecordHasStoredIdZeroAndNullLists) {
  DataSource listed;
  listed.DataSourceID = 17;
  listed.DataSourceName = "Parts_Add";
  EXPECT_EQ(Encoded(listed),
            R"({"stored_data_source_id":0,"id":17,"name":"Parts_Add","description":"","inputs":null,)"
            R"("outputs":null,"columns":null})");
}

// An empty FieldValue drops the whole "field_value" key, so the decoder has to read a missing key
// as the empty string for the round trip to hold.
TEST(DataSourceJson, FieldValueIsLeftOutWhenEmptyAndReadsBackEmpty) {
  DatasourceField described = InputField("Part_No", "string");
  EXPECT_EQ(Encoded(described), R"({"column_number":0,"name":"Part_No","type":"string","required":true,"nullable":false})");
  EXPECT_EQ(Decoded<DatasourceField>(Encoded(described)).FieldValue, "");

  DatasourceField cell = InputField("Qty", "int", "12");
  EXPECT_EQ(Encoded(cell),
            R"({"column_number":0,"name":"Qty","type":"int","required":true,"nullable":false,"field_value":"12"})");
}

// The null that stands for an empty list must be accepted on the way back, otherwise a row could
// not be read from its own text.
TEST(DataSourceJson, RowWithoutInputsWritesNullAndKeepsItsId) {
  DataRow row;
  row.RowID = 4;
  EXPECT_EQ(Encoded(row), R"({"row_id":4,"inputs":null,"outputs":null,"columns":null})");
  DataRow back = Decoded<DataRow>(Encoded(row));
  EXPECT_EQ(back.RowID, 4);
  EXPECT_TRUE(back.Inputs.empty());
}

// Unknown members are skipped whatever their kind, nested ones included. Encoding the result again
// shows that nothing of "length" or "extra" was kept, and that "column_number" is 0 because the
// input had none.
TEST(DataSourceJson, PlexFieldKeepsItsFourKnownKeysAndDropsTheRest) {
  DatasourceField field = Decoded<DatasourceField>(
      R"({"name":"Part_No","type":"string","required":true,"nullable":true,"length":50,"extra":{"x":[1,2]}})");
  EXPECT_EQ(field.FieldName, "Part_No");
  EXPECT_EQ(field.FieldType, "string");
  EXPECT_TRUE(field.FieldRequirement);
  EXPECT_TRUE(field.FieldNullable);
  EXPECT_EQ(Encoded(field),
            R"({"column_number":0,"name":"Part_No","type":"string","required":true,"nullable":true})");
}

// Lookup has two stages: the exact key first, wherever it stands in the object, and only then a
// key that differs in letter case. The whole key has to match, so "names" does not count as
// "name".
TEST(DataSourceJson, ExactKeyWinsOverOtherCaseAndOtherCaseIsFoundWithoutIt) {
  struct Case {
    const char* json;
    const char* name;
  } cases[] = {
      {R"({"Name":"upper","name":"exact"})", "exact"},
      {R"({"name":"exact","NAME":"upper"})", "exact"},
      {R"({"NAME":"upper"})", "upper"},
      {R"({"nAmE":"mixed","Type":"int"})", "mixed"},
      {R"({"NAME":"first","Name":"second"})", "first"},  // no exact key: the first in the object's order
      {R"({"names":"not it"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded<DatasourceField>(c.json).FieldName, c.name) << c.json;
  }
  // Each member is looked up on its own, so one object can mix spellings: "nAmE" fills FieldName
  // and "Type" fills FieldType.
  EXPECT_EQ(Decoded<DatasourceField>(R"({"nAmE":"mixed","Type":"int"})").FieldType, "int");
}

// Null and absent are treated alike for numbers, texts and lists, while a sibling with a value is
// still read.
TEST(DataSourceJson, MissingOrNullMembersLeaveEmptyValues) {
  DataSource source = Decoded<DataSource>(R"({"id":null,"name":null,"inputs":null,"description":"d"})");
  EXPECT_EQ(source.DataSourceID, 0);
  EXPECT_EQ(source.DataSourceName, "");
  EXPECT_TRUE(source.DataSourceInputFields.empty());
  EXPECT_EQ(source.DataSourceDescription, "d");
  // Null in place of the whole record also gives a default record, unlike [] or a text, which are
  // refused as the wrong kind.
  EXPECT_EQ(Decoded<DataSource>("null").DataSourceID, 0);
}

// There is no conversion between kinds: "3" is no integer, 0 is no boolean and true is no number.
// A mismatch at the top level has no member to name, so the message says "value" instead.
TEST(DataSourceJson, WrongKindsFailTheWholeDecodingNamingTheMember) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"required":"yes"})", R"(cannot decode "required": expected boolean, got string)"},
      {R"({"name":5})", R"(cannot decode "name": expected string, got number)"},
      {R"({"column_number":"3"})", R"(cannot decode "column_number": expected integer, got string)"},
      {R"({"column_number":true})", R"(cannot decode "column_number": expected integer, got boolean)"},
      {R"({"nullable":0})", R"(cannot decode "nullable": expected boolean, got number)"},
      {R"([])", R"(cannot decode value: expected object, got array)"},
      {R"("text")", R"(cannot decode value: expected object, got string)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError<DatasourceField>(c.json), c.error) << c.json;
  }
  // The path in the message is built from the outside in, with zero-based indexes in brackets and
  // members joined by dots. The second input holds the bad "nullable", hence inputs[1].nullable,
  // and the good first one does not save the decoding.
  EXPECT_EQ(DecodeError<DataSource>(R"({"id":1,"inputs":[{"name":"a"},{"nullable":"no"}]})"),
            R"(cannot decode "inputs[1].nullable": expected boolean, got string)");
  EXPECT_EQ(DecodeError<DataSource>(R"({"inputs":{"name":"a"}})"),
            R"(cannot decode "inputs": expected list, got object)");
  // When the outermost value is a list, the path starts with the index and has no leading dot: row
  // 1, its third input, member "required".
  EXPECT_EQ(DecodeError<std::vector<DataRow>>(R"([{"row_id":1},{"inputs":[{},{},{"required":[]}]}])"),
            R"(cannot decode "[1].inputs[2].required": expected boolean, got array)");
}

// What counts is the value and not how it is spelled: 2.0 and 1e3 are whole and pass.
// 9223372036854775808 is one more than INT64_MAX and must be refused rather than wrap to a
// negative number, and 1e300 is whole but far out of range.
TEST(DataSourceJson, IntegersTakeWholeNumbersOnly) {
  struct Case {
    const char* json;
    bool ok;
    int64_t value;
  } cases[] = {
      {R"({"row_id":7})", true, 7},
      {R"({"row_id":-7})", true, -7},
      {R"({"row_id":2.0})", true, 2},
      {R"({"row_id":1e3})", true, 1000},
      {R"({"row_id":-9223372036854775808})", true, INT64_MIN},
      {R"({"row_id":9223372036854775807})", true, INT64_MAX},
      {R"({"row_id":1.5})", false, 0},
      {R"({"row_id":-0.25})", false, 0},
      {R"({"row_id":9223372036854775808})", false, 0},
      {R"({"row_id":1e300})", false, 0},
  };
  for (const Case& c : cases) {
    ErrorOr<DataRow> row = FromJsonText<DataRow>(c.json);
    // Has to be an ASSERT: row is dereferenced below when c.ok is set, which is only valid if the
    // decoding succeeded.
    ASSERT_EQ(row.ok(), c.ok) << c.json << " " << row.error_text();
    if (c.ok) {
      EXPECT_EQ(row->RowID, c.value) << c.json;
    }
  }
  EXPECT_EQ(DecodeError<DataRow>(R"({"row_id":1.5})"),
            R"(cannot decode "row_id": expected integer, got non-integral number 1.5)");
}

// rfind(prefix, 0) == 0 is a starts-with test. Only the prefix is compared, so the rest of the
// message can change without breaking the test.
TEST(DataSourceJson, TextThatIsNotJsonFailsWithoutCrashing) {
  EXPECT_EQ(DecodeError<DataRow>("").rfind("invalid JSON: ", 0), 0u);
  EXPECT_EQ(DecodeError<DataRow>(R"({"row_id":)").rfind("invalid JSON: ", 0), 0u);
  // A decoder that recursed once for each of these 100000 brackets could run out of stack, so a
  // depth limit has to stop it with an ordinary error.
  std::string deep(100000, '[');
  EXPECT_EQ(DecodeError<DataRow>(deep).rfind("invalid JSON: nested deeper than", 0), 0u);
}

// Only ColoName and ApiKey vanish when empty. The empty Password is still written, so the rule
// must not be widened to every empty text. Once set, "colo_name" stands between "name" and
// "user_name", and "api_key" just before "api_type".
TEST(CredentialJson, DataSourceCredentialLeavesOutEmptyColoNameAndApiKey) {
  Credentails plain;
  plain.Id = 3;
  plain.Name = "Plant";
  plain.UserName = "user";
  plain.Password = "";
  plain.ApiType = "Data Source";
  EXPECT_EQ(Encoded(plain), R"({"id":3,"name":"Plant","user_name":"user","password":"","api_type":"Data Source"})");

  plain.ColoName = "east";
  plain.ApiKey = "k";
  EXPECT_EQ(Encoded(plain), R"({"id":3,"name":"Plant","colo_name":"east","user_name":"user","password":"",)"
                            R"("api_key":"k","api_type":"Data Source"})");
}

// The counterpart of leaving the keys out: without them, both members decode to empty texts and
// the others are unaffected.
TEST(CredentialJson, DecodesWithoutColoNameOrApiKey) {
  Credentails decoded = Decoded<Credentails>(R"({"id":9,"name":"A","user_name":"u","password":"p","api_type":"API"})");
  EXPECT_EQ(decoded.Id, 9);
  EXPECT_EQ(decoded.ColoName, "");
  EXPECT_EQ(decoded.ApiKey, "");
  EXPECT_EQ(decoded.Password, "p");
  EXPECT_EQ(decoded.ApiType, "API");
}

// OutputData is written under the key "output_date" and TemplateData under "template". Members
// that were never set are still written, as 0, false, "" or null, so the set of keys does not
// depend on the content.
TEST(RoutineJson, StepReadFromTheStoreWritesItsUnstoredMembersEmpty) {
  RoutineSequence step;
  step.ID = 5;
  step.RoutineID = 3;
  step.Order = 1;
  step.DataSource = 42;
  step.Title = "Parts";
  EXPECT_EQ(Encoded(step), R"({"id":5,"routine_id":3,"routine_remote_id":0,"order":1,"expanded":false,)"
                           R"("data_source":42,"title":"Parts","description":"","enabled":false,"input_data":null,)"
                           R"("output_date":null,"template":null})");
}

// RoutineList is optional, which keeps two states apart that a plain list would merge: no value is
// null, a list without steps is []. Decoding keeps the difference, so a missing key must not
// become an empty list.
TEST(RoutineJson, RoutineListIsNullUnlessReadAndEmptyListWhenReadWithoutSteps) {
  Routines routine;
  routine.ID = 3;
  routine.Name = "Daily";
  EXPECT_EQ(Encoded(routine), R"({"id":3,"name":"Daily","description":"","routines_remote_id":0,"routine_list":null})");
  routine.RoutineList.emplace();
  EXPECT_EQ(Encoded(routine), R"({"id":3,"name":"Daily","description":"","routines_remote_id":0,"routine_list":[]})");

  EXPECT_FALSE(Decoded<Routines>(R"({"id":3})").RoutineList.has_value());
  ASSERT_TRUE(Decoded<Routines>(R"({"id":3,"routine_list":[]})").RoutineList.has_value());
}

// The routine uses "routines_remote_id" and the step "routine_remote_id". The step here carries
// both keys with different numbers, and getting 9 rather than 10 proves that the plural one is
// ignored there.
TEST(RoutineJson, RoutineRemoteIdKeysDifferBetweenRoutineAndStep) {
  Routines routine = Decoded<Routines>(
      R"({"id":1,"routines_remote_id":8,"routine_list":[{"routine_remote_id":9,"routines_remote_id":10}]})");
  EXPECT_EQ(routine.RemoteID, 8);
  ASSERT_EQ(routine.RoutineList->size(), 1u);
  EXPECT_EQ((*routine.RoutineList)[0].RemoteID, 9);
}

TEST(RoutineJson, FullStepRoundTrips) {
  RoutineSequence step;
  step.ID = 2;
  step.Expanded = true;
  step.Enabled = true;
  step.Description = "line\nbreak \"quoted\" & <b>";
  DataRow row;
  row.RowID = 1;
  row.Inputs = {InputField("Part_No", "string", "ABC-1")};
  step.InputData = {row};
  ResultDownload outcome;
  outcome.RowID = 1;
  outcome.Row = row.Inputs;
  outcome.Sent = true;
  outcome.OutputRows = "2";
  outcome.TransactionNo = 77;
  step.OutputData = {outcome};
  DataSource metadata;
  metadata.DataSourceID = 42;
  metadata.DataSourceInputFields = {InputField("Part_No", "string")};
  step.TemplateData = metadata;

  std::string text = Encoded(step);
  EXPECT_NE(text.find(R"("output_date":[{"row_id":1,"input_row":[{)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("template":{"stored_data_source_id":0,"id":42,)"), std::string::npos) << text;
  // Comparing texts covers the nested row, outcome and template at once: a value that is written
  // but not read back would be missing from the second text.
  EXPECT_EQ(Encoded(Decoded<RoutineSequence>(text)), text);
}

// Two orders meet in one text: the members of the record keep their fixed order, while the
// free-form answer is sorted by key at every depth, inside lists too. Sorting is by byte, so
// "Beta" comes before "alpha".
TEST(ResultJson, ResultMembersInFieldOrderAndAnswerInKeyOrderAtEveryDepth) {
  Result result;
  result.Row.RowID = 2;
  result.Sent = true;
  result.ResultObject = Json::parse(R"({"zeta":1,"alpha":{"d":[{"y":1,"x":2}],"c":null},"Beta":"B"})");
  EXPECT_EQ(Encoded(result), R"({"input_row":{"row_id":2,"inputs":null,"outputs":null,"columns":null},"sent":true,)"
                             R"("result":{"Beta":"B","alpha":{"c":null,"d":[{"x":2,"y":1}]},"zeta":1}})");
  EXPECT_EQ(DecodeError<Result>(R"({"result":"text"})"), R"(cannot decode "result": expected object, got string)");
}

// Reading ignores letter case at every level, while writing uses one fixed spelling per member:
// camel case for the object, but "IdentityName" and "IdentityType" with capitals inside "keys".
TEST(CustomFieldJson, MemberNamesMatchRegardlessOfLetterCase) {
  StandardObject object = Decoded<StandardObject>(
      R"({"StandardObjectName":"Part","STANDARDOBJECTLABEL":"Parts","tablename":"part",)"
      R"("recordIdentifiers":{"KeyCount":2,"Keys":[{"identityName":"PartNo","identitytype":"INT"},)"
      R"({"IdentityName":"Rev","IdentityType":"VARCHAR"}]}})");
  EXPECT_EQ(object.StandardObjectName, "Part");
  EXPECT_EQ(object.StandardObjectLabel, "Parts");
  EXPECT_EQ(object.TableName, "part");
  EXPECT_EQ(object.RecordIdentifiers.KeyCount, 2);
  ASSERT_EQ(object.RecordIdentifiers.Keys.size(), 2u);
  EXPECT_EQ(object.RecordIdentifiers.Keys[0].IdentityName, "PartNo");
  EXPECT_EQ(object.RecordIdentifiers.Keys[0].IdentityType, "INT");
  EXPECT_EQ(Encoded(object), R"({"standardObjectName":"Part","standardObjectLabel":"Parts","tableName":"part",)"
                             R"("recordIdentifiers":{"keyCount":2,"keys":[{"IdentityName":"PartNo",)"
                             R"("IdentityType":"INT"},{"IdentityName":"Rev","IdentityType":"VARCHAR"}]}})");
}

// Null and a missing key both mean no limit, and no limit is written as null rather than 0. A
// fractional limit is an error, reported with its full path.
TEST(CustomFieldJson, MaximumLengthIsOptional) {
  EXPECT_FALSE(Decoded<FieldDefintion>(R"({"constraints":{"maximumLength":null}})").Constraints.MaximumLength);
  EXPECT_FALSE(Decoded<FieldDefintion>(R"({"constraints":{}})").Constraints.MaximumLength);
  FieldDefintion limited = Decoded<FieldDefintion>(
      R"({"FieldName":"Colour","fieldTypeName":"String","constraints":{"Unique":true,"maximumLength":50,)"
      R"("allowedValues":["red","blue"]}})");
  EXPECT_EQ(limited.Constraints.MaximumLength, 50);
  EXPECT_TRUE(limited.Constraints.Unique);
  EXPECT_EQ(limited.Constraints.AllowedValues, (std::vector<std::string>{"red", "blue"}));
  EXPECT_EQ(Encoded(FieldConstraints{}), R"({"unique":false,"required":false,"allowedValues":null,"maximumLength":null})");
  EXPECT_EQ(DecodeError<FieldDefintion>(R"({"constraints":{"maximumLength":2.5}})"),
            R"(cannot decode "constraints.maximumLength": expected integer, got non-integral number 2.5)");
}

// Integers inside free-form objects become doubles when decoded, so 12 is written back as 12.0.
// The order of the reply survives in memory, and sorting takes place only when the record is
// written.
TEST(CustomFieldJson, FreeFormNumbersAreDoublesAndReplyOrderIsKept) {
  CustomFieldsGet record = Decoded<CustomFieldsGet>(
      R"({"standardObjectName":"Part","recordIdentifiers":{"z_id":12,"a_id":"x"},)"
      R"("customFields":{"Weight":3,"Ref":{"recordIdentifiers":{"key":7},"displayValue":"Seven"}}})");
  // Checked first because asking the iterator of anything but an object for its key throws.
  ASSERT_TRUE(record.RecordIdentifiers.is_object());
  EXPECT_EQ(record.RecordIdentifiers.begin().key(), "z_id");  // reply order, not key order
  EXPECT_TRUE(record.RecordIdentifiers["z_id"].is_number_float());
  EXPECT_TRUE(record.CustomFields["Weight"].is_number_float());
  EXPECT_TRUE(record.CustomFields["Ref"]["recordIdentifiers"]["key"].is_number_float());
  // Written for the front-end in ascending key order.
  EXPECT_EQ(Encoded(record), R"({"standardObjectName":"Part","recordIdentifiers":{"a_id":"x","z_id":12.0},)"
                             R"("customFields":{"Ref":{"displayValue":"Seven","recordIdentifiers":{"key":7.0}},)"
                             R"("Weight":3.0}})");
  EXPECT_EQ(DecodeError<CustomFieldsGet>(R"({"customFields":[1]})"),
            R"(cannot decode "customFields": expected object, got array)");
}

// "explanation" may hold any JSON value, here a list mixing a number and a text. In this envelope
// "recordIdentifiers" is a list of column and value pairs, not the free-form object that
// CustomFieldsGet has.
TEST(CustomFieldJson, ErrorEnvelopeDecodesWithAnyExplanation) {
  std::vector<CustomFieldReturn> replies = Decoded<std::vector<CustomFieldReturn>>(
      R"([{"code":"BAD","message":"m","errors":[{"code":"E1","metadata":{"explanation":[1,"two"],)"
      R"("recordIdentifiers":[{"column":"PartNo","value":"A"}],"customFields":[{"success":false,)"
      R"("customFieldData":{"n":5},"errors":["too long"]}]}}]}])");
  ASSERT_EQ(replies.size(), 1u);
  // at() throws when a list is too short, which fails the test instead of reading past the end.
  const CustomFieldErrorMetadata& metadata = replies[0].Errors.at(0).Metadata;
  EXPECT_TRUE(metadata.Explanation[0].is_number_float());
  EXPECT_EQ(metadata.RecordIdentifiers.at(0).Column, "PartNo");
  EXPECT_TRUE(metadata.CustomFields.at(0).CustomFieldData["n"].is_number_float());
  EXPECT_EQ(metadata.CustomFields.at(0).Errors, std::vector<std::string>{"too long"});
}

}  // namespace
}  // namespace qv
