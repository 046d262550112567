#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <cmath>
#include <utility>

#include "platform/log.h"

namespace qv {

SqlArg::~SqlArg() = default;

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

namespace detail {

// Texts hashed and compared as views, so a statement is found without copying its text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// One open SQLite connection. Used by one thread at a time (whoever leased it).
struct PooledConnection {
  // Statements kept prepared per connection, at most this many. Preparing is most of the cost of a small
  // statement; a text run again (a store's insert per row) is only bound and stepped.
  static constexpr size_t kMaxPreparedStatements = 64;

  sqlite3* handle = nullptr;
  TimePoint opened_at;
  // The deadline of the statement running on this connection right now; read by the progress handler.
  std::optional<TimePoint> deadline;
  std::chrono::milliseconds budget{0};
  // How long a statement on this connection may wait for another connection's lock; read by OnBusy.
  TimePoint busy_until;
  // Single-statement texts run through Exec, prepared once; each is reset after every run, so none holds a
  // lock or a read transaction between runs.
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> prepared;

  ~PooledConnection() {
    for (auto& [text, statement] : prepared) sqlite3_finalize(statement);
    if (handle != nullptr) sqlite3_close_v2(handle);
  }
};

// The right to use one connection for one statement (or a transaction). Owned leases go back to the pool
// when they end; a lease borrowed from the calling thread's open transaction leaves the connection there.
struct ConnectionLease {
  Database* database = nullptr;
  std::unique_ptr<PooledConnection> owned;
  PooledConnection* connection = nullptr;
  std::optional<TimePoint> deadline;
  std::chrono::milliseconds budget{0};

  ~ConnectionLease() {
    if (owned) database->Release(std::move(owned));
  }
};

}  // namespace detail

namespace {

using detail::ConnectionLease;
using detail::PooledConnection;

// A statement without a time-out still waits at most this long for a lock held by another connection,
// rather than failing at once with "database is locked" (or hanging for ever on a stuck peer).
constexpr std::chrono::milliseconds kBusyWaitWithoutDeadline{30000};
// How many virtual-machine steps SQLite runs between two looks at the deadline.
constexpr int kProgressInterval = 1000;

// A lock another connection holds is waited for in short pauses that grow to at most a millisecond.
// Connections of one process take turns on the journal's write lock many times a second (rows' runs, the
// writer's batches), each holding it well under a millisecond; SQLite's own waiting begins at a millisecond
// and grows to a tenth of a second, so a send that met a lock once in a while lost far more than the lock
// cost (eight concurrent senders went at the speed of one).
constexpr std::chrono::microseconds kFirstBusyPause{20};
constexpr std::chrono::microseconds kLongestBusyPause{1000};

int OnBusy(void* context, int attempts) {
  auto* connection = static_cast<PooledConnection*>(context);
  const TimePoint now = Clock::now();
  if (now >= connection->busy_until) return 0;
  const auto pause = std::min<Clock::duration>(
      {kFirstBusyPause * (int64_t{1} << std::min(attempts, 10)), kLongestBusyPause, connection->busy_until - now});
  std::this_thread::sleep_for(pause);
  return 1;
}

int OnProgress(void* context) {
  auto* connection = static_cast<PooledConnection*>(context);
  return connection->deadline && Clock::now() >= *connection->deadline ? 1 : 0;
}

std::string TimeoutText(std::chrono::milliseconds budget) {
  if (budget.count() % 1000 == 0) {
    return "statement timed out after " + std::to_string(budget.count() / 1000) + " seconds";
  }
  return "statement timed out after " + std::to_string(budget.count()) + " ms";
}

bool Expired(const std::optional<TimePoint>& deadline) { return deadline && Clock::now() >= *deadline; }

// Makes the lease's deadline the connection's, and bounds the wait for other connections' locks by what is
// left of it. Returns false when nothing is left.
bool Arm(ConnectionLease& lease) {
  PooledConnection& connection = *lease.connection;
  connection.deadline = lease.deadline;
  connection.budget = lease.budget;
  std::chrono::milliseconds busy_wait = kBusyWaitWithoutDeadline;
  if (lease.deadline) {
    auto left = *lease.deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    busy_wait = std::chrono::ceil<std::chrono::milliseconds>(left);
  }
  connection.busy_until = Clock::now() + busy_wait;
  return true;
}

// The error of the last failed call on the lease's connection: the time-out text once the deadline has
// passed (SQLite reports an interrupt or a lock it gave up waiting for), SQLite's message otherwise.
Error ErrorOf(const ConnectionLease& lease, int result_code) {
  int primary = result_code & 0xff;
  if (Expired(lease.deadline) &&
      (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY || primary == SQLITE_LOCKED)) {
    return Error{TimeoutText(lease.budget)};
  }
  const char* message = sqlite3_errmsg(lease.connection->handle);
  return Error{message != nullptr ? message : sqlite3_errstr(result_code)};
}

Error TimedOut(const ConnectionLease& lease) { return Error{TimeoutText(lease.budget)}; }

// Binds `$n` to the n-th argument for every parameter of the statement. Parameters are looked up by name
// because SQLite numbers named parameters by first appearance ("select $2, $1" has $1 at index 2).
Status BindArguments(sqlite3_stmt* statement, const SqlArgs& args) {
  int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    const char* name = sqlite3_bind_parameter_name(statement, index);
    std::string_view text = name != nullptr ? name : "?";
    size_t number = 0;
    bool numbered = text.size() > 1 && text[0] == '$';
    if (numbered) {
      auto [end, failure] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
      numbered = failure == std::errc() && end == text.data() + text.size();
    }
    if (!numbered) {
      return Error{"statement parameter " + std::string(text) + " is not of the form $1, $2, ..."};
    }
    if (number < 1 || number > args.size()) {
      return Error{"statement parameter " + std::string(text) + " has no argument (" +
                   std::to_string(args.size()) + " given)"};
    }
    const auto& value = args[number - 1].value();
    int result = SQLITE_OK;
    if (std::holds_alternative<int64_t>(value)) {
      result = sqlite3_bind_int64(statement, index, std::get<int64_t>(value));
    } else if (std::holds_alternative<std::string>(value)) {
      const std::string& string = std::get<std::string>(value);
      result = sqlite3_bind_text64(statement, index, string.data(), string.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (std::holds_alternative<std::string_view>(value)) {
      // Borrowed: the caller keeps the text alive until the statement has run and been reset.
      // A view with no data is still a text (SQLite would bind a null pointer as NULL).
      const std::string_view text = std::get<std::string_view>(value);
      result = sqlite3_bind_text64(statement, index, text.data() != nullptr ? text.data() : "", text.size(),
                                   SQLITE_STATIC, SQLITE_UTF8);
    } else {
      result = sqlite3_bind_null(statement, index);
    }
    if (result != SQLITE_OK) return Error{sqlite3_errstr(result)};
  }
  return {};
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares the next statement of the text at `rest`, moving `rest` past it. A null statement with no error
// means only white space or comments were left.
ErrorOr<StatementPtr> PrepareNext(ConnectionLease& lease, std::string_view& rest) {
  if (!Arm(lease)) return TimedOut(lease);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int result = sqlite3_prepare_v2(lease.connection->handle, rest.data(), static_cast<int>(rest.size()), &raw, &tail);
  StatementPtr statement(raw);
  if (result != SQLITE_OK) return ErrorOf(lease, result);
  rest.remove_prefix(static_cast<size_t>(tail - rest.data()));
  return statement;
}

int Step(ConnectionLease& lease, sqlite3_stmt* statement) {
  if (!Arm(lease)) return SQLITE_INTERRUPT;
  return sqlite3_step(statement);
}

ErrorOr<std::unique_ptr<PooledConnection>> OpenConnection(const std::string& path, const std::string& setup) {
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto connection = std::make_unique<PooledConnection>();
  connection->handle = handle;
  connection->opened_at = Clock::now();
  if (result != SQLITE_OK) {
    return Error{handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(result)};
  }
  sqlite3_progress_handler(handle, kProgressInterval, OnProgress, connection.get());
  sqlite3_busy_handler(handle, OnBusy, connection.get());
  if (!setup.empty()) {
    connection->busy_until = Clock::now() + kBusyWaitWithoutDeadline;
    char* message = nullptr;
    if (sqlite3_exec(handle, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      Error failure{message != nullptr ? message : sqlite3_errmsg(handle)};
      sqlite3_free(message);
      return failure;
    }
  }
  return connection;
}

bool TooOld(const PooledConnection& connection) {
  return Clock::now() - connection.opened_at >= Database::kConnectionLifetime;
}

// The transactions open on this thread: which database, its connection, and how deeply nested.
struct OpenTransaction {
  const Database* database;
  PooledConnection* connection;
  int depth;
};
thread_local std::vector<OpenTransaction> open_transactions;

OpenTransaction* TransactionOnThisThread(const Database* database) {
  for (auto& transaction : open_transactions) {
    if (transaction.database == database) return &transaction;
  }
  return nullptr;
}

}  // namespace

// ---- Rows ----

Rows::Rows(std::unique_ptr<detail::ConnectionLease> lease, sqlite3_stmt* statement)
    : lease_(std::move(lease)), statement_(statement) {}

Rows::Rows(Rows&& other) noexcept
    : lease_(std::move(other.lease_)),
      statement_(std::exchange(other.statement_, nullptr)),
      done_(other.done_),
      error_(std::move(other.error_)) {}

Rows::~Rows() { Finish(); }

void Rows::Finish() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
  statement_ = nullptr;
  lease_.reset();
}

bool Rows::Next() {
  if (done_ || error_ || statement_ == nullptr) return false;
  int result = Step(*lease_, statement_);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) error_ = ErrorOf(*lease_, result);
  done_ = true;
  Finish();
  return false;
}

Status Rows::Err() const {
  if (error_) return *error_;
  return {};
}

int Rows::ColumnCount() const { return statement_ != nullptr ? sqlite3_column_count(statement_) : 0; }

bool Rows::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

namespace {

Error ScanError(sqlite3_stmt* statement, int column, std::string_view what) {
  const char* name = sqlite3_column_name(statement, column);
  return Error{"scanning column " + std::to_string(column) + " (" + (name != nullptr ? name : "?") +
               "): " + std::string(what)};
}

}  // namespace

Status Rows::ScanColumn(int column, int64_t& target) const {
  if (statement_ == nullptr || column >= sqlite3_column_count(statement_)) {
    return Error{"scanning column " + std::to_string(column) + ": no such column"};
  }
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      target = sqlite3_column_int64(statement_, column);
      return {};
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(statement_, column);
      if (std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) {
        return ScanError(statement_, column, "converting a fractional number to an integer is unsupported");
      }
      target = static_cast<int64_t>(value);
      return {};
    }
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
      int size = sqlite3_column_bytes(statement_, column);
      int64_t value = 0;
      auto [end, failure] = std::from_chars(text, text + size, value);
      if (size == 0 || failure != std::errc() || end != text + size) {
        return ScanError(statement_, column, "converting a text to an integer is unsupported");
      }
      target = value;
      return {};
    }
    case SQLITE_NULL:
      return ScanError(statement_, column, "converting NULL to an integer is unsupported");
    default:
      return ScanError(statement_, column, "converting a blob to an integer is unsupported");
  }
}

Status Rows::ScanColumn(int column, std::optional<int64_t>& target) const {
  if (statement_ != nullptr && column < sqlite3_column_count(statement_) && IsNull(column)) {
    target.reset();
    return {};
  }
  int64_t value = 0;
  Status status = ScanColumn(column, value);
  if (status.ok()) target = value;
  return status;
}

Status Rows::ScanColumn(int column, std::string& target) const {
  std::optional<std::string> value;
  Status status = ScanColumn(column, value);
  if (status.ok()) target = value.value_or(std::string());
  return status;
}

Status Rows::ScanColumn(int column, std::optional<std::string>& target) const {
  if (statement_ == nullptr || column >= sqlite3_column_count(statement_)) {
    return Error{"scanning column " + std::to_string(column) + ": no such column"};
  }
  if (IsNull(column)) {
    target.reset();
    return {};
  }
  // Blobs and numbers read as their bytes or their text form, as SQLite gives them.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  target = std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  return {};
}

// ---- Database ----

Database::Database(std::string path) : path_(std::move(path)) {}

Database::Database(std::string path, std::string connection_setup)
    : path_(std::move(path)), connection_setup_(std::move(connection_setup)) {}

Database::~Database() { Close(); }

void Database::Close() {
  std::vector<std::unique_ptr<PooledConnection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    closing.swap(idle_);
  }
  available_.notify_all();
}

void Database::SetStatementTimeoutForTesting(std::chrono::milliseconds timeout) {
  statement_timeout_ms_ = timeout.count();
}

int Database::OpenConnectionsForTesting() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::optional<TimePoint> Database::DeadlineFor(Deadline deadline) const {
  if (deadline == Deadline::kNone) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(statement_timeout_ms_.load());
}

ErrorOr<std::unique_ptr<ConnectionLease>> Database::Acquire(std::optional<TimePoint> deadline) {
  auto lease = std::make_unique<ConnectionLease>();
  lease->database = this;
  lease->deadline = deadline;
  lease->budget = std::chrono::milliseconds(statement_timeout_ms_.load());
  if (OpenTransaction* transaction = TransactionOnThisThread(this)) {
    lease->connection = transaction->connection;
    return lease;
  }
  std::unique_lock lock(mutex_);
  while (true) {
    if (closed_) return Error{"sql: database is closed"};
    while (!idle_.empty()) {
      std::unique_ptr<PooledConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      if (TooOld(*connection)) {
        --open_;
        continue;  // closed by its destructor
      }
      lease->connection = connection.get();
      lease->owned = std::move(connection);
      return lease;
    }
    if (open_ < kMaxOpenConnections) {
      ++open_;
      lock.unlock();
      auto opened = OpenConnection(path_, connection_setup_);
      if (!opened.ok()) {
        lock.lock();
        --open_;
        available_.notify_one();
        return opened.error();
      }
      lease->connection = opened->get();
      lease->owned = std::move(opened.value());
      return lease;
    }
    if (!deadline) {
      available_.wait(lock);
    } else if (available_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      return Error{TimeoutText(lease->budget)};
    }
  }
}

void Database::Release(std::unique_ptr<PooledConnection> connection) {
  connection->deadline.reset();
  // A transaction left open by a failure that skipped its end must not leak into the next user.
  if (sqlite3_get_autocommit(connection->handle) == 0) {
    sqlite3_exec(connection->handle, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  std::unique_ptr<PooledConnection> closing;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || TooOld(*connection) || static_cast<int>(idle_.size()) >= kMaxIdleConnections) {
      --open_;
      closing = std::move(connection);
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  available_.notify_one();
}

namespace {

// Binds and runs one prepared statement to its end; adds what it changed to `result`.
Status RunStatement(ConnectionLease& lease, sqlite3_stmt* statement, const SqlArgs& args, ExecResult& result) {
  sqlite3* handle = lease.connection->handle;
  QV_TRY(BindArguments(statement, args));
  int64_t changes_before = sqlite3_total_changes64(handle);
  int step = SQLITE_ROW;
  while (step == SQLITE_ROW) step = Step(lease, statement);
  if (step != SQLITE_DONE) return ErrorOf(lease, step);
  if (sqlite3_total_changes64(handle) != changes_before) result.rows_affected += sqlite3_changes64(handle);
  return {};
}

}  // namespace

ErrorOr<ExecResult> Database::ExecOn(ConnectionLease& lease, std::string_view sql, const SqlArgs& args) {
  ExecResult result;
  PooledConnection& connection = *lease.connection;
  if (auto kept = connection.prepared.find(sql); kept != connection.prepared.end()) {
    Status ran = RunStatement(lease, kept->second, args, result);
    sqlite3_reset(kept->second);
    sqlite3_clear_bindings(kept->second);
    QV_TRY(ran);
    result.last_insert_id = sqlite3_last_insert_rowid(connection.handle);
    return result;
  }
  std::string_view rest = sql;
  bool first = true;
  while (!rest.empty()) {
    StatementPtr statement = QV_TRY_VALUE(PrepareNext(lease, rest));
    if (!statement) break;  // only white space or comments were left
    // A text that is one statement is kept for its next run (after this one, whatever its end).
    bool keep = first && rest.find_first_not_of(" \t\r\n;") == std::string_view::npos &&
                connection.prepared.size() < PooledConnection::kMaxPreparedStatements;
    first = false;
    Status ran = RunStatement(lease, statement.get(), args, result);
    if (keep) {
      sqlite3_reset(statement.get());
      sqlite3_clear_bindings(statement.get());
      connection.prepared.emplace(std::string(sql), statement.release());
    }
    QV_TRY(ran);
  }
  result.last_insert_id = sqlite3_last_insert_rowid(connection.handle);
  return result;
}

ErrorOr<ExecResult> Database::Exec(std::string_view sql, const SqlArgs& args, Deadline deadline) {
  auto lease = QV_TRY_VALUE(Acquire(DeadlineFor(deadline)));
  return ExecOn(*lease, sql, args);
}

ErrorOr<Rows> Database::Query(std::string_view sql, const SqlArgs& args, Deadline deadline) {
  auto lease = QV_TRY_VALUE(Acquire(DeadlineFor(deadline)));
  std::string_view rest = sql;
  auto statement = QV_TRY_VALUE(PrepareNext(*lease, rest));
  if (!statement) return Error{"query text holds no statement"};
  auto following = QV_TRY_VALUE(PrepareNext(*lease, rest));
  if (following) return Error{"query text holds more than one statement"};
  QV_TRY(BindArguments(statement.get(), args));
  return Rows(std::move(lease), statement.release());
}

ErrorOr<int64_t> Database::QueryInteger(std::string_view sql, const SqlArgs& args, Deadline deadline) {
  auto rows = QV_TRY_VALUE(Query(sql, args, deadline));
  if (!rows.Next()) {
    QV_TRY(rows.Err());
    return Error{"no rows in result set"};
  }
  int64_t value = 0;
  QV_TRY(rows.ScanColumn(0, value));
  return value;
}

Status Database::Transaction(const std::function<Status()>& body) {
  if (OpenTransaction* outer = TransactionOnThisThread(this)) {
    std::string savepoint = "qv_savepoint_" + std::to_string(++outer->depth);
    struct DepthGuard {
      OpenTransaction* transaction;
      ~DepthGuard() { --transaction->depth; }
    } depth_guard{outer};
    QV_TRY(Exec("SAVEPOINT " + savepoint));
    Status status = body();
    if (status.ok()) {
      auto released = Exec("RELEASE " + savepoint);
      if (released.ok()) return {};
      status = released.error();
    }
    (void)Exec("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint, {}, Deadline::kNone);
    return status;
  }

  auto lease = QV_TRY_VALUE(Acquire(DeadlineFor(Deadline::kStatementTimeout)));
  // IMMEDIATE takes the write lock at once, so two transactions never deadlock upgrading their locks.
  QV_TRY(ExecOn(*lease, "BEGIN IMMEDIATE", {}));
  PooledConnection* connection = lease->connection;
  open_transactions.push_back({this, connection, 0});
  struct BindingGuard {
    const Database* database;
    ~BindingGuard() {
      std::erase_if(open_transactions, [this](const OpenTransaction& t) { return t.database == database; });
    }
  };
  Status status;
  {
    BindingGuard binding{this};
    status = body();
  }
  ConnectionLease& ending = *lease;
  if (status.ok()) {
    ending.deadline = DeadlineFor(Deadline::kStatementTimeout);
    auto committed = ExecOn(ending, "COMMIT", {});
    if (committed.ok()) return {};
    status = committed.error();
  }
  ending.deadline.reset();
  (void)ExecOn(ending, "ROLLBACK", {});
  return status;
}

Status Database::Ping() {
  auto lease = QV_TRY_VALUE(Acquire(std::nullopt));
  QV_TRY(ExecOn(*lease, "SELECT count(*) FROM sqlite_master", {}));
  return {};
}

Status TestDB(Database& database) { return database.Ping(); }

ErrorOr<std::unique_ptr<Database>> ConnectSQLLite3(const std::string& path) {
  auto database = std::make_unique<Database>(path);
  Status pinged = TestDB(*database);
  if (!pinged.ok()) {
    PrintLine("Error! " + pinged.error().text);
    return pinged.error();
  }
  PrintLine("*** Pinged database successfully! ***");
  return database;
}

}  // namespace qv
