// The scripts the window evaluates in its page carry texts from the page, from files and from Plex: none of
// them may end its string literal, break the script's parse (the literal is ASCII, so no U+2028 either), or
// reach the page changed.
#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "shell/page_scripts.h"

namespace qv::shell {
namespace {

using namespace std::string_literals;

// The argument of a script's call that starts at `from`: one JSON string literal, read back as the page would.
std::string LiteralAt(const std::string& script, size_t from) {
  size_t end = from + 1;
  while (script[end] != '"') end += script[end] == '\\' ? 2 : 1;
  return Json::parse(script.substr(from, end - from + 1)).get<std::string>();
}

TEST(PageScripts, HostileTextsStayInsideTheirLiteralAndComeBackWhole) {
  struct Case {
    std::string text;
    std::string expected;  // what the page reads back
  };
  const Case cases[] = {
      {R"(alert("gotcha"))", R"(alert("gotcha"))"},
      {"\"); window.close(); (\"", "\"); window.close(); (\""},
      {"</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
      {"line\u2028separator\u2029paragraph", "line\u2028separator\u2029paragraph"},
      {"back\\slash\nnew line\ttab", "back\\slash\nnew line\ttab"},
      {"nul \0 inside"s, "nul \0 inside"s},
      {"Stück für Stück 部品", "Stück für Stück 部品"},
      {"broken \xC3 UTF-8", "broken \xEF\xBF\xBD UTF-8"},  // replaced, not passed on
  };
  for (const Case& c : cases) {
    const std::string literal = JsString(c.text);
    for (unsigned char byte : literal) EXPECT_LT(byte, 0x80) << "not ASCII: " << literal;
    EXPECT_EQ(Json::parse(literal).get<std::string>(), c.expected) << literal;

    const std::string settle = SettleScript(7, false, c.text);
    const std::string settle_head = "window.__quelvorin && window.__quelvorin.settle(7, false, ";
    ASSERT_EQ(settle.rfind(settle_head, 0), 0u) << settle;
    EXPECT_EQ(settle.substr(settle_head.size() + literal.size()), ");") << settle;
    EXPECT_EQ(LiteralAt(settle, settle_head.size()), c.expected);

    const std::string emit = EmitScript(c.text, c.text);
    const std::string emit_head = "window.__quelvorin && window.__quelvorin.emit(";
    ASSERT_EQ(emit.rfind(emit_head, 0), 0u) << emit;
    EXPECT_EQ(emit, emit_head + literal + ", " + literal + ");");
  }
}

TEST(PageScripts, ASettledAnswerOrAddressNamesItsCall) {
  EXPECT_EQ(SettleScript(42, true, R"({"a":1})"),
            R"(window.__quelvorin && window.__quelvorin.settle(42, true, "{\"a\":1}");)");
  EXPECT_EQ(SettleFromScript(-3, "quelvorin://app/answer/ab12"),
            R"(window.__quelvorin && window.__quelvorin.settleFrom(-3, "quelvorin://app/answer/ab12");)");
}

}  // namespace
}  // namespace qv::shell
