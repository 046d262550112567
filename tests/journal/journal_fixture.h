// What the journal's tests share: a journal over real SQLite files in a temporary folder, rows, and records
// as the intent file holds them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_intent_file.h"
#include "platform/secret_box.h"
#include "store/credential_store.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Gives each test a fresh temporary folder with two SQLite files: a main database holding one
// credential, and a journal database with a started journal over it. Tests open a run, attach a
// send, begin and finish rows through it, then read the stored run and rows back. To imitate a
// crash they drop the journal, write hand-made records into the intent file and call `Reopen`,
// whose start-up replays them. Times are in milliseconds, and the journal's clock reads a field
// that the test may change.
constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

inline DataRow RowWith(int64_t row_id, const std::string& value) {
  DataRow row;
  row.RowID = row_id;
  DatasourceField field;
  field.FieldName = "Part_No";
  field.FieldType = "string";
  field.FieldValue = value;
  row.Inputs.push_back(field);
  return row;
}

// The row begun in `scope`: its key, 0 (and a failure of the test) when it could not be put on record.
inline int64_t Begin(SendScope& scope, const DataRow& row, const std::string& body) {
  // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
  auto key = scope.BeginRow(row, body);
  EXPECT_TRUE(key.ok()) << key.error_text();
  return key.ok() ? *key : 0;
}

class JournalTest : public ::testing::Test {
 protected:
  // The credential is stored first, because the runs and sends built below carry its key. Log
  // output is captured meanwhile to keep it out of the test's own.
  void SetUp() override {
    main_ = std::make_unique<Database>(folder_.File("quelvorin.db").string());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(schema::CreateCredentialsTable(*main_).ok());
    SecretKey key;
    key.fill(3);
    credentials_ = CredentialStore(
        main_.get(), std::make_shared<SecretBox>(std::make_unique<FixedKeySource>(std::vector<SecretKey>{key})));
    Credentails credential;
    credential.Name = "Plant 7";
    credential.ColoName = "colo7";
    credential.UserName = "loader";
    credential.Password = "pw-never-in-journal";
    credential.ApiKey = "key-never-in-journal";
    credential.ApiType = "Data Source";
    auto id = credentials_.InsertCredential(credential);
    ASSERT_TRUE(id.ok()) << id.error_text();
    credential_key_ = *id;
    run_credential_ = RunCredentialOf(credential);
    Reopen();
    testing::internal::GetCapturedStderr();
  }

  // The journal goes before the database it points to. That database may be null if `SetUp`
  // stopped early.
  void TearDown() override {
    journal_.reset();
    if (journal_database_) journal_database_->Close();
    main_->Close();
  }

  // A new journal over the same file, as after a restart.
  void Reopen() {
    // The old journal is released before its database closes and before the new one starts, so two
    // never overlap here.
    journal_.reset();
    if (journal_database_) journal_database_->Close();
    journal_database_ =
        std::make_unique<Database>(folder_.File("journal.db").string(), JournalStore::kConnectionSetup);
    // The lambda reads `now_` on each call, so a test moves the journal's time by assigning the
    // field.
    journal_ = std::make_unique<Journal>(journal_database_.get(), [this] { return now_; });
    Status started = journal_->StartUp();
    ASSERT_TRUE(started.ok()) << started.error_text();
  }

  // Credential, environment and data source must agree with those of `DataSourceSend`, or rows
  // sent there do not belong to this run. `RowCount` is fixed at 3 whatever number of rows a test
  // sends.
  RunOpening DataSourceRun(Environment environment = Environment::kTest) {
    RunOpening opening;
    opening.Kind = std::string(kRunKindDataSource);
    opening.CredentialKey = credential_key_;
    opening.Environment = environment;
    opening.DataSourceID = 31;
    opening.DataSourceName = "Part Add";
    opening.RowCount = 3;
    return opening;
  }

  SendTarget DataSourceSend(int64_t data_source = 31, Environment environment = Environment::kTest) {
    SendTarget target;
    target.CredentialKey = credential_key_;
    target.Credential = run_credential_;
    target.Environment = environment;
    target.DataSourceID = data_source;
    target.DataSourceName = "Part Add";
    return target;
  }

  RunSummary Run(int64_t id) {
    auto run = journal_->store().GetRun(id);
    EXPECT_TRUE(run.ok()) << run.error_text();
    // An empty summary after a failed read lets the caller's checks fail instead of crashing.
    return run.ok() ? *run : RunSummary{};
  }

  std::string IntentPath() const { return folder_.File("journal.pending").string(); }

  // Leaves `records` in the intent file as a killed process would have left them.
  void LeaveInIntentFile(const std::string& records) {
    // Appends, so records already in the file stay in front. Call it only while no journal has the
    // file open.
    std::ofstream file(IntentPath(), std::ios::binary | std::ios::app);
    file << records;
    ASSERT_TRUE(file.good());
  }

  std::vector<RunRow> Rows(int64_t id) {
    auto rows = journal_->store().GetRunRows(id, 0);
    EXPECT_TRUE(rows.ok()) << rows.error_text();
    return rows.ok() ? *rows : std::vector<RunRow>{};
  }

  // Declared first and so destroyed last, after the databases whose files lie in it.
  test::TempDir folder_;
  std::unique_ptr<Database> main_;
  CredentialStore credentials_;
  int64_t credential_key_ = 0;
  RunCredential run_credential_;  // as the App hands it in when it opens a run
  int64_t now_ = 1'700'000'000'000;
  std::unique_ptr<Database> journal_database_;
  std::unique_ptr<Journal> journal_;
};

// `seq` is the row's key, and a `Finished` with the same `seq` ends this row. The value goes into
// the body unescaped ("R5" gives {"Part_No": "R5"}), so it must not contain quotes or backslashes.
inline IntentRecord Begun(int64_t seq, int64_t run_id, int64_t row_id, const std::string& value) {
  IntentRecord record;
  record.kind = IntentRecord::Kind::kBegin;
  record.seq = seq;
  record.at = 1'700'000'000'500;
  record.run_id = run_id;
  record.row = RowWith(row_id, value);
  record.body = R"({"Part_No": ")" + value + R"("})";
  return record;
}

// Stamped 400 ms after `Begun`. The state is answered whatever the outcome, and `std::nullopt`
// stands for a finish without an answer text.
inline IntentRecord Finished(int64_t seq, std::string_view outcome, std::optional<std::string> answer) {
  IntentRecord record;
  record.kind = IntentRecord::Kind::kFinish;
  record.seq = seq;
  record.at = 1'700'000'000'900;
  record.state = std::string(kRowAnswered);
  record.outcome = std::string(outcome);
  record.sent = true;
  record.answer = std::move(answer);
  return record;
}

// Not every test file that includes this header calls it, and an unused function in an unnamed
// namespace would draw a warning.
[[maybe_unused]] std::string Encoded(const std::vector<IntentRecord>& records) {
  std::string bytes;
  for (const IntentRecord& record : records) bytes += EncodeIntentRecord(record);
  return bytes;
}

}  // namespace
}  // namespace qv
