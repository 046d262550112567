// Start-up as the program runs it (through quelvorin-headless, which performs the same start-up): the
// configuration folder, the database, the five tables with their log lines, and each fatal line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

const std::vector<std::string> kTableLines = {
    "Created Credentials Table", "Created DataSources Table", "Created PCNDataSources Table",
    "Created Routines Table", "Created RoutineSequence Table",
};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The log up to the start-up hook's line: what start-up itself wrote.
std::vector<std::string> StartupLog(const std::string& standard_error) {
  std::vector<std::string> log = test::LogMessages(standard_error);
  auto hook = std::find(log.begin(), log.end(), "Application starting up...");
  EXPECT_NE(hook, log.end()) << standard_error;
  return {log.begin(), hook};
}

void RunSql(const std::filesystem::path& database, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(Startup, FirstRunMakesFolderAndDatabaseAndLaterRunsReuseThem) {
  test::TempDir temp;
  const auto root = temp.path() / "missing" / "parents";
  const auto folder = root / "Quelvorin";
  for (int run = 1; run <= 2; ++run) {
    // Under a umask of 0 the folder's mode is the one the program asks for, whatever the runner's umask.
    const mode_t runner_umask = ::umask(0);
    test::HeadlessProcess host({.config_dir = root});
    ::umask(runner_umask);
    ASSERT_TRUE(host.ready()) << "run " << run << ": " << host.StandardError();
    EXPECT_EQ(StartupLog(host.StandardError()), kTableLines) << "run " << run;
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "quelvorin.db"));
    EXPECT_EQ(host.Stop(), 0);
  }
  // Only the database (and perhaps the key file) lives in the folder; the schema is all there.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "quelvorin.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", -1,
                               &statement, nullptr),
            SQLITE_OK);
  std::vector<std::string> names;
  while (sqlite3_step(statement) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  EXPECT_EQ(names, (std::vector<std::string>{"Credentials", "DataSource", "DataSource_data_source_id_IDX",
                                             "PCNDataSources", "RoutineSequence", "Routines"}));
}

// The database holds the sealed passwords and keys: only its user may read it, whether this start-up made
// it or an earlier version left it readable by all; what it held is kept.
TEST(Startup, TheDatabaseIsReadableAndWritableByItsUserOnly) {
  test::TempDir temp;
  const auto fresh = temp.path() / "fresh";
  const auto earlier = temp.path() / "earlier";
  const auto earlier_database = earlier / "Quelvorin" / "quelvorin.db";
  std::filesystem::create_directories(earlier_database.parent_path());
  // Under a umask of 0, files get the mode their maker asks for: SQLite's own is 0644.
  const mode_t runner_umask = ::umask(0);
  RunSql(earlier_database, "CREATE TABLE Kept (value INTEGER); INSERT INTO Kept VALUES (42)");
  struct stat info{};
  ASSERT_EQ(::stat(earlier_database.c_str(), &info), 0);
  ASSERT_EQ(info.st_mode & 0777, 0644u);
  for (const auto& root : {fresh, earlier}) {
    test::HeadlessProcess host({.config_dir = root});
    ASSERT_TRUE(host.ready()) << root << ": " << host.StandardError();
    EXPECT_EQ(host.Stop(), 0);
    ASSERT_EQ(::stat((root / "Quelvorin" / "quelvorin.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << root;
  }
  ::umask(runner_umask);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(earlier_database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM Kept", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 42);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(Startup, EachFailureEndsWithItsOneFatalLineAndStatusOne) {
  test::TempDir temp;
  // A configuration "folder" that is a file.
  std::ofstream(temp.File("plain-file")) << "x";
  // A database file that is not a database.
  std::filesystem::create_directories(temp.path() / "notdb" / "Quelvorin");
  const auto not_a_database = temp.path() / "notdb" / "Quelvorin" / "quelvorin.db";
  std::ofstream(not_a_database, std::ios::binary) << std::string(4096, 'Q') << "not a database";
  const std::string original = ReadBytes(not_a_database);
  // A database where DataSource is a view: its index cannot be made.
  std::filesystem::create_directories(temp.path() / "view" / "Quelvorin");
  RunSql(temp.path() / "view" / "Quelvorin" / "quelvorin.db", "CREATE VIEW DataSource AS SELECT 1 AS x");
  // A database that is a FIFO, or a link, is not made private in place of whatever it names.
  std::filesystem::create_directories(temp.path() / "fifo" / "Quelvorin");
  const auto fifo = temp.path() / "fifo" / "Quelvorin" / "quelvorin.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(temp.path() / "link" / "Quelvorin");
  const auto link = temp.path() / "link" / "Quelvorin" / "quelvorin.db";
  std::filesystem::create_symlink(temp.File("plain-file"), link);

  struct Case {
    std::filesystem::path root;
    std::vector<std::string> log;
    std::vector<std::string> out;
  } cases[] = {
      {temp.File("plain-file"),
       {"Error getting application config path: error creating application config directory: mkdir " +
        temp.File("plain-file").string() + ": Not a directory"},
       {}},
      {temp.path() / "notdb", {"Cannot connect to database: file is not a database"}, {"Error! file is not a database"}},
      {temp.path() / "fifo",
       {"Cannot connect to database: refusing " + fifo.string() + ": it is not a regular file of this user"},
       {}},
      {temp.path() / "link", {"Cannot connect to database: opening " + link.string() + ": Too many levels of symbolic links"}, {}},
      {temp.path() / "view",
       {"Created Credentials Table",
        "Error creating DataSources table: CreateDataSourcesTable: creating DataSource table: views may not be indexed"},
       {"*** Pinged database successfully! ***"}},
  };
  for (const auto& c : cases) {
    test::HeadlessProcess host({.config_dir = c.root, .wait_until_ready = false});
    EXPECT_EQ(host.WaitForExit(), 1) << c.root;
    EXPECT_EQ(test::LogMessages(host.StandardError()), c.log) << c.root;
    std::vector<std::string> out;
    std::istringstream lines(host.StandardOutput());
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    EXPECT_EQ(out, c.out) << c.root;
  }
  EXPECT_EQ(ReadBytes(not_a_database), original);
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.File("plain-file")));
}

}  // namespace
}  // namespace qv
