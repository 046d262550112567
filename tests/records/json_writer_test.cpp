// The JSON text written straight from records must be byte for byte what the document tree and nlohmann's
// dump (error handler `replace`) give for the same value: the front-end, the tests and the routine files
// saw that text before, and nothing may notice the change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/json_writer.h"
#include "records/routine_json.h"
#include "records/send_result_json.h"
#include "support/process_mappings.h"

namespace qv {
namespace {

// The text the bridge sent before: the tree, dumped as the method adapter dumped it.
std::string TreeText(const OrderedJson& tree) { return tree.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

template <typename T>
void ExpectSameText(const T& value, const std::string& what) {
  EXPECT_EQ(ToJsonText(value).view(), TreeText(ToJson(value))) << what;
}

// Texts at every edge of escaping and of invalid UTF-8 as nlohmann's decoder cuts it.
const std::vector<std::string>& EdgeTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "",
        "plain ASCII",
        "quote \" backslash \\ slash /",
        std::string("nul \0 inside", 12),
        "\x01\x07\b\t\n\x0b\f\r\x1a\x1f end",
        "DEL \x7f stays",
        "U+2028 \xe2\x80\xa8 U+2029 \xe2\x80\xa9",
        "</script><!-- & ' <",
        "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad",  // é, an emoji, a CJK character
        "\x80",                                              // a continuation byte alone
        "a\xbf\xbf" "b",                                     // two stray continuation bytes
        "\xc0\xaf",                                          // an overlong form
        "\xc1\xbf",
        "\xc3",                                              // a sequence the text ends in
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\xe2\x82" "A",                                      // a sequence broken by ASCII, read again
        "\xe2\x28\xa1",
        "\xed\xa0\x80",                                      // a surrogate
        "\xe0\x80\x80",                                      // overlong three-byte
        "\xf0\x80\x80\x80",                                  // overlong four-byte
        "\xf4\x90\x80\x80",                                  // above U+10FFFF
        "\xf5\x80\x80\x80",
        "\xfe\xff",
        "\xc3\xc3\xa9",                                      // a lead byte broken by another lead
        "\xf0\x9f\x98\x22",                                  // broken by a quote, which is escaped
        "\xe2\x82\n",                                        // broken by a control character
        "ok \xff\xfe\xfd end \xc3",
    };
    t.push_back(std::string(70000, 'x') + "\n\xe2\x80\xa8" + std::string(70000, '\xc3'));  // very long
    return t;
  }();
  return texts;
}

TEST(JsonWriter, TextsAreEscapedAndMendedAsNlohmannDumpsThem) {
  for (const std::string& text : EdgeTexts()) {
    JsonBuffer out;
    AppendJsonString(out, text);
    EXPECT_EQ(out.view(), TreeText(OrderedJson(text))) << "text of " << text.size() << " bytes: " << text.substr(0, 40);
  }
}

TEST(JsonWriter, RandomBytesAreEscapedAndMendedAsNlohmannDumpsThem) {
  // Short texts over a small alphabet of the bytes that matter, so every kind of sequence meets every other.
  const std::string alphabet = std::string("a\"\\\n\x01\x7f", 6) + "\x80\xbf\xc2\xc3\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xa0\x9f\x90\x8f";
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 9, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    JsonBuffer out;
    AppendJsonString(out, text);
    ASSERT_EQ(out.view(), TreeText(OrderedJson(text))) << "round " << round;
  }
}

TEST(JsonWriter, FreeFormValuesComeOutSortedWithNlohmannNumbers) {
  OrderedJson unsorted = OrderedJson::parse(
      R"({"zeta":1,"Alpha":[3,{"b":true,"a":null}],"alpha":{"y":"\u2028","x":[]},"":{},"é":-0.0,"_":"x"})");
  unsorted["numbers"] = OrderedJson::array(
      {1.0, 0.1, 1e20, 1e21, 123456789012345680.0, 1e-7, -2.5e-300, std::numeric_limits<double>::max(),
       std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
       std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 0});
  unsorted["broken \xc3"] = "\xff";
  JsonBuffer from_ordered, from_sorted;
  AppendFreeFormJson(from_ordered, unsorted);
  AppendFreeFormJson(from_sorted, Json(unsorted));
  EXPECT_EQ(from_ordered.view(), TreeText(SortedJson(unsorted)));
  EXPECT_EQ(from_sorted.view(), from_ordered.view());
  EXPECT_EQ(from_ordered.view().substr(0, 13), R"({"":{},"Alpha)");
}

DatasourceField Field(int64_t column, std::string name, std::string value, bool required = false) {
  DatasourceField field;
  field.ColumnNumber = column;
  field.FieldName = std::move(name);
  field.FieldType = "string";
  field.FieldRequirement = required;
  field.FieldNullable = !required;
  field.FieldValue = std::move(value);
  return field;
}

TEST(JsonWriter, EveryRecordIsWrittenAsItsTreeDumps) {
  const std::vector<std::string>& texts = EdgeTexts();
  DataRow row;
  row.RowID = 7;
  for (size_t i = 0; i < texts.size(); ++i) row.Inputs.push_back(Field(static_cast<int64_t>(i), texts[i], texts[i]));
  row.Outputs.push_back(Field(1, "empty value left out", ""));
  DataRow empty_row;  // every list empty: null

  DataSource source;
  source.DataSourceID = -3;
  source.DataSourceName = "Parts \xe2\x80\xa8";
  source.DataSourceInputFields = row.Inputs;

  Credentails with_colo{1, "n", "colo", "user", "p\"w", "", "Data Source"};
  Credentails with_key{2, "n", "", "", "", "key\n", "API"};

  ResultDownload download;
  download.Row = row.Inputs;
  download.OutputRows = "\x01";
  RoutineSequence step;
  step.Title = "step";
  step.InputData = {row, empty_row};
  step.OutputData = {download};
  RoutineSequence step_with_template = step;
  step_with_template.TemplateData = source;
  Routines listed{1, "r", "", 0, std::vector<RoutineSequence>{}};
  Routines with_steps{2, "r", "d", 5, std::vector<RoutineSequence>{step, step_with_template}};
  Routines not_read{3, "r", "", 0, std::nullopt};

  Result sent;
  sent.Row = row;
  sent.Sent = true;
  sent.ResultObject = Json::parse(R"({"z":{"b":[1,2.5,{"d":1,"c":0}],"a":"x"},"msg_error":"\u0001"})");
  Result empty_result;

  CustomFieldsGet current;
  current.StandardObjectName = "Part";
  current.RecordIdentifiers = OrderedJson::parse(R"({"partNo":"A","Key":2.0,"id":{"z":1.5,"a":[true,null]}})");
  current.CustomFields = OrderedJson::parse(R"({"b":"\u2029","a":1e300})");
  CustomFieldError field_error{false, Json::parse(R"({"y":[],"x":{}})"), {"bad", "\xc3"}};
  CustomFieldErrorMetadata metadata{Json::parse(R"(["why",3.25])"), "Part", {{"c", "v"}}, {field_error}};
  CustomFieldReturn returned{"400", "refused", {CustomFieldErrorEntry{"E1", "m", metadata}}};
  FieldConstraints constraints{true, false, {"A", "B"}, 40};
  FieldConstraints no_constraints{};
  StandardObject object{"part", "Part", "part_t", RecordIdentifiers{2, {{"IdentityName", "Number"}}}};

  ExpectSameText(row, "data row");
  ExpectSameText(empty_row, "data row with empty lists");
  ExpectSameText(std::vector<DataRow>{row, empty_row}, "list of rows");
  ExpectSameText(std::vector<DataRow>{}, "empty list");
  ExpectSameText(source, "data source");
  ExpectSameText(std::optional<DataSource>(), "absent data source");
  ExpectSameText(with_colo, "credential with colo");
  ExpectSameText(with_key, "credential with key");
  ExpectSameText(PCNDataSource{1, 2, 3}, "pcn data source");
  ExpectSameText(listed, "routine without steps");
  ExpectSameText(with_steps, "routine with steps");
  ExpectSameText(not_read, "routine not read");
  ExpectSameText(sent, "send result");
  ExpectSameText(empty_result, "empty send result");
  ExpectSameText(current, "current custom fields");
  ExpectSameText(returned, "custom field return");
  ExpectSameText(FieldDefintion{"part", "text", "f", "F", "d", constraints}, "field definition");
  ExpectSameText(no_constraints, "empty constraints");
  ExpectSameText(object, "standard object");
}

TEST(JsonWriter, BufferHandsItsBytesOver) {
  JsonBuffer buffer;
  for (int i = 0; i < 100000; ++i) AppendJsonInteger(buffer, i);
  const std::string copy = buffer.str();
  size_t size = 0;
  char* bytes = buffer.Release(size);
  EXPECT_EQ(std::string_view(bytes, size), copy);
  EXPECT_TRUE(buffer.empty());
  std::free(bytes);
  JsonBuffer moved = JsonBuffer("[]");
  JsonBuffer target = std::move(moved);
  EXPECT_EQ(target, "[]");
  EXPECT_TRUE(moved.empty());  // NOLINT: the moved-from state is part of the contract
}

TEST(JsonWriter, ALargeBufferAsksForHugePagesOverItsWholeMapping) {
  if (!test::HugePagesGiven()) GTEST_SKIP() << "no huge pages here";
  JsonBuffer buffer;
  const std::string piece(1000, 'x');
  while (buffer.size() < (size_t{24} << 20)) AppendJsonString(buffer, piece);
  const std::optional<test::ProcessMapping> mapping = test::MappingHolding(buffer.data());
  ASSERT_TRUE(mapping);
  EXPECT_NE(mapping->flags.find(" hg"), std::string::npos) << mapping->flags;
  // Advice on part of the mapping would split it, and realloc would then copy the buffer to grow it.
  EXPECT_LE(reinterpret_cast<uintptr_t>(buffer.data() + buffer.size()), mapping->end);
  EXPECT_EQ(buffer.view().substr(buffer.size() - 3), "xx\"");
}

}  // namespace
}  // namespace qv
