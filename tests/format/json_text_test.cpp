// JSON string escaping and the default text forms of numbers and free-form values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "format/json_text.h"
#include "platform/json.h"

namespace qv {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndPassesUtf8Through) {
  struct Case {
    // A std::string rather than a char pointer, because one case holds a NUL byte and needs its
    // length of 5 given.
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"ABC-1", R"("ABC-1")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\parts\\", R"("C:\\parts\\")"},
      {"two\nlines", R"("two\nlines")"},
      {"tab\there", R"("tab\there")"},
      {"cr\r bs\b ff\f", R"("cr\r bs\b ff\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Grüße, 部品 😀", "\"Grüße, 部品 😀\""},
      {"</script>&", R"("</script>&")"},  // HTML characters are not JSON's business
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.quoted) << c.text;
  }
}

TEST(JsonString, EveryEscapedTextParsesBackToTheSameString) {
  std::string all_ascii;
  // Starts at 0, so NUL and the other control characters take part. Invalid UTF-8 could not pass
  // this test, as it comes back as U+FFFD.
  for (int c = 0; c < 128; ++c) all_ascii += static_cast<char>(c);
  for (const std::string& text : {all_ascii, std::string("line\nbreak \"q\" \\ \t é ✓ 𝄞"), std::string()}) {
    Json parsed = Json::parse(JsonString(text));
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), text);
  }
}

TEST(JsonString, AppendsToWhatIsThere) {
  std::string body = "{";
  // The call adds the surrounding quotes itself and leaves the opening brace in place.
  AppendJsonString(body, "a\"b");
  body += ": 1}";
  EXPECT_EQ(body, R"({"a\"b": 1})");
  EXPECT_EQ(Json::parse(body).begin().key(), "a\"b");
}

TEST(HtmlSafeJsonText, EscapesHtmlCharactersAndLineSeparatorsOnly) {
  // The hex bytes are U+2028 and U+2029. They stand in ordinary literals because raw ones do not
  // process escapes.
  std::string text = R"({"name":"A & B <x>","note":")" "\xe2\x80\xa8" "\xe2\x80\xa9" R"( é"})";
  std::string safe = HtmlSafeJsonText(text);
  EXPECT_EQ(safe, R"({"name":"A \u0026 B \u003cx\u003e","note":"\u2028\u2029 é"})");
  EXPECT_EQ(Json::parse(safe), Json::parse(text));
}

// The limits are tested from both sides: 0.0001 stays plain and 0.00001 becomes 1e-05; 999999
// stays plain and 1e6 becomes 1e+06. The exponent has at least two digits.
TEST(NumberText, ShortestDigitsPlainFromMinusFourToFiveElseExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {417, "417"},
      {12.9, "12.9"},
      {-3.5, "-3.5"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1.5e6, "1.5e+06"},
      {1234567, "1.234567e+06"},
      {-2.5e7, "-2.5e+07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {123456789012, "1.23456789012e+11"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  }
}

TEST(ValueText, PrintsFreeFormValuesWithSortedKeysAndNilForNull) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("plain text")", "plain text"},
      {"417", "417"},
      {"1500000", "1.5e+06"},
      {"12.9", "12.9"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"(["first","second"])", "[first second]"},
      {"[]", "[]"},
      {R"({"b":[1,"x",true,null],"a":1.5e6})", "map[a:1.5e+06 b:[1 x true <nil>]]"},
      {R"({"outer":{"z":0.5,"y":{}}})", "map[outer:map[y:map[] z:0.5]]"},
  };
  for (const Case& c : cases) {
    // Integers print by the same rule as doubles, so 1500000 gives 1.5e+06.
    EXPECT_EQ(ValueText(Json::parse(c.json)), c.text) << c.json;
    EXPECT_EQ(ValueText(OrderedJson::parse(c.json)), c.text) << c.json;  // key order of the reply is ignored
  }
}

}  // namespace
}  // namespace qv
