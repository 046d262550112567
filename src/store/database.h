// Database: the one SQLite handle of the process, a small pool of connections shared by every store.
//
// Statements are written with `$1`, `$2`, ... and `$n` takes the n-th argument, bound by name in every
// statement of the text (SQLite numbers named parameters by first appearance, so `select $2, $1` must not be
// bound by position). One text may hold several statements separated by semicolons; they run one after the
// other, each committing by itself, and each takes the same arguments.
//
// Time-out: unless a call asks for `Deadline::kNone`, a statement must finish within the statement time-out
// (30 s) counted from the moment it is started; the budget covers the wait for a free connection, the wait
// for a lock held by another connection (the busy time-out is bounded by what is left) and the reading of
// the rows. A statement that runs out is abandoned with the text "statement timed out after 30 seconds".
//
// Errors carry SQLite's own message ("UNIQUE constraint failed: ...", "file is not a database") with no
// prefix; the stores add theirs.
//
// Prepared statements: a text of one statement run through Exec is kept prepared on the connection that ran
// it (up to 64 per connection) and only bound and stepped when it comes again; it is reset after each run,
// so it holds no lock in between. Query and texts of several statements are prepared on every call.
//
// Threads: a Database may be used from any number of threads at once. At most five connections are open;
// a statement that finds all five busy waits for one. A Rows cursor holds its connection until it is
// destroyed, so keep it short-lived and never hand it to another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error_or.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv {

// One argument of a statement: an integer, a text, or NULL (an absent optional text is NULL). A text is
// copied, unless it is Borrowed: then SQLite reads it where it is, and it must stay there until the statement
// has run (for Query, until its rows are read).
class SqlArg {
 public:
  static SqlArg Borrowed(std::string_view text) {
    SqlArg arg(nullptr);
    arg.value_ = text;
    return arg;
  }
  static SqlArg Borrowed(const std::string& text) { return Borrowed(std::string_view(text)); }
  static SqlArg Borrowed(const std::optional<std::string>& text) {
    return text ? Borrowed(std::string_view(*text)) : SqlArg(nullptr);
  }
  // A temporary would be gone before the statement runs.
  static SqlArg Borrowed(std::string&&) = delete;
  static SqlArg Borrowed(std::optional<std::string>&&) = delete;

  SqlArg(std::nullptr_t) {}                                        // NOLINT: implicit on purpose
  SqlArg(int64_t value) : value_(value) {}                         // NOLINT
  SqlArg(int value) : value_(static_cast<int64_t>(value)) {}       // NOLINT
  SqlArg(std::string value) : value_(std::move(value)) {}          // NOLINT
  SqlArg(std::string_view value) : value_(std::string(value)) {}   // NOLINT
  SqlArg(const char* value) : value_(std::string(value)) {}        // NOLINT
  SqlArg(const std::optional<std::string>& value) {                // NOLINT
    if (value) value_ = *value;
  }

  // Out of line: inlined into a caller's list of arguments, GCC 12 at -O3 takes the borrowed alternative's
  // destruction for the copied text's and warns (falsely) that its storage is read uninitialised.
  ~SqlArg();
  SqlArg(const SqlArg&) = default;
  SqlArg(SqlArg&&) noexcept = default;
  SqlArg& operator=(const SqlArg&) = default;
  SqlArg& operator=(SqlArg&&) noexcept = default;

  const std::variant<std::monostate, int64_t, std::string, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::monostate, int64_t, std::string, std::string_view> value_;
};

using SqlArgs = std::vector<SqlArg>;

// Whether a statement runs under the statement time-out or may take as long as it needs.
enum class Deadline { kStatementTimeout, kNone };

// What an executed text changed: rows changed by all its statements, and the rowid of the last insert.
struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

class Database;

namespace detail {
struct PooledConnection;
struct ConnectionLease;
}  // namespace detail

// The rows of one query, read one at a time (like a cursor). Next() steps to the following row and
// returns false at the end or on a failure; Err() then tells which. Holds a connection until destroyed.
class Rows {
 public:
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&&) = delete;
  Rows(const Rows&) = delete;
  ~Rows();

  bool Next();
  // The failure that ended the iteration (a time-out included), or no error.
  Status Err() const;

  int ColumnCount() const;
  bool IsNull(int column) const;
  // Reads the current row's columns, in order, into the given variables. A NULL in a text column reads as
  // an empty text; a NULL, or a text that is not a whole number, in an integer column is an error.
  template <typename... Targets>
  Status Scan(Targets&... targets) const {
    int column = 0;
    Status status;
    ((status.ok() ? (status = ScanColumn(column++, targets), 0) : 0), ...);
    return status;
  }

  Status ScanColumn(int column, int64_t& target) const;
  Status ScanColumn(int column, std::string& target) const;
  Status ScanColumn(int column, std::optional<std::string>& target) const;
  Status ScanColumn(int column, std::optional<int64_t>& target) const;

 private:
  friend class Database;
  Rows(std::unique_ptr<detail::ConnectionLease> lease, sqlite3_stmt* statement);
  void Finish();

  std::unique_ptr<detail::ConnectionLease> lease_;
  sqlite3_stmt* statement_ = nullptr;
  bool done_ = false;
  std::optional<Error> error_;
};

class Database {
 public:
  // The statement time-out used unless a test shortens it.
  static constexpr std::chrono::milliseconds kStatementTimeout{30000};
  static constexpr int kMaxOpenConnections = 5;
  static constexpr int kMaxIdleConnections = 5;
  static constexpr std::chrono::seconds kConnectionLifetime{300};

  // Opens nothing yet: connections are opened on demand (the first one by the ping).
  explicit Database(std::string path);
  // The same, running `connection_setup` (pragmas) on every connection as it opens. The program's main
  // database is opened without any; only a database of its own, such as the load journal, sets them.
  Database(std::string path, std::string connection_setup);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Runs every statement of `sql` with the arguments; returns what they changed.
  ErrorOr<ExecResult> Exec(std::string_view sql, const SqlArgs& args = {},
                           Deadline deadline = Deadline::kStatementTimeout);
  // Runs one statement (a SELECT or a statement with RETURNING) and returns its rows as a cursor.
  ErrorOr<Rows> Query(std::string_view sql, const SqlArgs& args = {},
                      Deadline deadline = Deadline::kStatementTimeout);

  // Runs one statement whose first row starts with an integer (an INSERT ... RETURNING key) and returns
  // that integer; "no rows in result set" when it returns no row.
  ErrorOr<int64_t> QueryInteger(std::string_view sql, const SqlArgs& args = {},
                                Deadline deadline = Deadline::kStatementTimeout);

  // Runs `body` inside one transaction: every statement the calling thread sends to this database while
  // `body` runs uses the transaction's connection. Commits when `body` succeeds, rolls everything back
  // when it fails, and returns its status. A nested call becomes a savepoint of the outer transaction.
  Status Transaction(const std::function<Status()>& body);

  // Pings the database once, without a time-out: opens a connection and reads the schema, so a file that
  // is not a database fails here (and is left unchanged).
  Status Ping();

  // Closes every idle connection; a connection still leased is closed when it comes back.
  void Close();

  // For tests: shortens (or restores) the statement time-out.
  void SetStatementTimeoutForTesting(std::chrono::milliseconds timeout);
  // For tests: the number of connections open right now (leased and idle).
  int OpenConnectionsForTesting();

 private:
  friend struct detail::ConnectionLease;
  using TimePoint = std::chrono::steady_clock::time_point;

  std::optional<TimePoint> DeadlineFor(Deadline deadline) const;
  ErrorOr<std::unique_ptr<detail::ConnectionLease>> Acquire(std::optional<TimePoint> deadline);
  void Release(std::unique_ptr<detail::PooledConnection> connection);
  ErrorOr<ExecResult> ExecOn(detail::ConnectionLease& lease, std::string_view sql, const SqlArgs& args);

  std::string path_;
  std::string connection_setup_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<detail::PooledConnection>> idle_;
  int open_ = 0;
  bool closed_ = false;
  std::atomic<int64_t> statement_timeout_ms_{kStatementTimeout.count()};
};

// Opens the database at `path` (plain path, no options, no pragma), sets the pool and pings it. Prints
// "Error! <error>" or "*** Pinged database successfully! ***" to standard output. The error is SQLite's.
ErrorOr<std::unique_ptr<Database>> ConnectSQLLite3(const std::string& path);

// Pings the database once, without a time-out.
Status TestDB(Database& database);

}  // namespace qv
