/*
 * Runs the SQLite wrapper against real files: opening, binding, scanning, time-outs, the
 * connection pool and nested transactions. The fixture's tests start from a new file with one
 * empty table t, send statements through Exec or Query, and read rows with Next, then Scan, then
 * Err, because a failure while stepping appears only in Err. Errors are returned as values, and
 * their texts are mostly compared word for word, so a changed wording breaks these tests.
 * Time-outs are set per test on the handle, and a second handle on the same file plays the part of
 * another process. Threaded tests order their steps with promises, joins and held rows instead of
 * sleeps.
 */
#include "store/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace qv {
namespace {

// The recursion has no end condition and hands out a row at a time, so a time-out strikes between
// rows that were already delivered.
constexpr const char* kEndlessRows =
    "WITH RECURSIVE counter(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM counter) SELECT x FROM counter";
// Here count(*) could give its single row only after the endless recursion ends, so the time-out
// has to interrupt a step that is still running.
constexpr const char* kEndlessCount =
    "WITH RECURSIVE counter(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM counter) SELECT count(*) FROM counter";

// Binary mode keeps the bytes as they are on disk, which the comparison with the original content
// relies on.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    auto opened = ConnectSQLLite3(folder_.File("test.db").string());
    testing::internal::GetCapturedStdout();
    // The capture ends before this check, so a failed assertion can print normally. A fatal
    // failure in SetUp also makes GoogleTest skip the test body, which therefore never meets a
    // null database_.
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    database_ = std::move(opened.value());
    ASSERT_TRUE(database_->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, number INTEGER)").ok());
  }

  // Collects the first column of a one-column query. Next returns false both at the end and on an
  // error, so Err is checked after the loop. A failed query also gives an empty list, but is
  // recorded as a test failure.
  std::vector<std::string> Names(std::string_view sql, const SqlArgs& args = {}) {
    std::vector<std::string> names;
    auto rows = database_->Query(sql, args);
    EXPECT_TRUE(rows.ok()) << rows.error_text();
    if (!rows.ok()) return names;
    while (rows->Next()) {
      std::string name;
      EXPECT_TRUE(rows->Scan(name).ok());
      names.push_back(name);
    }
    EXPECT_TRUE(rows->Err().ok()) << rows->Err().error_text();
    return names;
  }

  // Declared before database_, so it is destroyed after it: the database is closed while its
  // folder still exists.
  test::TempDir folder_;
  std::unique_ptr<Database> database_;
};

TEST(ConnectTest, CreatesAMissingFileAndPrintsThePing) {
  test::TempDir folder;
  auto path = folder.File("new.db");
  testing::internal::CaptureStdout();
  auto database = ConnectSQLLite3(path.string());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(database.ok()) << database.error_text();
  EXPECT_EQ(printed, "*** Pinged database successfully! ***\n");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ConnectTest, RefusesAFileThatIsNotADatabaseAndLeavesItUnchanged) {
  test::TempDir folder;
  auto path = folder.File("notes.db");
  const std::string content(4096, 'x');
  // The temporary stream is closed at the end of this statement, so all 4096 bytes are in the file
  // before the connection is tried.
  std::ofstream(path, std::ios::binary) << content;
  testing::internal::CaptureStdout();
  auto database = ConnectSQLLite3(path.string());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(database.ok());
  EXPECT_EQ(database.error_text(), "file is not a database");
  EXPECT_EQ(printed, "Error! file is not a database\n");
  EXPECT_EQ(ReadFile(path), content);
}

TEST(ConnectTest, ReportsAFolderThatCannotHoldTheFile) {
  test::TempDir folder;
  testing::internal::CaptureStdout();
  // Neither "missing" nor "sub" exists. SQLite creates a database file but not the folders above
  // it.
  auto database = ConnectSQLLite3(folder.File("missing/sub/x.db").string());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(database.ok());
  // The expected line is built from the returned error, so this holds the printed and the returned
  // text together without fixing the wording.
  EXPECT_EQ(printed, "Error! " + database.error_text() + "\n");
}

TEST_F(DatabaseTest, BindsOneArgumentInEveryStatementOfAText) {
  // $1 is bound in both statements and $2 only in the second, so an argument that one statement
  // does not use is no error. The affected rows are added up over the text: 1 + 1 = 2.
  auto done = database_->Exec("INSERT INTO t (name) VALUES ($1); INSERT INTO t (name, number) VALUES ($1, $2);",
                              {"shared", int64_t{7}});
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->rows_affected, 2);
  EXPECT_EQ(Names("SELECT name FROM t ORDER BY id"), (std::vector<std::string>{"shared", "shared"}));
}

TEST_F(DatabaseTest, BindsParametersByTheirNumberNotTheirPosition) {
  // SQLite gives $-parameters their slots in order of first appearance, so $2 gets slot 1 here.
  // Binding by slot would put "one" into a; binding by the number in the name gives "two".
  auto rows = database_->Query("SELECT $2, $1, $2 || $1", {"one", "two"});
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_TRUE(rows->Next());
  std::string a, b, c;
  ASSERT_TRUE(rows->Scan(a, b, c).ok());
  EXPECT_EQ(a, "two");
  EXPECT_EQ(b, "one");
  EXPECT_EQ(c, "twoone");
}

TEST_F(DatabaseTest, RefusesParametersWithoutAnArgumentOrOfAnotherForm) {
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT $3", "statement parameter $3 has no argument (2 given)"},
      {"SELECT ?", "statement parameter ? is not of the form $1, $2, ..."},
      {"SELECT :name", "statement parameter :name is not of the form $1, $2, ..."},
      {"SELECT $0", "statement parameter $0 has no argument (2 given)"},
  };
  // Two arguments are given each time, so $3 lies just above the valid range and $0 just below it.
  for (const auto& c : cases) {
    auto rows = database_->Query(c.sql, {"a", "b"});
    ASSERT_FALSE(rows.ok()) << c.sql;
    EXPECT_EQ(rows.error_text(), c.error);
  }
}

TEST_F(DatabaseTest, PassesSQLiteMessagesOnUnchanged) {
  auto done = database_->Exec("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "no such table: missing");
  auto rows = database_->Query("SELEC 1");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error_text(), "near \"SELEC\": syntax error");
}

// The same insert text is run repeatedly, so a statement kept from an earlier run must carry over
// neither its old bindings nor its failure, and must still work after the table is replaced.
TEST_F(DatabaseTest, AStatementRunAgainTakesItsNewArgumentsSurvivesItsFailureAndFollowsTheSchema) {
  const char* insert = "INSERT INTO t (id, name, number) VALUES ($1, $2, $3)";
  struct Case {
    int64_t id;
    std::optional<std::string> name;
    const char* error;  // "" when the insert succeeds
  };
  const std::vector<Case> cases = {
      {1, "first", ""},
      {2, std::nullopt, ""},  // the text bound before must not linger
      {2, "again", "UNIQUE constraint failed: t.id"},
      {3, "after the failure", ""},
  };
  for (const Case& c : cases) {
    auto done = database_->Exec(insert, {c.id, c.name, c.id * 10});
    // A successful result has an empty error text, so one comparison covers both outcomes.
    EXPECT_EQ(done.error_text(), c.error) << c.id;
  }
  // coalesce turns the NULL name of row 2 into "-", giving "-20". Had the earlier text lingered,
  // the row would read "first20". The rejected duplicate leaves no row of its own.
  EXPECT_EQ(Names("SELECT coalesce(name, '-') || number FROM t ORDER BY id"),
            (std::vector<std::string>{"first10", "-20", "after the failure30"}));

  // A kept statement holds no lock between runs: another connection can write the file at once.
  ASSERT_TRUE(database_->Exec("SELECT count(*) FROM t").ok());
  Database other(database_->path());
  // Half a second bounds the wait, so a lock left behind by the kept statement would show up as a
  // time-out error.
  other.SetStatementTimeoutForTesting(std::chrono::milliseconds(500));
  auto written = other.Exec("INSERT INTO t (id, name, number) VALUES (4, 'other', 40)");
  EXPECT_TRUE(written.ok()) << written.error_text();
  other.Close();

  // The new table has one more column, which the insert does not name. Row 7 must therefore get
  // the default note, and the rows of the old table are gone.
  ASSERT_TRUE(database_->Exec("DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, number INTEGER, "
                              "note TEXT DEFAULT 'new table')").ok());
  ASSERT_TRUE(database_->Exec(insert, {int64_t{7}, "seven", int64_t{70}}).ok());
  EXPECT_EQ(Names("SELECT name || ' ' || note FROM t"), (std::vector<std::string>{"seven new table"}));
}

TEST_F(DatabaseTest, BorrowedTextsAreBoundAsTheirBytesAndAnEmptyViewIsAnEmptyText) {
  const char* insert = "INSERT INTO t (id, name) VALUES ($1, $2)";
  struct Case {
    int64_t id;
    SqlArg name;
  };
  // The length is passed because a plain C string would end at the NUL and leave only "a".
  const std::string text_with_nul("a\0b", 3);
  const std::optional<std::string> none;
  const std::optional<std::string> held = "held";
  const std::vector<Case> cases = {
      {1, SqlArg::Borrowed(std::string_view("view"))},
      {2, SqlArg::Borrowed(std::string_view())},  // no data at all: still an empty text, not NULL
      {3, SqlArg::Borrowed(none)},
      {4, SqlArg::Borrowed(held)},
      {5, SqlArg::Borrowed(text_with_nul)},  // every byte, the NUL too
  };
  for (const Case& c : cases) {
    auto done = database_->Exec(insert, {c.id, c.name});
    ASSERT_TRUE(done.ok()) << c.id << ": " << done.error_text();
  }
  // A kept statement run again with a borrowed text reads the new bytes, not the ones of the run before.
  std::string reused = "first";
  ASSERT_TRUE(database_->Exec(insert, {int64_t{6}, SqlArg::Borrowed(reused)}).ok());
  reused = "second";
  ASSERT_TRUE(database_->Exec(insert, {int64_t{7}, SqlArg::Borrowed(reused)}).ok());
  // hex shows the stored bytes, with the NUL as the 00 in 610062. hex gives an empty text for NULL
  // as well, so typeof is needed to tell row 2 from row 3.
  EXPECT_EQ(Names("SELECT typeof(name) || ':' || hex(name) FROM t ORDER BY id"),
            (std::vector<std::string>{"text:76696577", "text:", "null:", "text:68656C64", "text:610062",
                                      "text:6669727374", "text:7365636F6E64"}));
}

TEST_F(DatabaseTest, InsertReturningReadsTheNewKey) {
  for (int64_t expected = 1; expected <= 2; ++expected) {
    auto rows = database_->Query("INSERT INTO t (name) VALUES ($1) RETURNING id", {"x"});
    ASSERT_TRUE(rows.ok()) << rows.error_text();
    ASSERT_TRUE(rows->Next());
    int64_t id = 0;
    ASSERT_TRUE(rows->Scan(id).ok());
    EXPECT_EQ(id, expected);
    // The insert returns one row, so this second Next must report the end, and Err then confirms
    // that it was not a failure.
    EXPECT_FALSE(rows->Next());
    EXPECT_TRUE(rows->Err().ok());
  }
}

TEST_F(DatabaseTest, ReadsNullTextAsEmptyButRefusesNullOrTextIntegers) {
  // Column affinity decides what is stored: 'abc' cannot become an integer and stays text, while
  // 4.0 is stored as the integer 4. The name '12' stays text because its column is TEXT.
  ASSERT_TRUE(database_->Exec("INSERT INTO t (name, number) VALUES (NULL, NULL), ('12', 'abc'), ('x', 4.0)").ok());
  auto rows = database_->Query("SELECT name, number FROM t ORDER BY id");
  ASSERT_TRUE(rows.ok());

  ASSERT_TRUE(rows->Next());
  // Both targets start with a value, so the checks show that a NULL overwrites them and does not
  // just leave them alone.
  std::string name = "before";
  std::optional<std::string> optional_name = "before";
  int64_t number = 0;
  EXPECT_TRUE(rows->ScanColumn(0, name).ok());
  EXPECT_EQ(name, "");
  EXPECT_TRUE(rows->ScanColumn(0, optional_name).ok());
  EXPECT_EQ(optional_name, std::nullopt);
  // Column numbers in the message count from 0, as in ScanColumn, and the column name follows in
  // brackets.
  EXPECT_EQ(rows->ScanColumn(1, number).error_text(),
            "scanning column 1 (number): converting NULL to an integer is unsupported");

  ASSERT_TRUE(rows->Next());
  // A text that spells a whole number is accepted for an integer, unlike 'abc' in the next check.
  EXPECT_TRUE(rows->ScanColumn(0, number).ok());
  EXPECT_EQ(number, 12);
  EXPECT_EQ(rows->ScanColumn(1, number).error_text(),
            "scanning column 1 (number): converting a text to an integer is unsupported");

  ASSERT_TRUE(rows->Next());
  EXPECT_TRUE(rows->ScanColumn(1, number).ok());
  EXPECT_EQ(number, 4);
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err().ok());
}

TEST_F(DatabaseTest, AbandonsAStatementThatOutrunsItsTimeOut) {
  database_->SetStatementTimeoutForTesting(std::chrono::milliseconds(50));
  auto counted = database_->Exec(kEndlessCount);
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error_text(), "statement timed out after 50 ms");

  // The budget covers reading the rows, however slowly the caller takes them.
  auto rows = database_->Query(kEndlessRows);
  // Query itself succeeds, since the time runs out only while the rows are being read. The loop
  // below then ends with Next returning false and the reason in Err.
  ASSERT_TRUE(rows.ok());
  int64_t read = 0;
  while (rows->Next()) ++read;
  EXPECT_GT(read, 0);
  EXPECT_EQ(rows->Err().error_text(), "statement timed out after 50 ms");

  // The connection is usable afterwards.
  EXPECT_TRUE(database_->Exec("INSERT INTO t (name) VALUES ('after')").ok());
}

TEST_F(DatabaseTest, StatementsWithoutATimeOutRunToTheEnd) {
  database_->SetStatementTimeoutForTesting(std::chrono::milliseconds(1));
  // Deadline::kNone overrides the 1 ms limit for this one statement. The recursion stops adding
  // rows once x reaches 300000, so it yields 1 to 300000 and the count is exactly 300000.
  auto rows = database_->Query(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) SELECT count(*) FROM c",
      {}, Deadline::kNone);
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_TRUE(rows->Next()) << rows->Err().error_text();
  int64_t count = 0;
  ASSERT_TRUE(rows->Scan(count).ok());
  EXPECT_EQ(count, 300000);
}

TEST_F(DatabaseTest, TheWaitForAFreeConnectionCountsAgainstTheTimeOut) {
  // Each unfinished Rows keeps its connection, even though t is empty and Next is never called.
  // Keeping kMaxOpenConnections of them here leaves none for another statement.
  std::vector<Rows> held;
  for (int i = 0; i < Database::kMaxOpenConnections; ++i) {
    auto rows = database_->Query("SELECT name FROM t");
    ASSERT_TRUE(rows.ok());
    held.push_back(std::move(rows.value()));
  }
  EXPECT_EQ(database_->OpenConnectionsForTesting(), Database::kMaxOpenConnections);
  database_->SetStatementTimeoutForTesting(std::chrono::milliseconds(30));
  // This statement never gets a connection, yet it reports the same time-out text as one that was
  // interrupted while running.
  auto waited = database_->Exec("SELECT 1");
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error_text(), "statement timed out after 30 ms");

  // Without a time-out the statement waits until a connection comes back.
  std::atomic<bool> finished = false;
  std::thread waiter([&] {
    EXPECT_TRUE(database_->Exec("SELECT 1", {}, Deadline::kNone).ok());
    finished = true;
  });
  // No connection can come free before the pop_back below, so this holds however far the waiter
  // has got.
  EXPECT_FALSE(finished);
  // Destroying one Rows gives its connection back to the pool. Without this the join below would
  // never return.
  held.pop_back();
  waiter.join();
  EXPECT_TRUE(finished);
  EXPECT_LE(database_->OpenConnectionsForTesting(), Database::kMaxOpenConnections);
}

// Another handle on the file stands for another process: its write lock is waited for, within the budget.
TEST_F(DatabaseTest, AWriteWaitsForALockHeldElsewhereAndGivesUpAtItsTimeOut) {
  testing::internal::CaptureStdout();
  auto other = ConnectSQLLite3(folder_.File("test.db").string());
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(other.ok()) << other.error_text();
  std::promise<void> holding, release;
  std::thread holder([&] {
    // The insert takes the file's write lock, and the open transaction keeps it. Only then is
    // holding set, and the callback stays inside the transaction until release is set.
    Status held = (*other)->Transaction([&]() -> Status {
      QV_TRY((*other)->Exec("INSERT INTO t (name) VALUES ('held')"));
      holding.set_value();
      release.get_future().wait();
      return {};
    });
    EXPECT_TRUE(held.ok()) << held.error_text();
  });
  // Without this wait the first insert below could run before the lock is taken and succeed.
  holding.get_future().wait();

  database_->SetStatementTimeoutForTesting(std::chrono::milliseconds(50));
  EXPECT_EQ(database_->Exec("INSERT INTO t (name) VALUES ('refused')").error_text(), "statement timed out after 50 ms");

  // The budget is now long enough for the lock to be released well within it, so this writer must
  // wait and then succeed.
  database_->SetStatementTimeoutForTesting(std::chrono::seconds(120));
  std::atomic<bool> written = false;
  std::thread writer([&] {
    auto inserted = database_->Exec("INSERT INTO t (name) VALUES ('waited')");
    EXPECT_TRUE(inserted.ok()) << inserted.error_text();
    written = true;
  });
  // The lock is still held until the next line, so the writer cannot have finished, whether or not
  // its thread has started.
  EXPECT_FALSE(written);
  release.set_value();
  holder.join();
  writer.join();
  EXPECT_EQ(Names("SELECT name FROM t ORDER BY id"), (std::vector<std::string>{"held", "waited"}));
}

TEST_F(DatabaseTest, ConcurrentWritersThroughThePoolAllSucceed) {
  constexpr int kThreads = 5;
  constexpr int kInsertsEach = 8;
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  std::string first_failure;
  std::mutex failure_mutex;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else is
    // shared by reference.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kInsertsEach; ++i) {
        auto done = database_->Exec("INSERT INTO t (name, number) VALUES ($1, $2)",
                                    {"writer" + std::to_string(t), int64_t{i}});
        // Done and rows go out of scope at the end of each round, which frees the connection for
        // the other threads.
        auto rows = database_->Query("SELECT count(*) FROM t WHERE name = $1", {"writer" + std::to_string(t)});
        bool read = rows.ok() && rows->Next();
        if (!done.ok() || !read) {
          std::lock_guard lock(failure_mutex);
          // failures++ yields the old count, so only the first failure stores its text. The mutex
          // guards the string, which several threads could otherwise write at once.
          if (failures++ == 0) first_failure = done.ok() ? rows.error_text() : done.error_text();
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0) << first_failure;
  // 5 threads with 8 inserts each must leave 40 rows, so no insert may be lost or stored twice.
  EXPECT_EQ(Names("SELECT name FROM t").size(), static_cast<size_t>(kThreads * kInsertsEach));
  EXPECT_LE(database_->OpenConnectionsForTesting(), Database::kMaxOpenConnections);
}

TEST_F(DatabaseTest, TransactionCommitsAllOrNothing) {
  // The callback's Status decides the outcome: an error rolls back, an empty Status commits. The
  // inner transaction fails first, but the outer one carries on and then fails by itself, so
  // neither 'lost' nor 'inner' may remain.
  Status failed = database_->Transaction([&]() -> Status {
    QV_TRY(database_->Exec("INSERT INTO t (name) VALUES ('lost')"));
    // A nested failure rolls back only its own part.
    Status inner = database_->Transaction([&]() -> Status {
      QV_TRY(database_->Exec("INSERT INTO t (name) VALUES ('inner')"));
      return Error{"inner failure"};
    });
    EXPECT_EQ(inner.error_text(), "inner failure");
    // The table does not exist, so Exec fails and the callback returns "second step failed", which
    // Transaction must pass on unchanged.
    return database_->Exec("INSERT INTO missing VALUES (1)").ok() ? Status() : Error{"second step failed"};
  });
  EXPECT_EQ(failed.error_text(), "second step failed");
  EXPECT_TRUE(Names("SELECT name FROM t").empty());

  Status committed = database_->Transaction([&]() -> Status {
    QV_TRY(database_->Exec("INSERT INTO t (name) VALUES ('kept')"));
    // Reads on the same thread see the uncommitted row through the transaction's connection.
    EXPECT_EQ(Names("SELECT name FROM t"), std::vector<std::string>{"kept"});
    return {};
  });
  EXPECT_TRUE(committed.ok()) << committed.error_text();
  // Read again after the transaction has ended, so the row must now come from committed data.
  EXPECT_EQ(Names("SELECT name FROM t"), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace qv
