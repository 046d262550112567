// A workbook's rows packed for the page module and rebuilt by the module's expander in a real script
// engine: the page must get exactly the values of the text the method wrote, keys in the same order.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/json.h"
#include "records/datasource_json.h"
#include "shell/handover/answer_file.h"
#include "page_module/row_list_expander.h"
#include "shell/handover/row_list_packing.h"
#include "shell/handover/row_parts.h"

namespace qv::shell {
namespace {

using namespace std::string_literals;

std::string Written(const std::vector<DataRow>& rows) {
  JsonBuffer out;
  WriteArray(out, rows);
  return std::string(out.view());
}

std::string Ascii(std::string_view json) {
  std::string out(AsciiJsonSize(json), '\0');
  WriteAsciiJson(json, out.data());
  return out;
}

// A script engine of its own, as the page module uses the page's.
class Engine {
 public:
  Engine() : context_(jsc_context_new()) {}
  ~Engine() { g_object_unref(context_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // JSON.stringify of what `json` parses to: the values, and the keys in their order.
  std::string Parsed(const std::string& json) { return Stringify(jsc_value_new_from_json(context_, json.c_str())); }

  // JSON.stringify of the rows the expander rebuilds from the packed text `packed`.
  std::string Expanded(const std::string& packed) { return ExpandedInParts({packed}); }

  // The same for a list handed over in parts: each part's rows added after the rows of those before.
  std::string ExpandedInParts(const std::vector<std::string>& parts) {
    JSCValue* expander = jsc_context_evaluate(context_, qv::page::kRowListExpander, -1);
    JSCValue* rows = jsc_value_new_null(context_);
    for (const std::string& packed : parts) {
      JSCValue* value = jsc_value_new_from_json(context_, packed.c_str());
      EXPECT_NE(value, nullptr) << "the packed text is not JSON: " << packed;
      if (value == nullptr) break;
      JSCValue* more = jsc_value_function_call(expander, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, rows, G_TYPE_NONE);
      g_object_unref(value);
      g_object_unref(rows);
      rows = more;
      if (rows == nullptr) break;
    }
    g_object_unref(expander);
    return Stringify(rows);
  }

 private:
  std::string Stringify(JSCValue* value) {
    if (JSCException* thrown = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(thrown);
      jsc_context_clear_exception(context_);
    }
    if (value == nullptr) return {};
    char* text = jsc_value_to_json(value, 0);
    g_object_unref(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }

  JSCContext* context_;
};

DatasourceField Cell(int64_t column, std::string name, std::string type, std::string value, bool required = false,
                     bool nullable = false) {
  return DatasourceField{column, std::move(name), std::move(type), required, nullable, std::move(value)};
}

TEST(PackRowList, RebuildsTheValuesOfTheWritersText) {
  const std::string awkward = "quote \" backslash \\ \x01 \xE2\x80\xA8 \xE2\x80\xA9 caf\xC3\xA9 \xF0\x9F\x98\x80 "
                              "</script> broken \xC3 \xFF";
  struct Case {
    const char* what;
    std::vector<DataRow> rows;
    size_t fields;  // distinct fields the packed form names
  };
  const std::vector<Case> cases = {
      {"a workbook's rows, empty cells left out, a row with no cell",
       {
           DataRow{1, {Cell(0, "Part_No", "string", "P-1"), Cell(0, "Qty", "int", "4")}, {}, {}},
           DataRow{2, {Cell(0, "Part_No", "string", ""), Cell(0, "Qty", "int", "0")}, {}, {}},
           DataRow{4, {}, {}, {}},
           DataRow{5, {Cell(0, "Part_No", "string", "P-5"), Cell(0, "Qty", "int", "")}, {}, {}},
       },
       2},
      {"fields that differ in every member, outputs and columns too",
       {
           DataRow{-3,
                   {Cell(7, "A", "date", "1/2/2026", true, false), Cell(7, "A", "date", "x", false, true)},
                   {Cell(0, "Out", "string", "o")},
                   {Cell(2, "Col", "decimal", "")}},
           DataRow{9, {Cell(7, "A", "date", "y", true, false)}, {}, {Cell(2, "Col", "decimal", "1.5")}},
       },
       4},
      {"texts with escapes, line separators, characters beyond ASCII and broken bytes",
       {
           DataRow{1, {Cell(0, awkward, awkward, awkward)}, {}, {}},
           DataRow{2, {Cell(0, "n", "string", "\",\"field_value\":\"not a member\"}]"), Cell(0, "n", "string", "\0"s)},
                   {}, {}},
       },
       2},
      {"a very long cell", {DataRow{1, {Cell(0, "Notes", "string", std::string(300000, 'z'))}, {}, {}}}, 1},
      {"no rows", {}, 0},
  };
  Engine engine;
  for (const Case& c : cases) {
    const std::string written = Written(c.rows);
    const std::optional<std::string> packed = PackRowList(written);
    ASSERT_TRUE(packed.has_value()) << c.what;
    EXPECT_EQ(engine.Expanded(Ascii(*packed)), engine.Parsed(Ascii(written))) << c.what;
    EXPECT_EQ(Json::parse(*packed)["fields"].size(), c.fields) << c.what;
  }
}

// Anything but a list of rows exactly as the writer writes it goes to the page unpacked.
TEST(PackRowList, LeavesEveryOtherTextAlone) {
  const std::string row = Written({DataRow{1, {Cell(0, "A", "string", "a")}, {}, {}}});
  ASSERT_TRUE(PackRowList(row).has_value());
  const std::string inner = row.substr(1, row.size() - 2);
  struct Case {
    const char* what;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"not a list", inner},
      {"null", "null"},
      {"a list of other records", R"([{"id":1,"name":"Plant","api_type":"API"}])"},
      {"a list of numbers", "[1,2]"},
      {"a member more", R"([{"row_id":1,"inputs":null,"outputs":null,"columns":null,"extra":1}])"},
      {"a member missing", R"([{"row_id":1,"inputs":null,"outputs":null}])"},
      {"members in another order", R"([{"inputs":null,"row_id":1,"outputs":null,"columns":null}])"},
      {"a field with a member more",
       R"([{"row_id":1,"inputs":[{"column_number":0,"name":"A","type":"s","required":false,"nullable":false,"x":1}],"outputs":null,"columns":null}])"},
      {"a field value that is no text",
       R"([{"row_id":1,"inputs":[{"column_number":0,"name":"A","type":"s","required":false,"nullable":false,"field_value":1}],"outputs":null,"columns":null}])"},
      {"an empty field list", R"([{"row_id":1,"inputs":[],"outputs":null,"columns":null}])"},
      {"a row number that is no integer", R"([{"row_id":1.5,"inputs":null,"outputs":null,"columns":null}])"},
      {"space between tokens", "[ " + inner + "]"},
      {"text after the list", row + " "},
      {"two lists", row + row},
      {"cut short", row.substr(0, row.size() - 1)},
      {"cut inside a text", row.substr(0, row.find("\"a\"") + 2)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PackRowList(c.json).has_value()) << c.what << ": " << c.json;
  }
}

// The text of the sealed file `fd`, which it closes.
std::string FileText(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

// A read's rows handed over in parts reach the page as the very rows of the read's answer, and the answer
// is recognised as those rows only when it is exactly them.
TEST(RowPartWriter, PartsRebuildTheRowsOfTheAnswerTheyStandFor) {
  std::vector<DataRow> rows;
  for (int64_t i = 1; i <= 10; ++i) {
    const std::string part_no = "P-" + std::to_string(i) + (i % 3 ? "" : " \xF0\x9F\x98\x80 \"q\"");
    rows.push_back(DataRow{
        i, {Cell(0, "Part_No", "string", part_no), Cell(0, "Qty", "int", i % 4 ? std::to_string(i) : "")}, {}, {}});
  }
  std::vector<std::string> sent;
  RowPartWriter parts([&](int fd) { sent.push_back(FileText(fd)); });
  const std::span<const DataRow> all(rows);
  parts.RowsRead(all.subspan(0, 4));
  parts.RowsRead(all.subspan(4, 4));
  parts.RowsRead(all.subspan(8));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(parts.parts(), 3u);
  EXPECT_EQ(parts.rows(), 10u);
  Engine engine;
  EXPECT_EQ(engine.ExpandedInParts(sent), engine.Parsed(Ascii(Written(rows))));

  EXPECT_TRUE(parts.StandsFor(Written(rows)));
  std::vector<DataRow> fewer(rows.begin(), rows.end() - 1);
  std::vector<DataRow> more = rows;
  more.push_back(rows.back());
  for (const auto& other : {fewer, more, std::vector<DataRow>{}}) {
    EXPECT_FALSE(parts.StandsFor(Written(other))) << other.size() << " rows";
  }
  EXPECT_FALSE(parts.StandsFor("null"));
  EXPECT_FALSE(RowPartWriter([](int fd) { close(fd); }).StandsFor(Written(rows)));  // no parts
}

}  // namespace
}  // namespace qv::shell
