// The bridge entry: every error text a caller can get for a malformed call, the same whichever way the call
// arrives (argument text, or arguments parsed with the message that carried them).
#include "app/bridge_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "app/method_table.h"

namespace qv {
namespace {

// Calls refused before any method runs need no database.
TEST(BridgeEntry, RefusesMalformedCallsWithOneSetOfTexts) {
  App app{Models{}};
  const BridgeEntry entry = BridgeEntry::ForApp(app);
  const std::string too_deep = "[" + std::string(600, '[') + std::string(600, ']') + "]";
  struct Case {
    const char* method;
    std::string arguments;
    std::string error;  // the whole text, or its start when it ends in ": "
    bool unknown_method;
  } cases[] = {
      {"NoSuchMethod", "[]", "unknown method: NoSuchMethod", true},
      {"NoSuchMethod", "[1,", "unknown method: NoSuchMethod", true},  // not parsed at all
      {"getCredentials", "[null,null]", "unknown method: getCredentials", true},
      {"GetCredentials", "[null, null", "GetCredentials: arguments: invalid JSON: ", false},
      {"GetCredentials", too_deep, "GetCredentials: arguments: invalid JSON: nested deeper than 512 levels", false},
      {"GetCredentials", R"({"0":null})", "GetCredentials: arguments must be a JSON list, got object", false},
      {"GetCredentials", "null", "GetCredentials: arguments must be a JSON list, got null", false},
      {"DeleteCredential", "[7, 8]", "DeleteCredential: expected 1 argument, got 2", false},
      {"DeleteRoutine", "[]", "DeleteRoutine: expected 1 argument, got 0", false},
      {"DeleteCredential", R"(["7"])", "DeleteCredential: argument 1: expected integer, got string", false},
      {"GetStandardObjects", R"([1, "yes"])", "GetStandardObjects: argument 2: expected boolean, got string", false},
      {"GetDataSourceMetaData", "[1, 2.5]",
       "GetDataSourceMetaData: argument 2: expected integer, got non-integral number 2.5", false},
      {"CreateCredential", R"([{"id":1,"name":false}])",
       R"(CreateCredential: argument 1: cannot decode "name": expected string, got boolean)", false},
      {"GetCredentials", "[null, 3]", "GetCredentials: argument 2: expected string, got number", false},
      {"GenerateResultExcelFile", R"([["a"],[{"a":1},7]])",
       R"(GenerateResultExcelFile: argument 2: cannot decode "[1]": expected object, got number)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.arguments.substr(0, 40));
    auto check = [&](const BridgeReply& reply) {
      ASSERT_FALSE(reply.outcome.ok());
      const std::string& text = reply.outcome.error().text;
      if (c.error.ends_with(": ")) {
        EXPECT_EQ(text.substr(0, c.error.size()), c.error);
      } else {
        EXPECT_EQ(text, c.error);
      }
      EXPECT_EQ(reply.unknown_method, c.unknown_method);
    };
    check(entry.Answer(c.method, std::string_view(c.arguments)));
    // The same call with its arguments parsed by the host that carried them (the host's own parse refuses
    // what is not JSON).
    if (Json::accept(c.arguments) && c.error.find("invalid JSON") == std::string::npos) {
      check(entry.AnswerParsed(c.method, Json::parse(c.arguments)));
    }
  }
}

TEST(BridgeEntry, AnswersWithTheMethodsResultText) {
  App app{Models{}};
  const BridgeEntry entry = BridgeEntry::ForApp(app);
  BridgeReply stopped = entry.Answer("StopCustomFieldSend", std::string_view("[]"));
  ASSERT_TRUE(stopped.outcome.ok()) << stopped.outcome.error_text();
  EXPECT_EQ(stopped.outcome->view(), "null");
  EXPECT_FALSE(stopped.unknown_method);
  EXPECT_EQ(CallMethod(app, "CheckDataRows", std::string_view("[[]]")).value(), "[]");
}

// Whatever a method throws below it fails that call, not the process.
TEST(BridgeEntry, AnExceptionBelowAMethodFailsOnlyThatCall) {
  BridgeMethods methods;
  methods.has_method = [](std::string_view) { return true; };
  methods.call = [](std::string_view, CallArguments& call) -> ErrorOr<JsonBuffer> {
    Json arguments = call.TakeRest();
    return JsonBuffer(arguments.at(5).dump());  // out of range: nlohmann throws
  };
  BridgeEntry entry(methods);
  BridgeReply reply = entry.Answer("Thrower", std::string_view("[]"));
  ASSERT_FALSE(reply.outcome.ok());
  EXPECT_EQ(reply.outcome.error().text.rfind("Thrower: ", 0), 0u) << reply.outcome.error().text;
  EXPECT_FALSE(reply.unknown_method);
}

}  // namespace
}  // namespace qv
