// The bridge's method table: argument checks before a method runs, decoding into declared types, result
// encoding, and the table of App's exported methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/method_adapter.h"
#include "app/method_table.h"

namespace qv {
namespace {

// Methods with the parameter and result shapes of App's, recording what they were called with.
struct Probe {
  // Counts the methods that got past the adapter, so a refusal test can show with a single 0 that
  // no method ran. MaybeObjects and Echo leave it alone.
  int calls = 0;
  int64_t last_integer = -1;
  Environment last_environment = Environment::kTest;
  // Starts as a text rather than empty, so a test that finds it empty knows Find ran and stored a
  // null argument.
  std::optional<std::string> last_pattern = "unset";
  std::vector<Json> last_rows;
  Credentails last_credential;

  ErrorOr<int64_t> Twice(int64_t value) {
    ++calls;
    last_integer = value;
    return value * 2;
  }
  // Records the name before the "fail" branch, so a failing call is counted and recorded too. The
  // type is decoded by the adapter but not kept.
  ErrorOr<std::vector<Credentails>> Find(const std::optional<std::string>& name, const std::optional<std::string>& type) {
    ++calls;
    last_pattern = name;
    if (name && *name == "fail") return Error{"Find: GetCredentials: querying credentials: database is locked"};
    return std::vector<Credentails>{};
  }
  // Returns a bare list with no ErrorOr around it, so the adapter has to encode results that
  // cannot fail as well as those that can.
  std::vector<StandardObject> Objects(int64_t key, Environment environment) {
    ++calls;
    last_environment = environment;
    return {};
  }
  std::optional<std::vector<StandardObject>> MaybeObjects() { return std::nullopt; }
  Status Save(const Credentails& credential) {
    ++calls;
    last_credential = credential;
    return Ok();
  }
  Status Rows(const std::vector<std::string>& headers, const std::vector<Json>& rows) {
    ++calls;
    last_rows = rows;
    return Ok();
  }
  // Nests two kinds of absence: an error is a failed call, while an empty optional is a success
  // whose text is "null". Id 0 picks the empty one, and another id comes back in the record.
  ErrorOr<std::optional<DataSource>> Lookup(int64_t key, int64_t id) {
    ++calls;
    if (id == 0) return std::optional<DataSource>();
    DataSource found;
    found.DataSourceID = id;
    return std::optional<DataSource>(found);
  }
  DataRow Echo(const DataRow& row) { return row; }
  void Stop() { ++calls; }
};

// Runs one call from its JSON text. The SIZE_MAX budget takes the decoding limit out of play, so
// what these tests see refused is refused for its count or its kind. Each call gets its own
// CallArguments, because the adapter reads through it.
ErrorOr<JsonBuffer> Call(Probe& probe, const MethodAdapter<Probe>& adapter, const char* arguments_text) {
  CallArguments arguments(arguments_text, SIZE_MAX);
  return adapter(probe, arguments);
}

TEST(MethodAdapter, RefusesAWrongArgumentCountBeforeTheMethodRuns) {
  Probe probe;
  // An adapter holds the method's name and pointer but no object. The probe is handed over with
  // each call, so one adapter can serve many calls.
  auto twice = AdaptMethod("Twice", &Probe::Twice);
  auto stop = AdaptMethod("Stop", &Probe::Stop);
  auto rows = AdaptMethod("Rows", &Probe::Rows);
  EXPECT_EQ(Call(probe, twice, "[]").error_text(), "Twice: expected 1 argument, got 0");
  EXPECT_EQ(Call(probe, twice, "[1,2]").error_text(), "Twice: expected 1 argument, got 2");
  // A null still counts as an argument, so "[null]" is one too many for a method that takes none.
  EXPECT_EQ(Call(probe, stop, "[null]").error_text(), "Stop: expected 0 arguments, got 1");
  // The outer list holds the arguments, so "[[]]" is one argument, an empty list, and not an empty
  // call.
  EXPECT_EQ(Call(probe, rows, "[[]]").error_text(), "Rows: expected 2 arguments, got 1");
  EXPECT_EQ(probe.calls, 0);
}

TEST(MethodAdapter, RefusesArgumentsOfTheWrongKindBeforeTheMethodRuns) {
  Probe probe;
  struct Case {
    MethodAdapter<Probe> adapter;
    const char* arguments;
    const char* error;
  } cases[] = {
      {AdaptMethod("Twice", &Probe::Twice), R"(["5"])", "Twice: argument 1: expected integer, got string"},
      {AdaptMethod("Twice", &Probe::Twice), "[1.5]", "Twice: argument 1: expected integer, got non-integral number 1.5"},
      {AdaptMethod("Twice", &Probe::Twice), "[true]", "Twice: argument 1: expected integer, got boolean"},
      {AdaptMethod("Objects", &Probe::Objects), R"([1,"true"])", "Objects: argument 2: expected boolean, got string"},
      {AdaptMethod("Objects", &Probe::Objects), "[1,1]", "Objects: argument 2: expected boolean, got number"},
      {AdaptMethod("Find", &Probe::Find), "[null,7]", "Find: argument 2: expected string, got number"},
      {AdaptMethod("Save", &Probe::Save), R"([{"id":"3"}])",
       R"(Save: argument 1: cannot decode "id": expected integer, got string)"},
      {AdaptMethod("Save", &Probe::Save), "[[]]", "Save: argument 1: expected object, got array"},
      {AdaptMethod("Rows", &Probe::Rows), R"([["a"],[{"a":1},"row"]])",
       R"(Rows: argument 2: cannot decode "[1]": expected object, got string)"},
      {AdaptMethod("Rows", &Probe::Rows), R"([["a",2],[]])",
       R"(Rows: argument 1: cannot decode "[1]": expected string, got number)"},
  };
  // Two numberings meet in these texts: arguments count from 1, while a path inside an argument
  // counts from 0. In [["a"],[{"a":1},"row"]] the bad text is the second item of the second
  // argument, hence argument 2 and "[1]".
  for (const Case& c : cases) {
    EXPECT_EQ(Call(probe, c.adapter, c.arguments).error_text(), c.error) << c.arguments;
  }
  EXPECT_EQ(probe.calls, 0);
}

TEST(MethodAdapter, DecodesArgumentsAndEncodesResults) {
  Probe probe;
  EXPECT_EQ(Call(probe, AdaptMethod("Twice", &Probe::Twice), "[21]").value(), "42");
  EXPECT_EQ(probe.last_integer, 21);
  // A number written with a fraction point is taken when its value is whole: 3.0 decodes to 3 and
  // doubles to 6, while 1.5 is refused.
  EXPECT_EQ(Call(probe, AdaptMethod("Twice", &Probe::Twice), "[3.0]").value(), "6");

  // The environment travels as a boolean: true for production, false or null for the test one.
  struct EnvironmentCase {
    const char* arguments;
    Environment environment;
  } environments[] = {
      {"[1,true]", Environment::kProduction}, {"[1,false]", Environment::kTest}, {"[1,null]", Environment::kTest}};
  for (const EnvironmentCase& c : environments) {
    // Set to the opposite of the expected value first, so a call that never stored its environment
    // cannot pass on what the previous case left behind.
    probe.last_environment = c.environment == Environment::kTest ? Environment::kProduction : Environment::kTest;
    EXPECT_EQ(Call(probe, AdaptMethod("Objects", &Probe::Objects), c.arguments).value(), "[]");  // a list, not null
    EXPECT_EQ(probe.last_environment, c.environment) << c.arguments;
  }
  // An empty optional list is "null", unlike the empty plain list from Objects, which is "[]".
  // Callers can tell the two apart.
  EXPECT_EQ(Call(probe, AdaptMethod("MaybeObjects", &Probe::MaybeObjects), "[]").value(), "null");

  // The key "Id" fills the same member that "id" names in the refusal cases, so the decoder takes
  // either case here. A Status without an error is encoded as "null".
  EXPECT_EQ(Call(probe, AdaptMethod("Save", &Probe::Save), R"([{"Id":4,"name":"N","api_type":"API"}])").value(),
            "null");
  EXPECT_EQ(probe.last_credential.Id, 4);
  EXPECT_EQ(probe.last_credential.ApiType, "API");

  EXPECT_EQ(Call(probe, AdaptMethod("Lookup", &Probe::Lookup), "[1,0]").value(), "null");
  // Members the method left unset are still written: numbers as 0, texts as "", and lists as null.
  EXPECT_EQ(Call(probe, AdaptMethod("Lookup", &Probe::Lookup), "[1,9]").value(),
            R"({"stored_data_source_id":0,"id":9,"name":"","description":"","inputs":null,"outputs":null,"columns":null})");

  // An empty list inside a row comes back as null, although an empty list as the whole result is
  // "[]".
  EXPECT_EQ(Call(probe, AdaptMethod("Echo", &Probe::Echo), R"([{"row_id":3,"inputs":[]}])").value(),
            R"({"row_id":3,"inputs":null,"outputs":null,"columns":null})");

  // A null among the rows is not refused as a text would be. It reaches the method as an empty
  // object, so the row count and the positions of the rows stay as sent.
  EXPECT_EQ(Call(probe, AdaptMethod("Rows", &Probe::Rows), R"([["a"],[{"a":1},null]])").value(), "null");
  ASSERT_EQ(probe.last_rows.size(), 2u);
  EXPECT_EQ(probe.last_rows[1], Json::object());
  EXPECT_EQ(Call(probe, AdaptMethod("Rows", &Probe::Rows), R"([["a"],[{"b":[1,{"c":null}],"a":"x"}]])").value(), "null");
  // Comparing the whole vector checks that nested lists and nulls survive, and that this call's
  // single row replaced the two from the call before.
  EXPECT_EQ(probe.last_rows, (std::vector<Json>{Json::parse(R"({"a":"x","b":[1,{"c":null}]})")}));

  EXPECT_EQ(Call(probe, AdaptMethod("Stop", &Probe::Stop), "[]").value(), "null");
}

TEST(MethodAdapter, NullOptionalTextIsAbsentAndATextIsPresent) {
  Probe probe;
  auto find = AdaptMethod("Find", &Probe::Find);
  ASSERT_TRUE(Call(probe, find, "[null,null]").ok());
  EXPECT_FALSE(probe.last_pattern.has_value());
  ASSERT_TRUE(Call(probe, find, R"(["",null])").ok());
  // An empty optional never equals a text, so this also shows that "" arrived as a present value
  // and was not folded into null.
  EXPECT_EQ(probe.last_pattern, "");
  ASSERT_TRUE(Call(probe, find, R"(["a%",null])").ok());
  EXPECT_EQ(probe.last_pattern, "a%");
}

// Argument refusals get the method's name put in front by the adapter. An error from the method
// itself is passed on as it is, so its "Find: " appears once, from the method's own text.
TEST(MethodAdapter, MethodErrorGoesBackUnchanged) {
  Probe probe;
  EXPECT_EQ(Call(probe, AdaptMethod("Find", &Probe::Find), R"(["fail",null])").error_text(),
            "Find: GetCredentials: querying credentials: database is locked");
}

TEST(MethodTable, RegistersEveryExportedMethodOfApp) {
  std::vector<std::string> expected = {
      "AddRoutine", "AddSequence", "CheckCustomFieldRows", "CheckDataRows", "CloseWindow", "CreateCredential",
      "CreateCustomFieldsTemplateExcelFile",
      "CreateTemplateExcelFile", "DeleteCredential", "DeleteRoutine", "DeleteRoutineSequence", "EditSequence",
      "ExportRoutineSequence", "GenerateResultExcelFile", "GetAllRoutineSequences",
      "GetChunkCurrentCustomFieldValues", "GetCredentials", "GetCredentialsList", "GetCurrentCustomFieldValues",
      "GetDataSourceList", "GetDataSourceMetaData", "GetDataSourcesForCredential", "GetFieldDefinitions",
      "GetMissingChunkCurrentFieldData", "GetMissingCurrentFieldData", "GetRoutineByName", "GetRoutineList",
      "GetStandardObjects", "GetWorkbookHeaderFindings", "GetCustomWorkbookHeaderFindings", "ImportRoutineSequence",
      "OpenSavedFolder", "ReadCustomExcelFile", "SetSendRunning", "ReadExcelFile", "ReadExcelFileRoutine",
      "SendCustomFieldChunkToProduction", "SendCustomFieldChunkToTest", "SendCustomFieldToProduction",
      "SendCustomFieldToTest", "SendTransactionToProduction", "SendTransactionToTest", "ShowDesktopNotice", "StopCustomFieldSend",
      "SyncMetaForCredential", "UpdateCredentials", "UpdateRoutine"};
  const std::vector<std::string> journal = {
      "CloseRun", "CreateFailedRowsWorkbook", "DeleteRun", "DownloadRunResults", "GetRun", "GetRunRetentionDays",
      "GetRunRows", "GetRuns", "OpenRun", "SetRunRetentionDays", "SetRunStep", "KeepRunRows", "GetRunResume",
      "ResumeRun", "RecordSkippedRows"};
  expected.insert(expected.end(), journal.begin(), journal.end());
  // The two lists can be written in any order because they are merged and sorted here. Names() is
  // compared as it comes, so it must return byte order without duplicates. A method added to or
  // dropped from the table needs the same change above.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(MethodTable::Exported().Names(), expected);
  EXPECT_EQ(MethodTable::Exported().Find("startup"), nullptr);  // the lifecycle hooks are not callable
  EXPECT_EQ(MethodTable::Exported().Find("getcredentials"), nullptr);  // names are exact
  EXPECT_NE(MethodTable::Exported().Find("GetCredentials"), nullptr);
}

TEST(MethodTable, RegisteringANameTwiceIsAProgrammingError) {
  MethodTable table;
  table.Register("StopCustomFieldSend", AdaptMethod("StopCustomFieldSend", &App::StopCustomFieldSend));
  // The death check runs the statement in a child process, so the abort does not end the test run.
  // The text is matched against what the child writes to stderr. The first registration, made
  // outside the check, has to succeed for this one to be the duplicate.
  EXPECT_DEATH(table.Register("StopCustomFieldSend", AdaptMethod("StopCustomFieldSend", &App::StopCustomFieldSend)),
               "StopCustomFieldSend registered twice");
}

}  // namespace
}  // namespace qv
