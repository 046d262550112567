// The pull reader of JSON text and decoding from it: it must accept exactly what the library parser accepts,
// build the same values, and decode records exactly as decoding the parsed tree does — the bridge's callers
// see the same results and the same error texts whichever way their arguments are read.
#include "records/json_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <random>
#include <string>
#include <vector>

#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/list_stream.h"
#include "support/over_budget_arguments.h"

namespace qv {
namespace {

bool ReaderAccepts(std::string_view text) {
  JsonReader reader(text);
  return reader.Skip() && reader.AtEnd();
}

// Texts at the edges of the grammar, each valid or not.
const std::vector<std::string>& EdgeTexts() {
  static const std::vector<std::string> texts = {
      "null", "true", "false", "0", "-0", "1", "-1", "1.5", "1e5", "1E+5", "1e-5", "-0.0e0", "12345678901234567890",
      "123456789012345678901234567890", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "1e308", "1e309", "-1e309", "1e-400", "\"\"", "\"a\\u00e9\\n\\t\\\"\\\\\\/\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83dx\"", "\"\\u12\"", "\"\\x\"", "\"a\tb\"",
      "\"\xc3\xa9\"", "\"\xc3\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"",
      "\"\xc0\xaf\"", "\"\xff\"", "[]", "[1]", "[1,]", "[,1]", "[1 2]", "{}", "{\"a\":1}", "{\"a\":1,}", "{\"a\"}",
      "{\"a\" 1}", "{1:1}", "{\"a\":1,\"a\":2}", " \t\r\n[ 1 , {\"b\" : [ ] } ]\n", "[1]x", "", " ", "01", "-",
      "1.", ".5", "+1", "1e", "1e+", "tru", "nul", "nulll", "\xef\xbb\xbf[1]", "\xef\xbb[1]", " \xef\xbb\xbf[1]",
      // The library parser ends a text at a NUL byte outside a string.
      std::string("[1]\0x", 5), std::string("[1\0]", 4), std::string("\"a\0\"", 4),
      "[\"a\"", "{\"a\":", "[[[]]", "[]]", "\"\\u0000\"", "/* */1", "NaN", "Infinity", "[1e400]", "{\"\\u00e9\":0}",
  };
  return texts;
}

TEST(JsonReader, AcceptsExactlyWhatTheLibraryParserAcceptsAndBuildsTheSameValues) {
  for (const std::string& text : EdgeTexts()) {
    SCOPED_TRACE(text);
    const bool accepted = Json::accept(text);
    EXPECT_EQ(ReaderAccepts(text), accepted);
    if (!accepted) continue;
    JsonReader reader(text);
    Json tree;
    ASSERT_TRUE(reader.ReadTree(tree) && reader.AtEnd());
    EXPECT_EQ(tree.dump(), Json::parse(text).dump());
    EXPECT_EQ(tree.type(), Json::parse(text).type());
  }
}

// Random edits of valid texts, with the bytes that matter to the grammar: the reader agrees with the
// library on every one (the seed is fixed, so a failure is found again).
TEST(JsonReader, AgreesWithTheLibraryParserOnRandomlyEditedTexts) {
  const std::vector<std::string> seeds = {
      R"([{"row_id":1,"inputs":[{"name":"A","type":"string","required":true,"field_value":"x\u00e9"}]}])",
      R"({"a":[1,-2.5e3,true,false,null,"\ud83d\ude00"],"b":{"c":{}},"d":"\"\\\/"})",
      "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", 0, -0.0, 1E-2, 123456789012345678901234]",
  };
  const std::string alphabet = "[]{}:,\"\\/-+.eE0123456789tfnrua \t\n\xc3\xa9\xe2\x82\xac\xf0\x9f\xed\xa0\xff";
  std::mt19937 random(20270102);
  size_t accepted_count = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1 + random() % 3); break;
      }
    }
    const bool accepted = Json::accept(text);
    ASSERT_EQ(ReaderAccepts(text), accepted) << text;
    if (!accepted) continue;
    ++accepted_count;
    JsonReader reader(text);
    Json tree;
    ASSERT_TRUE(reader.ReadTree(tree) && reader.AtEnd()) << text;
    ASSERT_EQ(tree, Json::parse(text)) << text;
  }
  EXPECT_GT(accepted_count, 1000u);  // the edits must leave enough valid texts to compare values on
}

TEST(JsonReader, SaysWhyATextIsNotJsonAsTheLibraryParserDoes) {
  for (const char* text : {"[1,", "{\"a\" 1}", "[1]x", "", "\"\xff\"", "[1e400]"}) {
    SCOPED_TRACE(text);
    JsonReader reader(text);
    ASSERT_FALSE(reader.Skip() && reader.AtEnd());
    ErrorOr<Json> parsed = ParseSortedJsonText(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(InvalidJsonError(text, reader.position()).text, parsed.error().text);
  }
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  EXPECT_FALSE(ReaderAccepts(deep));
  EXPECT_TRUE(ReaderAccepts(std::string(512, '[') + std::string(512, ']')));
  EXPECT_EQ(InvalidJsonError(deep, 0).text, "invalid JSON: nested deeper than 512 levels");
}

TEST(JsonReader, NumbersBecomeDoublesAsTheLibraryConvertsThem) {
  for (const char* token : {"0", "-0", "3", "-7", "1.25", "9007199254740993", "18446744073709551615",
                            "18446744073709551616", "-9223372036854775809", "1e-400", "2.5E3"}) {
    SCOPED_TRACE(token);
    const double expected = Json::parse(token).get<double>();
    EXPECT_EQ(JsonNumberAsDouble(token), expected);
    EXPECT_EQ(std::signbit(JsonNumberAsDouble(token)), std::signbit(expected));
  }
}

template <typename T>
std::string TreeOutcome(std::string_view text) {
  T value{};
  const JsonDecodeStatus status = DecodeValue(Json::parse(text), value);
  return status.ok() ? ToJson(value).dump() : "failed: " + status.Text();
}

template <typename T>
std::string ReaderOutcome(std::string_view text) {
  T value{};
  JsonReader reader(text);
  const JsonDecodeStatus status = ReadValue(reader, value);
  if (!reader.AtEnd()) return "reader failed";
  return status.ok() ? ToJson(value).dump() : "failed: " + status.Text();
}

template <typename T>
void ExpectSameDecoding(std::string_view text) {
  EXPECT_EQ(ReaderOutcome<T>(text), TreeOutcome<T>(text)) << text;
}

// Members found by exact key, else regardless of case (the first in key order), the last of equal keys,
// null members, wrong kinds at any depth, free-form members and their rules.
TEST(JsonReader, DecodesRecordsExactlyAsTheirParsedTreeDecodes) {
  const char* rows[] = {
      R"({"row_id":3,"inputs":[{"name":"A","type":"string","required":true,"field_value":"v"}]})",
      R"({"ROW_ID":4,"Row_Id":5,"row_id":null})",
      R"({"Row_ID":4,"ROW_ID":5})",
      R"({"row_id":1,"row_id":2})",
      R"({"row_id":"1","row_id":2})",
      R"({"row_id":2,"row_id":"1"})",
      R"({"ROW_ID":"x","row_id":2})",
      R"({"inputs":[{"name":1}],"outputs":[{"required":"no"}]})",
      R"({"columns":[{"column_number":2.0},{"column_number":2.5}]})",
      R"({"columns":[{"column_number":1e30}]})",
      R"({"columns":[{"column_number":-9223372036854775809}]})",
      R"({"inputs":null,"unknown":{"deep":[1,{"x":null}]}})",
      R"({"inputs":[null,{"Name":"b","NAME":"c"}]})",
      R"([1])",
      R"(null)",
      R"("row")",
  };
  for (const char* text : rows) {
    ExpectSameDecoding<DataRow>(text);
    ExpectSameDecoding<std::vector<DataRow>>(std::string("[") + text + "," + text + "]");
  }
  const char* others[] = {
      R"({"success":true,"customFieldData":{"b":1,"a":[2,3.5]},"errors":["x",null]})",
      R"({"customFieldData":[1]})",
      R"({"customFieldData":null,"CustomFieldData":{"z":1}})",
      R"({"errors":[1]})",
  };
  for (const char* text : others) ExpectSameDecoding<CustomFieldError>(text);
  ExpectSameDecoding<StandardObject>(
      R"({"standardObjectName":"Part","recordIdentifiers":{"keyCount":1,"keys":[{"identityName":"No"}]}})");
  ExpectSameDecoding<FieldDefintion>(R"({"constraints":{"maximumLength":null,"allowedValues":["a",7]}})");
  ExpectSameDecoding<CustomFieldsGet>(R"({"recordIdentifiers":{"b":1,"a":2},"customFields":{"n":[1,2]}})");
  ExpectSameDecoding<Credentails>(R"({"Id":4,"name":"N","api_type":"API"})");
}

TEST(JsonReader, RandomlyEditedRecordsDecodeAsTheirParsedTrees) {
  const std::string seed =
      R"([{"row_id":3,"Row_Id":4,"inputs":[{"name":"A","Name":"B","type":"string","required":true,)"
      R"("nullable":null,"field_value":"v","column_number":7}],"outputs":null,"columns":[{}]}])";
  const std::string alphabet = "[]{}:,\"0123456789.-enultrfsaRI_";
  std::mt19937 random(7);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    for (int e = 0; e < 3; ++e) {
      const size_t at = random() % text.size();
      if (random() % 2) {
        text[at] = alphabet[random() % alphabet.size()];
      } else {
        text.erase(at, 1);
      }
    }
    if (!Json::accept(text)) continue;
    ++compared;
    ASSERT_EQ(ReaderOutcome<std::vector<DataRow>>(text), TreeOutcome<std::vector<DataRow>>(text)) << text;
  }
  EXPECT_GT(compared, 500);
}

// A list of a million short texts takes some eight times its text's size as strings: over a budget of
// four times, the reader stops and says so instead of taking the memory, before it takes it.
TEST(JsonReader, DecodingBeyondItsBudgetIsRefused) {
  std::string text = "[";
  for (int i = 0; i < 1000000; ++i) text += i == 0 ? "\"a\"" : ",\"a\"";
  text += "]";
  std::vector<std::string> texts;
  JsonReader bounded(text);
  bounded.SetBudget(4 * text.size());
  (void)ReadValue(bounded, texts);
  EXPECT_TRUE(bounded.failed());
  EXPECT_TRUE(bounded.over_budget());
  EXPECT_LT(texts.size(), 1000000u);
  // Refused as the list needed a larger block, which it never took.
  EXPECT_EQ(texts.capacity(), texts.size());

  JsonReader unbounded(text);
  ASSERT_TRUE(ReadValue(unbounded, texts).ok());
  EXPECT_TRUE(unbounded.AtEnd());
  EXPECT_EQ(texts.size(), 1000000u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HEAP_FIGURES_UNKNOWN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_HEAP_FIGURES_UNKNOWN 1
#endif

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What a decoding is charged must be what its values hold: less lets a hostile text take many times its
// budget, much more refuses texts the budget allows.
template <typename T>
void ExpectChargedAsHeld(const std::string& name, const std::string& text) {
  SCOPED_TRACE(name);
  ::malloc_trim(0);
  const size_t before = HeapInUse();
  T value{};
  JsonReader reader(text);
  ASSERT_TRUE(ReadValue(reader, value).ok());
  ASSERT_TRUE(reader.AtEnd());
  const double held = static_cast<double>(HeapInUse() - before);
  const double charged = static_cast<double>(reader.charged());
  EXPECT_GE(charged, 0.9 * held) << "held " << held << ", charged " << charged;
  // A list's freed large blocks stay charged (the heap may keep them), at most as much as the list holds.
  EXPECT_LE(charged, 2 * held) << "held " << held << ", charged " << charged;
  // The peak is what a growing list held with its next block.
  EXPECT_GE(reader.peak_charged(), reader.charged());
  EXPECT_LE(static_cast<double>(reader.peak_charged()), 1.6 * charged);
}

TEST(JsonReader, ChargesWhatTheDecodedValuesHold) {
#ifdef QV_HEAP_FIGURES_UNKNOWN
  GTEST_SKIP() << "the sanitizer's allocator keeps its own figures";
#endif
  constexpr int kCount = 100000;
  ExpectChargedAsHeld<std::vector<std::string>>("one-letter texts", test::ListOf("\"a\"", kCount));
  ExpectChargedAsHeld<std::vector<std::string>>("texts of 40 letters", test::ListOf('"' + std::string(40, 'x') + '"', kCount));
  ExpectChargedAsHeld<std::vector<std::string>>("escaped texts", test::ListOf("\"caf\\u00e9 \\\"au lait\\\" \\u00e0 emporter\"", kCount));
  ExpectChargedAsHeld<std::vector<DataRow>>("empty rows", test::ListOf("{}", kCount));
  ExpectChargedAsHeld<std::vector<DataRow>>("rows of one field",
                                            test::ListOf(R"({"row_id":7,"inputs":[{"name":"PartNo","field_value":"PN-000123-A-LONGER"}]})", kCount));
  ExpectChargedAsHeld<DataRow>("empty fields of a row", "{\"inputs\":" + test::ListOf("{}", kCount) + "}");
  ExpectChargedAsHeld<Json>("a list of empty lists", test::ListOf("[]", kCount));
  ExpectChargedAsHeld<Json>("a list of numbers", test::ListOf("12", kCount));
  ExpectChargedAsHeld<Json>("a list of texts", test::ListOf("\"a text longer than fifteen\"", kCount));
  std::string members = "{";
  for (int i = 0; i < kCount; ++i) members += (i > 0 ? ",\"" : "\"") + std::string(20, 'k') + std::to_string(i) + "\":{}";
  ExpectChargedAsHeld<Json>("an object of long keys", members + "}");
}

// A list taken in element by element sees every element, and fails as the whole text would.
TEST(ListStreamOverText, HandsOverEachElementAndKeepsTheFailure) {
  struct Case {
    const char* text;
    std::vector<int64_t> seen;
    const char* failure;
  } cases[] = {
      {"[1,2,3]", {1, 2, 3}, ""},
      {"null", {}, ""},
      {"[1,\"2\",3]", {1, 0}, R"(cannot decode "[1]": expected integer, got string)"},
      {"[1,2", {1, 2}, "invalid JSON: "},
      {"{}", {}, "cannot decode value: expected list, got object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListStreamOverText stream(c.text);
    std::vector<int64_t> seen;
    const bool read = stream.ForEach([&](JsonReader& in, size_t) {
      seen.emplace_back();
      return ReadValue(in, seen.back());
    });
    EXPECT_EQ(read, std::string(c.failure).empty());
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(stream.failure().substr(0, std::string(c.failure).size()), c.failure);
  }
}

}  // namespace
}  // namespace qv
