// Reading current values, completing rows and the chunked and single sends, against a loopback HTTPS
// fake Connect service, with a real credential store in a temporary SQLite database.
#include "customfields/custom_field_send.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format/custom_field_body.h"
#include "journal/journal.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "platform/secret_box.h"
#include "store/database.h"
#include "support/fake_https.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::FakeHttps;
using test::Reply;

constexpr char kSearch[] = "/platform/custom-fields/v1/field-values/search";
constexpr char kSave[] = "/platform/custom-fields/v1/field-values/save";

using test::RecordingShell;

FieldDefintion Definition(const std::string& name, const std::string& type, bool required = false) {
  FieldDefintion definition;
  definition.StandardObjectName = "gadget";
  definition.FieldName = name;
  definition.FieldTypeName = type;
  definition.Constraints.Required = required;
  return definition;
}

DatasourceField Input(const std::string& name, const std::string& type, const std::string& value) {
  DatasourceField field;
  field.ColumnNumber = 0;
  field.FieldName = name;
  field.FieldType = type;
  field.FieldValue = value;
  return field;
}

// The row carries both identifiers and Colour but neither Weight nor Supplier, the two other
// fields the fixture defines. Completion therefore has exactly two inputs to append to it.
DataRow GadgetRow(int64_t id, const std::string& number, const std::string& colour) {
  DataRow row;
  row.RowID = id;
  row.Inputs = {Input("GadgetNo", "INT", number), Input("Plant", "VARCHAR", "North"),
                Input("Colour", "String", colour)};
  return row;
}

// The weight is pasted in as raw JSON, so a caller can pass a number or null. Supplier is a
// reference to another record: completion takes the code inside its identifiers, not the display
// value "S".
std::string GadgetRecord(int number, const std::string& weight_json, const std::string& supplier) {
  return R"({"standardObjectName": "gadget", "recordIdentifiers": {"GadgetNo": )" + std::to_string(number) +
         R"(, "Plant": "North"}, "customFields": {"Colour": "Old", "Weight": )" + weight_json +
         R"(, "Supplier": {"recordIdentifiers": {"code": ")" + supplier + R"("}, "displayValue": "S"}}})";
}

// Every "CustomFieldResult" event's value, in order.
std::vector<Json> Results(const RecordingShell& shell) {
  std::vector<Json> results;
  for (const auto& [name, value] : shell.Events()) {
    if (name == "CustomFieldResult") results.push_back(value);
  }
  return results;
}

// An input that is missing altogether gives "<absent>", which keeps it apart from one that is
// present with an empty value. The tests rely on this to tell an appended empty field from one
// never appended.
std::string FieldValue(const Json& input_row, const std::string& name) {
  for (const auto& input : input_row["inputs"]) {
    if (input["name"] == name) return input.value("field_value", "");
  }
  return "<absent>";
}

// Counts whole lines only: a match must start the text or follow a line break, and must end with
// one. In "Stopped\nNot Stopped\n" the match at 0 counts, while the one at 12 follows a space and
// does not, so the result is 1.
int CountLines(const std::string& text, const std::string& line) {
  int count = 0;
  size_t at = 0;
  std::string needle = line + "\n";
  while ((at = text.find(needle, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++count;
    at += needle.size();
  }
  return count;
}

// Each test gets two loopback servers, one per environment, and a credential, definitions and an
// object that agree with GadgetRow. Tests script the server replies, run a send through services_,
// then compare the requests the servers saw with the events the shell recorded.
class CustomFieldSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client has to accept the certificate of the loopback servers, so their CA file is
    // registered before any request is made.
    ASSERT_TRUE(SetExtraCaFile(FakeHttps::CaFile()).ok());
    // Waits between retries become no-ops, so a save that fails through all its attempts costs no
    // time. The setting reaches beyond this fixture, which is why TearDown clears it.
    SetRetrySleeper([](std::chrono::seconds) {});
    // Starting from the current settings leaves everything but the two Connect hosts as it was.
    HostSettings hosts = CurrentHostSettings();
    hosts.connectProductionHost = production_.Host();
    hosts.connectTestHost = test_.Host();
    SetHostSettings(hosts);

    auto database = ConnectSQLLite3(folder_.File("quelvorin.db").string());
    ASSERT_TRUE(database.ok()) << database.error_text();
    database_ = std::move(database).value();
    credentials_ = CredentialStore(database_.get(),
                                   std::make_shared<SecretBox>(std::make_unique<KeyFileSource>(folder_.path())));
    ASSERT_TRUE(credentials_.CreateCredentialsTable().ok());
    Credentails api;
    api.Name = "connect";
    api.ApiKey = "key-123";
    api.ApiType = "API";
    auto id = credentials_.InsertCredential(api);
    // The credential's Id is read from this result below, so a failed insert has to end the set-up
    // here.
    ASSERT_TRUE(id.ok()) << id.error_text();
    credential_.Id = *id;  // the page passes the credential; only its Id is used

    object_.StandardObjectName = "gadget";
    object_.StandardObjectLabel = "Gadget";
    object_.RecordIdentifiers.Keys = {{"GadgetNo", "INT"}, {"Plant", "VARCHAR"}};
    // The count is stored apart from the list and has to be kept equal to the number of keys.
    object_.RecordIdentifiers.KeyCount = 2;
    // Colour is on every GadgetRow, so Weight and Supplier are the fields left to complete, and
    // they are appended in this order.
    definitions_.ReplaceCurrent("gadget", {Definition("Colour", "String"), Definition("Weight", "Decimal", true),
                                           Definition("Supplier", "String")});
    // The services hold plain addresses of fixture members, so those members must outlive every
    // send. Tests that start a thread join it before they end for this reason.
    services_ = CustomFieldServices{&credentials_, &definitions_, &objects_, &shell_};
  }
  void TearDown() override { SetRetrySleeper({}); }

  // The server is a parameter because some tests look at the test host or at a server of their
  // own. Searches are left out, so the indexes into the result count saves only.
  std::vector<test::SeenRequest> Saves(FakeHttps& server) {
    std::vector<test::SeenRequest> saves;
    for (auto& request : server.Requests()) {
      if (request.path == kSave) saves.push_back(request);
    }
    return saves;
  }

  // Members are destroyed in reverse order, so the order here matters: the credential store goes
  // before the database it points to, and the folder is removed last, after the database file in
  // it is closed.
  test::TempDir folder_;
  FakeHttps production_;
  FakeHttps test_;
  std::unique_ptr<Database> database_;
  CredentialStore credentials_;
  FieldDefinitionHolder definitions_;
  StandardObjectHolder objects_;
  RecordingShell shell_;
  CustomFieldServices services_;
  Credentails credential_;
  StandardObject object_;
};

TEST_F(CustomFieldSend, ChunkReportsEveryRowInOrderWithItsSaveOutcome) {
  // The reply lists record 2 before record 1 and has none for row 3, so rows can only get the
  // right values by matching identifiers, not by position.
  production_.OnReplies("POST", kSearch,
                        {{200, "[" + GadgetRecord(2, "1500000", "S-2") + "," + GadgetRecord(1, "null", "S-1") + "]"}});
  const std::string envelope = R"({"message": "refused", "code": "E1", "errors": [{"code": "X"}]})";
  // Three replies serve six saves. The first two rows use one each, and the last reply, 500,
  // answers all four attempts for row 3.
  production_.OnReplies("POST", kSave, {{200, "ignored"}, {400, envelope}, {500, "{}"}});
  std::vector<DataRow> rows = {GadgetRow(1, "1", "Blue"), GadgetRow(2, "2", "Green"), GadgetRow(3, "3", "Red")};

  testing::internal::CaptureStdout();
  SendChunk(services_, credential_, Environment::kProduction, rows, object_);
  std::string printed = testing::internal::GetCapturedStdout();

  auto results = Results(shell_);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(shell_.Events().size(), 3u);
  struct Expected {
    int64_t row_id;
    bool sent;
    Json result;
    std::string weight, supplier;
  };
  // A row counts as sent once Connect has given a final answer, even a refusal: row 2 is sent and
  // carries the parsed 400 body. A plain success leaves the result null whatever its body says.
  // The number 1500000 becomes the text "1.5e+06", and a JSON null becomes an empty value.
  const std::vector<Expected> expected = {
      {1, true, nullptr, "", "S-1"},
      {2, true, Json::parse(envelope), "1.5e+06", "S-2"},
      {3, false, nullptr, "", ""},  // matched no record; its save failed after the retries
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& result = results[i];
    EXPECT_EQ(result["input_row"]["row_id"], expected[i].row_id);
    EXPECT_EQ(result["sent"], expected[i].sent);
    EXPECT_EQ(result["result"], expected[i].result);
    ASSERT_EQ(result["input_row"]["inputs"].size(), 5u);  // three from the workbook, two appended
    // The workbook's colour wins: the record's "Old" must not replace a value the row already
    // carries.
    EXPECT_EQ(FieldValue(result["input_row"], "Colour"), rows[i].Inputs[2].FieldValue);
    EXPECT_EQ(FieldValue(result["input_row"], "Weight"), expected[i].weight);
    EXPECT_EQ(FieldValue(result["input_row"], "Supplier"), expected[i].supplier);
    // Index 3 is the first appended input, right after GadgetNo, Plant and Colour.
    const Json& weight = result["input_row"]["inputs"][3];
    EXPECT_EQ(weight["name"], "Weight");
    EXPECT_EQ(weight["type"], "Decimal");
    EXPECT_EQ(weight["nullable"], true);
    EXPECT_EQ(weight["column_number"], 0);
  }
  EXPECT_EQ(CountLines(printed, "Send Row"), 3);
  EXPECT_EQ(CountLines(printed, "Emitted Result"), 3);

  // One search for the chunk, then the saves one by one, all on the production host with the stored key.
  auto seen = production_.Requests();
  ASSERT_EQ(seen.size(), 1u + 1u + 1u + 4u);
  EXPECT_EQ(seen[0].path, kSearch);
  EXPECT_EQ(seen[0].body, FormatSearchCustomFieldChunk(rows, object_));
  // The first save must equal the row as read plus its two completed inputs in definition order.
  // They are added to a copy, because the search body above is compared with the rows without
  // them.
  EXPECT_EQ(seen[1].body, FormatSingleCustomFieldJSON(
                              [&] {
                                DataRow row = rows[0];
                                row.Inputs.push_back({0, "Weight", "Decimal", false, true, ""});
                                row.Inputs.push_back({0, "Supplier", "String", false, false, "S-1"});
                                return row;
                              }(),
                              object_));
  for (const auto& request : seen) EXPECT_EQ(request.Header("X-Plex-Connect-Api-Key"), "key-123");
  EXPECT_EQ(test_.RequestCount(), 0u);
}

TEST_F(CustomFieldSend, StopWhileTheThirdSaveIsHeldReportsTheThirdOnly) {
  production_.OnReplies("POST", kSearch, {{200, "[]"}});
  test::Gate& gate = production_.NewGate();
  std::atomic<int> saves{0};
  production_.On("POST", kSave, [&](const httplib::Request&, httplib::Response& response) {
    // Only the third save waits at the gate, so the stop is certain to arrive while that request
    // is under way, without relying on timing.
    if (++saves == 3) gate.Wait();
    FakeHttps::Send(response, Reply{200, "{}"});
  });
  std::vector<DataRow> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back(GadgetRow(i, std::to_string(i), "Blue"));

  testing::internal::CaptureStdout();
  std::thread send([&] { SendChunk(services_, credential_, Environment::kProduction, rows, object_); });
  // The outcome is kept and asserted only after the join. An ASSERT here would return while the
  // thread is still joinable, and destroying such a thread ends the whole process.
  bool third_held = gate.WaitForArrivals(1);
  StopSend(services_);
  // The release has to come after the stop. The other way round, the send could go on to row 4
  // before it sees the stop.
  gate.Release();
  send.join();
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(third_held);

  auto results = Results(shell_);
  // A stop does not abandon a save already under way: row 3 gets its answer and is reported, and
  // rows 4 and 5 are never tried.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2]["input_row"]["row_id"], 3);
  EXPECT_EQ(results[2]["sent"], true);
  EXPECT_EQ(saves.load(), 3);
  EXPECT_EQ(CountLines(printed, "Stopped"), 2);  // once by the stop, once by the send
}

TEST_F(CustomFieldSend, ASaveRefusedForTheKeyEndsTheChunkWithOneMessage) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    // Each status gets a new server and shell, so the counts below start from zero. The copied
    // services still share the fixture's definitions and object holder.
    FakeHttps production;
    HostSettings hosts = CurrentHostSettings();
    hosts.connectProductionHost = production.Host();
    SetHostSettings(hosts);
    RecordingShell shell;
    CustomFieldServices services = services_;
    services.shell = &shell;
    production.OnReplies("POST", kSearch, {{200, "[]"}});
    // The third reply would succeed, so a chunk that wrongly carried on would show up as a third
    // save and a third result.
    production.OnReplies("POST", kSave, {{200, "{}"}, {status, R"({"message": "key refused"})"}, {200, "{}"}});
    std::vector<DataRow> rows = {GadgetRow(1, "1", "Blue"), GadgetRow(2, "2", "Blue"), GadgetRow(3, "3", "Blue")};

    testing::internal::CaptureStdout();
    SendChunk(services, credential_, Environment::kProduction, rows, object_);
    std::string printed = testing::internal::GetCapturedStdout();

    // The refused row is reported; the third is never tried.
    EXPECT_EQ(Saves(production).size(), 2u);
    std::vector<std::string> names;
    for (const auto& [name, value] : shell.Events()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"CustomFieldResult", "CustomFieldResult", "CustomFieldSendRefused"}));
    EXPECT_EQ(shell.Events().back().second["error"],
              "SendCustomFieldChunkToProduction: Plex Connect refused the API key (status " + std::to_string(status) + ")");
    // Ending early must also clear the running state, as a send that finishes its rows does.
    EXPECT_FALSE(objects_.SendRunning());
    // Nobody called StopSend here, so the single line is the one the send prints itself.
    EXPECT_EQ(CountLines(printed, "Stopped"), 1);
  }
}

TEST_F(CustomFieldSend, StopDuringTheSearchEndsTheSendBeforeItsFirstRow) {
  test::Gate& gate = production_.NewGate();
  production_.On("POST", kSearch, [&](const httplib::Request&, httplib::Response& response) {
    // Holding the search puts the stop between the start of the send and its first row, a point
    // where no save exists yet to finish.
    gate.Wait();
    FakeHttps::Send(response, Reply{200, "[]"});
  });
  production_.OnReplies("POST", kSave, {{200, "{}"}});

  testing::internal::CaptureStdout();
  std::thread send(
      [&] { SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(1, "1", "Blue")}, object_); });
  bool search_held = gate.WaitForArrivals(1);
  StopSend(services_);
  gate.Release();
  send.join();
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(search_held);

  // Stopping at this point is silent for the page: neither a result nor an error message is
  // emitted.
  EXPECT_TRUE(shell_.Events().empty());
  EXPECT_TRUE(Saves(production_).empty());
  EXPECT_EQ(CountLines(printed, "Stopped"), 2);
  EXPECT_EQ(CountLines(printed, "Send Row"), 0);
}

TEST_F(CustomFieldSend, StopBeforeASendDoesNotKeepItFromRunning) {
  production_.OnReplies("POST", kSearch, {{200, "[]"}});
  production_.OnReplies("POST", kSave, {{200, "{}"}});
  // With no send running, the stop must leave nothing behind that the next send would take as
  // meant for itself. Both rows below go out.
  StopSend(services_);
  SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(1, "1", "Blue"), GadgetRow(2, "2", "Red")},
            object_);
  EXPECT_EQ(Results(shell_).size(), 2u);
  EXPECT_EQ(Saves(production_).size(), 2u);
}

TEST_F(CustomFieldSend, EmptyChunkStillSearchesOnceAndEmitsNothing) {
  test_.OnReplies("POST", kSearch, {{200, "[]"}});
  SendChunk(services_, credential_, Environment::kTest, {}, object_);
  auto seen = test_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kSearch);
  // With no rows the search still goes out, carrying an empty array of identifiers.
  EXPECT_EQ(Json::parse(seen[0].body)["recordIdentifiers"], Json::array());
  EXPECT_TRUE(shell_.Events().empty());
}

TEST_F(CustomFieldSend, FailedChunkSearchEmitsOneErrorMessageAndSavesNothing) {
  // An error list that parses, a body that is not JSON and a server error must all lead to the
  // same single message, so the page never depends on the shape of the reply.
  for (const Reply& reply : {Reply{400, R"([{"code": "E", "message": "bad"}])"}, Reply{400, "garbage"},
                             Reply{503, "{}"}}) {
    SCOPED_TRACE(reply.status);
    RecordingShell shell;
    services_.shell = &shell;
    production_.OnReplies("POST", kSearch, {reply});
    production_.OnReplies("POST", kSave, {{200, "{}"}});
    SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(1, "1", "Blue")}, object_);
    auto events = shell.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "ErrorMessage");
    EXPECT_EQ(events[0].second, "Invalid Primary Keys detected. Please check the keys and try again.");
    // Without the current values the rows cannot be completed, so a failed search ends the chunk
    // before any save.
    EXPECT_TRUE(Saves(production_).empty());
  }
}

TEST_F(CustomFieldSend, SearchRefusedWithoutErrorLeavesRowsUnmatchedAndSendsThem) {
  // Unlike 400 or 503, a 401 on the search is not treated as a failed lookup. The row counts as
  // matching no record, gets empty values for its missing fields and is still saved; a refusal of
  // the key ends a chunk only when it comes from a save.
  production_.OnReplies("POST", kSearch, {{401, "{}"}});
  production_.OnReplies("POST", kSave, {{200, "{}"}});
  SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(1, "1", "Blue")}, object_);
  auto results = Results(shell_);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(FieldValue(results[0]["input_row"], "Supplier"), "");
  EXPECT_EQ(shell_.Events().size(), 1u);  // no "ErrorMessage"
}

TEST_F(CustomFieldSend, DefinitionsOfAnotherObjectNeverDecideThisOnesFields) {
  // A later read for another object must not change which fields of gadget rows are completed.
  definitions_.ReplaceCurrent("widget", {Definition("Secret", "String"), Definition("Colour", "String")});
  production_.OnReplies("POST", kSearch, {{200, "[]"}});
  production_.OnReplies("POST", kSave, {{200, "{}"}});
  SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(1, "1", "Blue")}, object_);
  auto saves = Saves(production_);
  ASSERT_EQ(saves.size(), 1u);
  Json saved = Json::parse(saves[0].body);
  // Completion looks up definitions by the object's own name, so the widget's Secret stays out
  // while the gadget's Supplier is still added.
  EXPECT_FALSE(saved[0]["customFields"].contains("Secret"));
  EXPECT_TRUE(saved[0]["customFields"].contains("Supplier"));

  // A failed read empties that object's entry only: nothing is missing any more, rows go out unchanged.
  definitions_.ReplaceCurrent("gadget", {});
  SendChunk(services_, credential_, Environment::kProduction, {GadgetRow(2, "2", "Blue")}, object_);
  saves = Saves(production_);
  // The server keeps its requests across both sends, so the second send's save is at index 1.
  ASSERT_EQ(saves.size(), 2u);
  // The identifiers GadgetNo and Plant are also inputs of the row, but they never appear among the
  // custom fields; only Colour is left.
  EXPECT_EQ(Json::parse(saves[1].body)[0]["customFields"], Json::parse(R"({"Colour": "Blue"})"));
  EXPECT_EQ(definitions_.Current("widget")->list.size(), 2u);
}

TEST_F(CustomFieldSend, UnknownCredentialGoesOutWithoutKeyAndItsRefusalIsReportedOnce) {
  Credentails unknown;
  // No credential is stored under this Id. The send goes ahead with an empty key and leaves it to
  // Connect to refuse it.
  unknown.Id = 999;
  production_.OnReplies("POST", kSearch, {{401, "{}"}});
  production_.OnReplies("POST", kSave, {{401, R"({"message": "no key"})"}});
  SendChunk(services_, unknown, Environment::kProduction, {GadgetRow(1, "1", "Blue"), GadgetRow(2, "2", "Red")},
            object_);
  // The refused row is reported with Connect's answer; the next would be refused the same way.
  auto results = Results(shell_);
  ASSERT_EQ(results.size(), 1u);
  // Sent is true because Connect answered the save, even though the answer was a refusal.
  EXPECT_EQ(results[0]["sent"], true);
  EXPECT_EQ(results[0]["result"]["message"], "no key");
  EXPECT_EQ(shell_.Events().back().first, "CustomFieldSendRefused");
  for (const auto& request : production_.Requests()) EXPECT_EQ(request.Header("X-Plex-Connect-Api-Key"), "");
}

TEST_F(CustomFieldSend, SingleSendCompletesFromTheFirstRecordAndReturnsTheRowAsPassed) {
  // Record 9 comes first although the row is gadget 1. A single send does not match identifiers,
  // so the values saved are 2.5 and S-9, not those of record 1.
  test_.OnReplies("POST", kSearch, {{200, "[" + GadgetRecord(9, "2.5", "S-9") + "," + GadgetRecord(1, "7", "S-1") + "]"}});
  test_.OnReplies("POST", kSave, {{200, "{}"}});
  DataRow row = GadgetRow(1, "1", "Blue");
  Result result = SendRow(services_, credential_, Environment::kTest, row, object_);
  EXPECT_TRUE(result.Sent);
  EXPECT_TRUE(result.ResultObject.is_null());
  // Completion works on a copy: the saved body has Weight and Supplier, but the caller gets back
  // the three inputs it passed.
  EXPECT_EQ(result.Row.Inputs.size(), 3u);  // without the appended inputs
  auto saves = Saves(test_);
  ASSERT_EQ(saves.size(), 1u);
  // The first record in reply order, whatever its identifiers.
  EXPECT_EQ(Json::parse(saves[0].body)[0]["customFields"]["Weight"], "2.5");
  EXPECT_EQ(Json::parse(saves[0].body)[0]["customFields"]["Supplier"], "S-9");
  // A single send hands its outcome back as the return value, so nothing is emitted to the page.
  EXPECT_TRUE(shell_.Events().empty());
}

TEST_F(CustomFieldSend, SingleSendSavesNothingWhenTheLookupFails) {
  // A failed lookup leaves the row unsent, as in a chunk, but here the only sign is Sent being
  // false: no error message is emitted.
  test_.OnReplies("POST", kSearch, {{400, "[]"}});
  test_.OnReplies("POST", kSave, {{200, "{}"}});
  Result result = SendRow(services_, credential_, Environment::kTest, GadgetRow(1, "1", "Blue"), object_);
  EXPECT_FALSE(result.Sent);
  EXPECT_TRUE(result.ResultObject.is_null());
  EXPECT_TRUE(Saves(test_).empty());
  EXPECT_TRUE(shell_.Events().empty());
}

TEST_F(CustomFieldSend, RowCarryingEveryFieldIsNotSearchedAlone) {
  test_.OnReplies("POST", kSave, {{200, "{}"}});
  DataRow full = GadgetRow(1, "1", "Blue");
  full.Inputs.push_back(Input("Weight", "Decimal", "3"));
  full.Inputs.push_back(Input("Supplier", "String", "S"));
  // All three defined fields are on the row, so there is nothing to look up and it comes back with
  // its five inputs and no request made.
  auto completed = CompleteRow(services_, credential_, Environment::kTest, full, object_);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->Inputs.size(), 5u);
  EXPECT_EQ(test_.RequestCount(), 0u);

  // The list variant searches anyway.
  test_.OnReplies("POST", kSearch, {{200, "[]"}});
  auto rows = CompleteRows(services_, credential_, Environment::kTest, {full}, object_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(test_.RequestCount(), 1u);
}

TEST_F(CustomFieldSend, ARowTheJournalCannotPutOnRecordEndsTheChunkAndThePageHearsWhy) {
  Database journal_database(folder_.File("quelvorin-journal.db").string(), JournalStore::kConnectionSetup);
  // The journal keeps a pointer to its database, so the database is declared first and closed
  // last.
  Journal journal(&journal_database);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(journal.StartUp().ok());
  services_.journal = &journal;
  production_.OnReplies("POST", kSearch, {{200, "[]"}});
  production_.OnReplies("POST", kSave, {{200, "{}"}});
  // The second row is larger than the intent file has room for, on a disk that lets no file grow.
  const std::vector<DataRow> rows = {GadgetRow(1, "1", "Blue"), GadgetRow(2, "2", std::string(3u << 20, 'x')),
                                     GadgetRow(3, "3", "Red")};
  // The limit applies to the whole process, so the old value is kept and put back right after the
  // send. Only the soft limit is lowered, which lets it be raised again without special rights.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The limit is 2097152 bytes while the second row's colour alone is 3145728, so that row cannot
  // be recorded; the small first row fits.
  small.rlim_cur = 2u << 20;
  // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is ignored
  // the write fails with an error instead, and that error is what the send has to handle.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStdout();
  SendChunk(services_, credential_, Environment::kProduction, rows, object_);
  testing::internal::GetCapturedStdout();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  testing::internal::GetCapturedStderr();

  // A row is put on record before it is saved, so the row that could not be recorded never reached
  // Connect, and the third was not tried.
  EXPECT_EQ(Saves(production_).size(), 1u);  // the first row only
  auto events = shell_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "CustomFieldResult");
  EXPECT_EQ(events[1].first, "ErrorMessage");
  const std::string text = events[1].second.get<std::string>();
  // Only the fixed start and end are compared, since the text between them names a temporary path
  // and the system's reason.
  EXPECT_TRUE(text.starts_with("The load journal cannot be written (BeginRow: appending to ")) << text;
  EXPECT_TRUE(text.ends_with("): nothing more was sent.")) << text;
  auto runs = journal.store().ListRuns({});
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 1u);
  // The run is closed as stopped, not left open, and only the first row is counted in it.
  EXPECT_EQ(runs->front().State, kRunStopped);
  EXPECT_EQ(runs->front().SuccessCount + runs->front().ErrorCount, 1);
  EXPECT_EQ(runs->front().CredentialName, "connect") << "the chunk's own run is named as the credential is stored";
  // The services outlive this test's journal, so the pointer is cleared before the journal goes
  // away.
  services_.journal = nullptr;
  journal.Close();
  journal_database.Close();
}

}  // namespace
}  // namespace qv
