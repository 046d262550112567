// The bridge entry: every error text a caller can get for a malformed call, the same whichever way the call
// arrives (argument text, or arguments parsed with the message that carried them).
#include "app/bridge_entry.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/method_adapter.h"
#include "app/method_table.h"
#include "records/datasource_json.h"
#include "support/open_one_file_shell.h"
#include "support/over_budget_arguments.h"
#include "support/temp_dir.h"
#include "workbook/observing_rows_read.h"
#include "workbook/xlsx_test_files.h"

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
      // Read as they come, the rows still fail as a whole call would: the count and the text after the
      // rows outrank a row of the wrong shape, and nothing is asked for or saved.
      {"GenerateResultExcelFile", R"([["a"],[{"a":1}],3])", "GenerateResultExcelFile: expected 2 arguments, got 3", false},
      {"GenerateResultExcelFile", R"([["a"],[7],3])", "GenerateResultExcelFile: expected 2 arguments, got 3", false},
      {"GenerateResultExcelFile", R"([["a"],[7],3)", "GenerateResultExcelFile: arguments: invalid JSON: ", false},
      {"GenerateResultExcelFile", R"([["a"],[{"a":1}]] x)", "GenerateResultExcelFile: arguments: invalid JSON: ", false},
      {"GenerateResultExcelFile", R"([["a"]])", "GenerateResultExcelFile: expected 2 arguments, got 1", false},
      {"GenerateResultExcelFile", R"([["a",1],[{"a":1}]])",
       R"(GenerateResultExcelFile: argument 1: cannot decode "[1]": expected string, got number)", false},
      {"GenerateResultExcelFile", R"([["a",1],[{"a":1}],0])", "GenerateResultExcelFile: expected 2 arguments, got 3",
       false},
      {"GenerateResultExcelFile", R"([["a"],{"a":1}])", "GenerateResultExcelFile: argument 2: expected list, got object",
       false},
      {"DeleteCredential", R"(["7", 8])", "DeleteCredential: expected 1 argument, got 2", false},
      {"DeleteCredential", R"(["7", 8)", "DeleteCredential: arguments: invalid JSON: ", false},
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

// Decoding is bounded to a few times the text: a million one-letter texts take eight times their text's
// size as strings, a million empty rows or fields of a row some thirty times, a cell of a million empty
// lists sixteen; each is refused with the reason, and no method runs.
TEST(BridgeEntry, RefusesArgumentsThatWouldTakeMoreThanFourTimesTheirSizeToDecode) {
  App app{Models{}};
  const BridgeEntry entry = BridgeEntry::ForApp(app);
  const std::vector<test::OverBudgetCall> cases = test::OverBudgetCalls();
  ASSERT_EQ(cases.size(), 4u);
  for (const test::OverBudgetCall& c : cases) {
    SCOPED_TRACE(c.shape);
    const BridgeReply refused = entry.Answer(c.method, c.arguments);
    ASSERT_FALSE(refused.outcome.ok());
    const std::string& text = refused.outcome.error().text;
    EXPECT_EQ(text.rfind(c.method + ": arguments: too large to decode: they would take more than ", 0), 0u)
        << text;
    EXPECT_TRUE(text.ends_with(" MiB, 4 times their size")) << text;
  }
  // Rows that decode to about their text's size are taken.
  std::string rows = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) rows += ',';
    rows += R"({"row_id":)" + std::to_string(i) +
            R"(,"inputs":[{"column_number":1,"name":"PartNo","type":"string","field_value":"PN-000123-A"}]})";
  }
  rows += "]";
  const BridgeReply checked = entry.Answer("CheckDataRows", "[" + rows + "]");
  EXPECT_TRUE(checked.outcome.ok()) << checked.outcome.error().text;
}

// Rows that take nearly all of their budget to decode are still taken: a count stricter than what the
// values hold would refuse them.
TEST(BridgeEntry, TakesArgumentsThatDecodeToJustUnderTheirBudget) {
  std::string body = "[[";
  for (int r = 0; r < 8192; ++r) {
    if (r > 0) body += ',';
    body += R"({"row_id":)" + std::to_string(100000 + r) + R"(,"inputs":[)";
    for (int f = 0; f < 8; ++f) body += std::string(f > 0 ? "," : "") + R"({"field_value":"PN-01234"})";
    body += "]}";
  }
  body += "]]";
  const size_t budget = kDecodingBudgetFactor * body.size() + (size_t{1} << 20);
  CallArguments arguments(body, budget);
  std::vector<DataRow> rows;
  ASSERT_TRUE(arguments.Next());
  ASSERT_TRUE(method_adapter_detail::ReadArgument(arguments.reader(), rows).ok());
  arguments.Finish();
  ASSERT_FALSE(arguments.failed());
  ASSERT_EQ(rows.size(), 8192u);
  EXPECT_GT(static_cast<double>(arguments.reader().peak_charged()), 0.9 * static_cast<double>(budget));

  App app{Models{}};
  const BridgeEntry entry = BridgeEntry::ForApp(app);
  const BridgeReply checked = entry.Answer("CheckDataRows", body);
  EXPECT_TRUE(checked.outcome.ok()) << checked.outcome.error().text;
}

// The window's and the call socket's message: each member as a parse would keep it, the arguments left as
// their own text.
TEST(CallMessage, ReadsTheIdTheMethodAndTheArgumentsText) {
  struct Case {
    const char* message;
    bool read;
    const char* id;  // as dumped
    const char* method;  // "" when not a text
    const char* arguments;
  } cases[] = {
      {R"({"id":7,"method":"Echo","args":[1, {"a":[2]}]})", true, "7", "Echo", R"([1, {"a":[2]}])"},
      {R"({"args" :  [ ] ,"method":"Echo","id":1.0})", true, "1.0", "Echo", "[ ]"},
      {R"({"id":7,"method":"Echo"})", true, "7", "Echo", "[]"},
      {R"({"id":7,"method":"A","method":"B","args":[1],"args":{"x":2}})", true, "7", "B", R"({"x":2})"},
      {R"({"id":"7","method":5,"extra":[[[]]]})", true, "\"7\"", "", "[]"},
      {R"({"id":7,"method":"Echo","args":[1,})", false, "", "", ""},
      {R"([7,"Echo",[]])", false, "", "", ""},
      {R"({"id":7} {})", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::optional<CallMessage> call = ReadCallMessage(c.message);
    ASSERT_EQ(call.has_value(), c.read);
    if (!call) continue;
    EXPECT_EQ(call->id.dump(), c.id);
    EXPECT_EQ(call->method.value_or(""), c.method);
    EXPECT_EQ(call->ArgumentsIn(c.message), c.arguments);
  }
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

// Keeps what a call hands on while its workbook is read: the parts' sizes and their rows' texts.
class KeptRows : public RowsReadObserver {
 public:
  void RowsRead(std::span<const DataRow> rows) override {
    sizes.push_back(rows.size());
    for (const DataRow& row : rows) texts.push_back(EncodeValue(row).dump());
  }
  std::vector<size_t> sizes;
  std::vector<std::string> texts;
};

// The rows of a custom-field workbook: the record's number and its colour.
std::string GadgetSheet(int rows) {
  auto text = [](const std::string& value) { return "<c t=\"inlineStr\"><is><t>" + value + "</t></is></c>"; };
  std::string data = "<row r=\"1\">" + text("No") + text("Colour") + "</row>";
  for (int r = 2; r <= rows + 1; ++r) {
    const std::string number = std::to_string(r);
    data += "<row r=\"" + number + "\"><c><v>" + number + "</v></c>" + text("Red " + number) + "</row>";
  }
  return data;
}

constexpr const char* kReadGadgets = R"([
    {"standardObjectName": "gadget", "recordIdentifiers": {"keys": [{"IdentityName": "No", "IdentityType": "INT"}]}},
    [{"fieldName": "Colour", "fieldTypeName": "String", "constraints": {"required": true}}]])";

// A host that names an observer with its call gets the rows its workbook reads while they are read: exactly
// the rows of the answer, in order. The observer is the call's own: a call that names none, on the same
// thread after it or on others beside it, hands it nothing.
TEST(BridgeEntry, HandsTheRowsReadToTheObserverNamedWithTheCallAlone) {
  qv::test::TempDir dir;
  const int part = static_cast<int>(kRowsReadPart);
  const auto path = dir.File("gadgets.xlsx");
  ASSERT_TRUE(qv::test::WriteZip(path, qv::test::MinimalParts(GadgetSheet(2 * part + 3))));
  qv::test::OpenOneFileShell shell(path.string());
  App app{Models{}};
  app.ctx = &shell;
  const BridgeEntry entry = BridgeEntry::ForApp(app);
  const std::vector<size_t> parts = {kRowsReadPart, kRowsReadPart, 3};

  KeptRows kept;
  const BridgeReply read = entry.Answer("ReadCustomExcelFile", kReadGadgets, &kept);
  ASSERT_TRUE(read.outcome.ok()) << read.outcome.error_text();
  const Json answer = Json::parse(read.outcome->view());
  ASSERT_EQ(answer.size(), static_cast<size_t>(2 * part + 3));
  EXPECT_EQ(kept.sizes, parts);
  ASSERT_EQ(kept.texts.size(), answer.size());
  for (size_t i = 0; i < answer.size(); ++i) ASSERT_EQ(Json::parse(kept.texts[i]), answer[i]) << "row " << i;

  // After it, on the same thread: a call without an observer, and one refused before its method ran.
  const BridgeReply unobserved = entry.Answer("ReadCustomExcelFile", kReadGadgets);
  ASSERT_TRUE(unobserved.outcome.ok()) << unobserved.outcome.error_text();
  EXPECT_EQ(unobserved.outcome->view(), read.outcome->view());
  KeptRows refused;
  EXPECT_FALSE(entry.Answer("ReadCustomExcelFile", "[{}]", &refused).outcome.ok());
  EXPECT_TRUE(refused.sizes.empty());
  // Parsed by the host that carried them, the same call hands on the same.
  KeptRows parsed;
  ASSERT_TRUE(entry.AnswerParsed("ReadCustomExcelFile", Json::parse(kReadGadgets), &parsed).outcome.ok());
  EXPECT_EQ(parsed.texts, kept.texts);

  // Beside each other, each on its own thread as the window runs its calls: each observer gets one read.
  std::vector<KeptRows> beside(3);
  std::vector<std::thread> threads;
  for (KeptRows& observer : beside) {
    threads.emplace_back(
        [&] { EXPECT_TRUE(entry.Answer("ReadCustomExcelFile", kReadGadgets, &observer).outcome.ok()); });
  }
  threads.emplace_back([&] { EXPECT_TRUE(entry.Answer("ReadCustomExcelFile", kReadGadgets).outcome.ok()); });
  for (std::thread& thread : threads) thread.join();
  for (const KeptRows& observer : beside) {
    EXPECT_EQ(observer.sizes, parts);
    EXPECT_EQ(observer.texts, kept.texts);
  }
  EXPECT_EQ(kept.sizes, parts) << "the first call's observer was handed rows after its call";
}

}  // namespace
}  // namespace qv
