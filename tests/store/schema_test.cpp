/*
 * Checks the tables and indexes of the database through sqlite_master, through constraint errors
 * and through the lines logged during creation. The fixture has already built the whole schema
 * when a test starts, so creation through the stores meets existing tables unless the test dropped
 * some. Standard error is captured around that creation and split into messages without time
 * stamps, which makes runs at different times comparable. Tests that need a damaged or foreign
 * schema change it with raw SQL first and then run the creation again.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/credential_store.h"
#include "store/datasource_store.h"
#include "store/pcn_datasource_store.h"
#include "store/routine_sequence_store.h"
#include "store/routine_store.h"
#include "store/store_fixture.h"

namespace qv {
namespace {

using test::StoreTest;

// The log lines of a captured standard error, without their time stamps.
std::vector<std::string> LogMessages(const std::string& captured) {
  // Group 1 is the time stamp and group 2 the message, which is the part kept.
  static const std::regex kLine(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*))");
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    // For a last line without a newline, end is npos; substr then takes the rest of the text, and
    // start is set to the size so that the loop ends.
    std::string line = captured.substr(start, end - start);
    std::smatch match;
    // A line without a stamp is kept under a marker instead of being dropped, so a comparison with
    // the expected messages fails and shows it.
    messages.push_back(std::regex_match(line, match, kLine) ? match[2].str() : "unstamped: " + line);
    start = end == std::string::npos ? captured.size() : end + 1;
  }
  return messages;
}

class SchemaTest : public StoreTest {
 protected:
  // Creates the five tables through the stores, in start-up order; returns the log messages.
  std::vector<std::string> CreateThroughStores(Status& status) {
    CredentialStore credentials(database_.get(), nullptr);
    DataSourceStore data_sources(database_.get());
    PCNDataSourceStore links(database_.get());
    RoutineStore routines(database_.get());
    RoutineSequenceStore steps(database_.get());
    testing::internal::CaptureStderr();
    // The lambda is called at once, so a failing step leaves only the lambda: later tables are not
    // tried, and the captured output is still collected and returned.
    status = [&]() -> Status {
      QV_TRY(credentials.CreateCredentialsTable());
      QV_TRY(data_sources.CreateDataSourcesTable());
      QV_TRY(links.CreatePCNDataSourcesTable());
      QV_TRY(routines.CreateRoutineTable());
      QV_TRY(steps.CreateRoutineSequenceTable());
      return {};
    }();
    return LogMessages(testing::internal::GetCapturedStderr());
  }

  // Sorting by name gives the text a fixed order, so two snapshots can be compared as strings.
  // Each entry reads as type, name and the stored SQL.
  std::string SchemaText() {
    std::string text;
    auto rows = database_->Query("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    EXPECT_TRUE(rows.ok());
    while (rows->Next()) {
      std::string type, name, sql;
      EXPECT_TRUE(rows->Scan(type, name, sql).ok());
      text += type + " " + name + ": " + sql + "\n";
    }
    return text;
  }
};

TEST_F(SchemaTest, SecondCreationChangesNothingAndLogsTheSameFiveLines) {
  const std::vector<std::string> expected = {"Created Credentials Table", "Created DataSources Table",
                                             "Created PCNDataSources Table", "Created Routines Table",
                                             "Created RoutineSequence Table"};
  // This row shows at the end that the tables were kept rather than dropped and made again.
  Exec("INSERT INTO Credentials (name) VALUES ('kept')");
  std::string before = SchemaText();
  // The tables exist before the first run too, so both runs must log all five lines without
  // creating anything.
  for (int run = 0; run < 2; ++run) {
    Status status;
    EXPECT_EQ(CreateThroughStores(status), expected);
    ASSERT_TRUE(status.ok()) << status.error_text();
  }
  EXPECT_EQ(SchemaText(), before);
  EXPECT_EQ(Count("SELECT count(*) FROM Credentials"), 1);
  EXPECT_NE(before.find("index DataSource_data_source_id_IDX: CREATE UNIQUE INDEX DataSource_data_source_id_IDX "
                        "ON DataSource (data_source_id, name)"),
            std::string::npos)
      << before;
}

TEST_F(SchemaTest, AnExistingTableWithOtherColumnsIsUsedUnchanged) {
  // The replacement has no Name column. IF NOT EXISTS looks only at the table's name, so creation
  // succeeds and leaves these columns as they are.
  Exec("DROP TABLE Routines; CREATE TABLE Routines (LocalRoutineID INTEGER PRIMARY KEY, Other TEXT)");
  Status status;
  CreateThroughStores(status);
  EXPECT_TRUE(status.ok());
  EXPECT_NE(SchemaText().find("CREATE TABLE Routines (LocalRoutineID INTEGER PRIMARY KEY, Other TEXT)"),
            std::string::npos);
}

TEST_F(SchemaTest, AFailedCreationCarriesItsOperationsTextAndLogsNothing) {
  // An index holding the table's name makes "CREATE TABLE IF NOT EXISTS" fail; a table holding the
  // index's name makes the index statement fail after its table statement ran.
  struct Case {
    const char* sabotage;
    const char* error;
    // One line is logged for each table created before the failing one: DataSources is second,
    // giving 1, and RoutineSequence is fifth, giving 4.
    size_t lines_before_failure;
  } cases[] = {
      {"DROP TABLE Credentials; CREATE INDEX Credentials ON DataSource (name)",
       "CreateCredentialsTable: creating Credentials table: there is already an index named Credentials", 0},
      {"DROP INDEX DataSource_data_source_id_IDX; CREATE TABLE DataSource_data_source_id_IDX (x)",
       "CreateDataSourcesTable: creating DataSource table: there is already a table named "
       "DataSource_data_source_id_IDX",
       1},
      {"DROP TABLE RoutineSequence; CREATE INDEX RoutineSequence ON Routines (Name)",
       "CreateRoutineSequenceTable: creating RoutineSequence table: there is already an index named "
       "RoutineSequence",
       4},
  };
  for (const auto& c : cases) {
    // Each case damages the schema, so each gets a new database file with all tables intact.
    test::TempDir folder;
    testing::internal::CaptureStdout();
    auto opened = ConnectSQLLite3(folder.File("q.db").string());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened.ok());
    // Exec, CreateAllTables and CreateThroughStores all work on database_, so replacing it points
    // them at this case's file.
    database_ = std::move(opened.value());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CreateAllTables().ok());
    // This capture must end before CreateThroughStores begins its own, as GoogleTest allows one
    // capture of standard error at a time.
    testing::internal::GetCapturedStderr();
    Exec(c.sabotage);
    Status status;
    auto lines = CreateThroughStores(status);
    EXPECT_EQ(status.error_text(), c.error);
    EXPECT_EQ(lines.size(), c.lines_before_failure) << c.error;
  }
}

TEST_F(SchemaTest, TheUniqueIndexIsOverIdentifierAndName) {
  // The two rows share identifier 1 but differ in name, so the index accepts both; only the
  // repeated pair (1, A) below is refused.
  Exec("INSERT INTO DataSource (name, data_source_id) VALUES ('A', 1), ('B', 1)");
  // The database is called directly because the fixture's Exec would report the expected failure
  // as a test failure.
  auto twice = database_->Exec("INSERT INTO DataSource (name, data_source_id) VALUES ('A', 1)");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error_text(), "UNIQUE constraint failed: DataSource.data_source_id, DataSource.name");
}

TEST_F(SchemaTest, DeletingARoutineDoesNotCascadeToItsSteps) {
  Exec("INSERT INTO Routines (LocalRoutineID, Name) VALUES (1, 'r')");
  Exec("INSERT INTO RoutineSequence (RoutineID, \"Order\", DataSource) VALUES (1, 1, 10), (1, 2, 11)");
  Exec("DELETE FROM Routines WHERE LocalRoutineID = 1");
  // Both steps remain although their routine is gone.
  EXPECT_EQ(Count("SELECT count(*) FROM RoutineSequence WHERE RoutineID = 1"), 2);
  // Nor is the reference checked on insert.
  Exec("INSERT INTO RoutineSequence (RoutineID, \"Order\", DataSource) VALUES (99, 1, 10)");
}

// Both tables hold keys 1 and 2, lose 2 and get one more row. Credentials then gives out 3, since
// it remembers its highest key as AUTOINCREMENT does. Routines takes the highest key present plus
// one, which is 2 again.
TEST_F(SchemaTest, KeysOfCredentialsAreNeverReusedButRoutineKeysMayBe) {
  Exec("INSERT INTO Credentials (name) VALUES ('a'), ('b')");
  Exec("DELETE FROM Credentials WHERE credential_key = 2");
  Exec("INSERT INTO Credentials (name) VALUES ('c')");
  EXPECT_EQ(Count("SELECT max(credential_key) FROM Credentials"), 3);
  Exec("INSERT INTO Routines (Name) VALUES ('a'), ('b')");
  Exec("DELETE FROM Routines WHERE LocalRoutineID = 2");
  Exec("INSERT INTO Routines (Name) VALUES ('c')");
  EXPECT_EQ(Count("SELECT max(LocalRoutineID) FROM Routines"), 2);
}

}  // namespace
}  // namespace qv
