#include "journal/journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <unordered_map>

#include "records/journal_records_json.h"
#include "records/datasource_json.h"
#include "records/json_writer.h"

namespace qv {

namespace {

constexpr std::string_view kCreateTables =
    "CREATE TABLE IF NOT EXISTS JournalRuns ("
    "run_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "kind TEXT NOT NULL, "
    "state TEXT NOT NULL, "
    "started_at INTEGER NOT NULL, "
    "ended_at INTEGER NOT NULL DEFAULT 0, "
    "credential_key INTEGER NOT NULL, "
    "credential_name TEXT NOT NULL, "
    "colo_name TEXT NOT NULL, "
    "environment TEXT NOT NULL, "
    "data_source_id INTEGER NOT NULL, "
    "data_source_name TEXT NOT NULL, "
    "routine_id INTEGER NOT NULL, "
    "routine_name TEXT NOT NULL, "
    "steps TEXT NOT NULL, "
    "standard_object TEXT NOT NULL, "
    "workbook_file TEXT NOT NULL, "
    "row_count INTEGER NOT NULL, "
    "success_count INTEGER NOT NULL DEFAULT 0, "
    "error_count INTEGER NOT NULL DEFAULT 0, "
    "unknown_count INTEGER NOT NULL DEFAULT 0);\n"
    // The history lists newest first and filters on environment and kind; retention cuts by start time.
    "CREATE INDEX IF NOT EXISTS JournalRuns_started_IDX ON JournalRuns (started_at DESC, run_id DESC);\n"
    "CREATE INDEX IF NOT EXISTS JournalRuns_state_IDX ON JournalRuns (state);\n"
    "CREATE TABLE IF NOT EXISTS JournalRows ("
    "seq INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "run_id INTEGER NOT NULL, "
    "step INTEGER NOT NULL, "
    "row_id INTEGER NOT NULL, "
    "input_row TEXT NOT NULL, "
    "request_body TEXT NOT NULL, "
    "state TEXT NOT NULL, "
    "outcome TEXT NOT NULL DEFAULT '', "
    "sent INTEGER NOT NULL DEFAULT 0, "
    "answer TEXT, "
    "error_text TEXT NOT NULL DEFAULT '', "
    "sent_at INTEGER NOT NULL, "
    "answered_at INTEGER NOT NULL DEFAULT 0);\n"
    // Opening a run reads its rows in writing order; recovery looks only at rows still sending.
    "CREATE INDEX IF NOT EXISTS JournalRows_run_IDX ON JournalRows (run_id, seq);\n"
    "CREATE INDEX IF NOT EXISTS JournalRows_sending_IDX ON JournalRows (run_id) WHERE state = 'sending';\n"
    "CREATE TABLE IF NOT EXISTS JournalSettings (name TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL);\n"
    // A row's end counts in its run within the transaction that writes it, so a run's counts never disagree
    // with its rows. The update of a row begun in an earlier batch counts by trigger; a row inserted already
    // ended (most rows: begun and answered within one batch) is counted by ApplyIntentRecords once per run
    // and batch, since a trigger per inserted row cost more than the insert (and made SQLite copy every
    // row through a temporary table). Files of earlier versions have those triggers: they go.
    "DROP TRIGGER IF EXISTS JournalRows_count_inserted_success;\n"
    "DROP TRIGGER IF EXISTS JournalRows_count_inserted_error;\n"
    "CREATE TRIGGER IF NOT EXISTS JournalRows_count_success AFTER UPDATE OF outcome ON JournalRows "
    "WHEN NEW.outcome = 'success' AND OLD.outcome = '' BEGIN "
    "UPDATE JournalRuns SET success_count = success_count + 1 WHERE run_id = NEW.run_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS JournalRows_count_error AFTER UPDATE OF outcome ON JournalRows "
    "WHEN NEW.outcome = 'error' AND OLD.outcome = '' BEGIN "
    "UPDATE JournalRuns SET error_count = error_count + 1 WHERE run_id = NEW.run_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS JournalRows_count_unknown AFTER UPDATE OF outcome ON JournalRows "
    "WHEN NEW.outcome = 'unknown' AND OLD.outcome = '' BEGIN "
    "UPDATE JournalRuns SET unknown_count = unknown_count + 1 WHERE run_id = NEW.run_id; END;";

// Made once the column it counts into is there (files of earlier versions gain it after kCreateTables).
constexpr std::string_view kCountSkipped =
    "CREATE TRIGGER IF NOT EXISTS JournalRows_count_skipped AFTER UPDATE OF outcome ON JournalRows "
    "WHEN NEW.outcome = 'skipped' AND OLD.outcome = '' BEGIN "
    "UPDATE JournalRuns SET skipped_count = skipped_count + 1 WHERE run_id = NEW.run_id; END;";

// Columns of JournalRuns that came after its first version, each added to a file that lacks it:
//   owner          the process that opened a run (its intent file's name), so that a start-up beside it leaves
//                  its runs running; "" for runs of earlier versions, which had one process at a time;
//   skipped_count  the rows a run left out, which earlier versions never put on record.
struct AddedRunColumn {
  std::string_view name;
  std::string_view definition;
};
constexpr AddedRunColumn kAddedRunColumns[] = {{"owner", "owner TEXT NOT NULL DEFAULT ''"},
                                               {"skipped_count", "skipped_count INTEGER NOT NULL DEFAULT 0"}};

// The setting that keeps the highest row key handed to any process, so two never hand out the same one.
constexpr std::string_view kLastKeyGiven =
    "max(COALESCE((SELECT max(seq) FROM JournalRows), 0), "
    "COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'JournalRows'), 0), "
    "COALESCE((SELECT value FROM JournalSettings WHERE name = 'row_keys_reserved'), 0))";

constexpr std::string_view kRunColumns =
    "run_id, kind, state, started_at, ended_at, credential_key, credential_name, colo_name, environment, "
    "data_source_id, data_source_name, routine_id, routine_name, steps, standard_object, workbook_file, "
    "row_count, success_count, error_count, unknown_count, skipped_count";

std::string Dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

Status ScanRun(Rows& rows, RunSummary& run) {
  std::string steps;
  QV_TRY(rows.Scan(run.RunID, run.Kind, run.State, run.StartedAt, run.EndedAt, run.CredentialKey,
                   run.CredentialName, run.ColoName, run.Environment, run.DataSourceID, run.DataSourceName,
                   run.RoutineID, run.RoutineName, steps, run.StandardObject, run.WorkbookFile, run.RowCount,
                   run.SuccessCount, run.ErrorCount, run.UnknownCount, run.SkippedCount));
  Json parsed = Json::parse(steps, nullptr, false);
  if (!parsed.is_discarded()) {
    JsonDecodeStatus decoded = DecodeValue(parsed, run.Steps);
    if (!decoded.ok()) return decoded.ToError();
  }
  return {};
}

ErrorOr<std::vector<RunSummary>> ReadRuns(ErrorOr<Rows> query) {
  Rows rows = QV_TRY_VALUE(std::move(query));
  std::vector<RunSummary> runs;
  while (rows.Next()) {
    RunSummary run;
    QV_TRY(ScanRun(rows, run));
    runs.push_back(std::move(run));
  }
  QV_TRY(rows.Err());
  return runs;
}

// An optional filter text as a LIKE pattern: null (any) when absent or empty.
std::optional<std::string> Pattern(const std::optional<std::string>& text, bool contains) {
  if (!text || text->empty()) return std::nullopt;
  std::string escaped;
  for (char c : *text) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return contains ? "%" + escaped + "%" : escaped;
}

// A row of a batch, as the bytes of its records: begun (and perhaps finished) in it, or only finished (begun
// in an earlier batch). Empty for a record the batch does not hold.
struct BatchRow {
  std::string_view begin;
  std::string_view finish;
};

// Success and error counts a batch adds to one run.
struct RunCounts {
  int64_t success = 0;
  int64_t error = 0;
  int64_t unknown = 0;
  int64_t skipped = 0;
};

// Writes the rows of one batch. Its record and argument storage are reused from row to row, and texts are
// bound where they are, so a row costs hardly any allocation.
class BatchWriter {
 public:
  explicit BatchWriter(Database& database) : database_(database) {}

  Status Write(const BatchRow& row) {
    const bool ended = !row.finish.empty();
    if (ended) QV_TRY(Decode(row.finish, finish_));
    if (!row.begin.empty()) {
      QV_TRY(Decode(row.begin, begin_));
      auto inserted = QV_TRY_VALUE(InsertRow(ended ? &finish_ : nullptr));
      if (inserted && ended) Count(begin_.run_id, finish_.outcome);
      // Replayed after a crash that came between a commit and the emptying of the intent file, the row is
      // already there (perhaps still sending); its end, if any, then goes through the update.
      if (inserted || !ended) return {};
    }
    return EndRow();
  }

  // Adds the counts of the rows inserted ended to their runs.
  Status AddCounts() {
    for (const auto& [run_id, counts] : counts_) {
      QV_TRY(database_.Exec("UPDATE JournalRuns SET success_count = success_count + $1, error_count = error_count + "
                            "$2, unknown_count = unknown_count + $4, skipped_count = skipped_count + $5 "
                            "WHERE run_id = $3",
                            {counts.success, counts.error, run_id, counts.unknown, counts.skipped}));
    }
    return {};
  }

 private:
  // The batch's records were located, their checksums taken, before the transaction.
  static Status Decode(std::string_view bytes, IntentRecord& record) {
    if (!DecodeLocatedRecord(bytes, record)) return Error{"a record handed over is damaged"};
    return {};
  }

  void Count(int64_t run_id, std::string_view outcome) {
    if (outcome == kOutcomeSuccess) ++counts_[run_id].success;
    if (outcome == kOutcomeError) ++counts_[run_id].error;
    if (outcome == kOutcomeUnknown) ++counts_[run_id].unknown;
    if (outcome == kOutcomeSkipped) ++counts_[run_id].skipped;
  }

  // Inserts the begun row, finished when `finish` is given, and only into a run that is still there (a
  // replayed row of a run deleted meanwhile stays deleted). Whether it was inserted (its key not there yet).
  ErrorOr<bool> InsertRow(const IntentRecord* finish) {
    const IntentRecord& begin = begin_;
    // A buffer of its own per row: malloc hands the same block back each time, where one buffer for the
    // whole batch kept growing into fresh pages.
    JsonBuffer json;
    WriteValue(json, begin.row);
    const std::string_view input_row = json.view();
    args_.clear();
    args_.insert(args_.end(), {begin.seq, begin.run_id, begin.step, begin.row.RowID, SqlArg::Borrowed(input_row),
                               SqlArg::Borrowed(begin.body)});
    if (finish != nullptr) {
      args_.insert(args_.end(), {SqlArg::Borrowed(finish->state), SqlArg::Borrowed(finish->outcome),
                                 int64_t{finish->sent ? 1 : 0}, SqlArg::Borrowed(finish->answer),
                                 SqlArg::Borrowed(finish->error_text), begin.at, finish->at});
    } else {
      args_.insert(args_.end(), {SqlArg::Borrowed(kRowSending), SqlArg::Borrowed(std::string_view()), int64_t{0},
                                 nullptr, SqlArg::Borrowed(std::string_view()), begin.at, int64_t{0}});
    }
    const ExecResult inserted = QV_TRY_VALUE(database_.Exec(
        "INSERT INTO JournalRows (seq, run_id, step, row_id, input_row, request_body, state, outcome, sent, answer, "
        "error_text, sent_at, answered_at) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13 "
        "WHERE EXISTS (SELECT 1 FROM JournalRuns WHERE run_id = $2) ON CONFLICT(seq) DO NOTHING",
        args_));
    return inserted.rows_affected > 0;
  }

  // Ends a row still sending; a row already ended is left as it is.
  Status EndRow() {
    const IntentRecord& finish = finish_;
    QV_TRY(database_.Exec(
        "UPDATE JournalRows SET state = $1, outcome = $2, sent = $3, answer = $4, error_text = $5, "
        "answered_at = $6 WHERE seq = $7 AND state = 'sending'",
        {SqlArg::Borrowed(finish.state), SqlArg::Borrowed(finish.outcome), int64_t{finish.sent ? 1 : 0},
         SqlArg::Borrowed(finish.answer), SqlArg::Borrowed(finish.error_text), finish.at, finish.seq}));
    return {};
  }

  Database& database_;
  IntentRecord begin_;
  IntentRecord finish_;
  SqlArgs args_;
  std::map<int64_t, RunCounts> counts_;
};

}  // namespace

Status RestrictJournalFiles(const std::string& path) {
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (suffix.empty() ? O_CREAT : 0);
    const int fd = ::open(file.c_str(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return Error{"opening " + file + ": " + std::strerror(errno)};
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    // A file of earlier versions, made 0644, is narrowed too.
    const bool narrowed = ours && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const int error_number = errno;
    ::close(fd);
    if (!ours) return Error{"refusing " + file + ": it is not a regular file of this user"};
    if (!narrowed) return Error{"making " + file + " private: " + std::strerror(error_number)};
  }
  return {};
}

Status JournalStore::CreateJournalTables() {
  QV_TRY(database_->Exec(kCreateTables), "CreateJournalTables: creating journal tables: ");
  for (const AddedRunColumn& column : kAddedRunColumns) {
    const int64_t has = QV_TRY_VALUE(
        database_->QueryInteger("SELECT count(*) FROM pragma_table_info('JournalRuns') WHERE name = $1",
                                {std::string(column.name)}),
        "CreateJournalTables: reading journal tables: ");
    if (has > 0) continue;
    auto added = database_->Exec("ALTER TABLE JournalRuns ADD COLUMN " + std::string(column.definition));
    // Another process starting at the same moment may have added it first.
    if (!added.ok() && added.error().text.find("duplicate column") == std::string::npos) {
      return added.error().Wrap("CreateJournalTables: adding the run's " + std::string(column.name) + ": ");
    }
  }
  QV_TRY(database_->Exec(kCountSkipped), "CreateJournalTables: creating journal tables: ");
  return {};
}

ErrorOr<int64_t> JournalStore::InsertRun(const NewRun& run, int64_t started_at) {
  const RunOpening& o = run.opening;
  // Through Exec, whose statement stays prepared, and the connection's last key rather than RETURNING: a
  // send outside any open run inserts a run of its own on every call.
  const ExecResult inserted = QV_TRY_VALUE(
      database_->Exec(
          "INSERT INTO JournalRuns (kind, state, started_at, credential_key, credential_name, colo_name, environment, "
          "data_source_id, data_source_name, routine_id, routine_name, steps, standard_object, workbook_file, "
          "row_count, owner) VALUES ($1, 'running', $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
          {o.Kind, started_at, o.CredentialKey, run.CredentialName, run.ColoName, EnvironmentName(o.Environment),
           o.DataSourceID, o.DataSourceName, o.RoutineID, o.RoutineName, Dump(EncodeArray(o.Steps)),
           o.StandardObject, run.WorkbookFile, o.RowCount, run.Owner}),
      "InsertRun: inserting run: ");
  return inserted.last_insert_id;
}

Status JournalStore::EndRun(int64_t run_id, std::string_view state, int64_t ended_at) {
  QV_TRY(database_->Exec("UPDATE JournalRuns SET state = $1, ended_at = $2 WHERE run_id = $3 AND state = 'running'",
                         {std::string(state), ended_at, run_id}),
         "EndRun: ending run: ");
  return {};
}

Status JournalStore::ApplyIntentRecords(std::string_view encoded) {
  // A row begun and finished within the batch is inserted finished: one statement instead of two, and the
  // index of sending rows is never touched for it.
  std::vector<BatchRow> rows;
  std::unordered_map<int64_t, size_t> begun;  // key -> index in rows
  IntentRecordReader scan(encoded);
  IntentRecordReader::Located record;
  while (scan.NextLocated(record)) {
    if (record.kind == IntentRecord::Kind::kBegin) {
      begun[record.seq] = rows.size();
      rows.push_back({record.bytes, {}});
    } else if (auto it = begun.find(record.seq); it != begun.end() && rows[it->second].finish.empty()) {
      rows[it->second].finish = record.bytes;
    } else {
      rows.push_back({{}, record.bytes});
    }
  }
  if (!scan.rest().empty() || !scan.skipped().empty()) {
    return Error{"ApplyIntentRecords: writing rows: a record handed over is damaged"};
  }
  Status done = database_->Transaction([&]() -> Status {
    BatchWriter writer(*database_);
    for (const BatchRow& row : rows) QV_TRY(writer.Write(row));
    return writer.AddCounts();
  });
  return std::move(done).Wrapped("ApplyIntentRecords: writing rows: ");
}

ErrorOr<int64_t> JournalStore::LastRowKey() {
  // The highest key ever given, deleted rows and keys other processes hold included, so a key is never
  // given twice.
  auto last = database_->QueryInteger("SELECT " + std::string(kLastKeyGiven));
  return std::move(last).Wrapped("LastRowKey: ");
}

ErrorOr<int64_t> JournalStore::ReserveRowKeys(int64_t count) {
  // One statement: two processes reserving at once each get a range of their own.
  const int64_t last = QV_TRY_VALUE(
      database_->QueryInteger(
          "INSERT INTO JournalSettings (name, value) VALUES ('row_keys_reserved', " + std::string(kLastKeyGiven) +
              " + $1) ON CONFLICT(name) DO UPDATE SET value = excluded.value RETURNING value",
          {count}),
      "ReserveRowKeys: ");
  return last - count + 1;
}

Status JournalStore::ReturnRowKeys(int64_t last_used, int64_t last_reserved) {
  QV_TRY(database_->Exec("UPDATE JournalSettings SET value = $1 WHERE name = 'row_keys_reserved' AND value = $2",
                         {last_used, last_reserved}),
         "ReturnRowKeys: ");
  return {};
}

ErrorOr<std::vector<std::string>> JournalStore::RunningRunOwners() {
  Rows rows = QV_TRY_VALUE(
      database_->Query("SELECT DISTINCT owner FROM JournalRuns WHERE state = 'running' ORDER BY owner"),
      "RunningRunOwners: ");
  std::vector<std::string> owners;
  while (rows.Next()) {
    std::string owner;
    QV_TRY(rows.Scan(owner), "RunningRunOwners: ");
    owners.push_back(std::move(owner));
  }
  QV_TRY(rows.Err(), "RunningRunOwners: ");
  return owners;
}

Status JournalStore::Checkpoint() {
  QV_TRY(database_->Exec("PRAGMA wal_checkpoint(PASSIVE)"), "Checkpoint: ");
  return {};
}

ErrorOr<int64_t> JournalStore::InterruptRunningRuns(int64_t now, const std::string& owner) {
  int64_t interrupted = 0;
  Status done = database_->Transaction([&]() -> Status {
    // The rows count as unknown in their runs by trigger.
    QV_TRY(database_->Exec(
        "UPDATE JournalRows SET state = 'outcome unknown', outcome = 'unknown' WHERE state = 'sending' "
        "AND run_id IN (SELECT run_id FROM JournalRuns WHERE state = 'running' AND owner = $1)",
        {owner}));
    interrupted = QV_TRY_VALUE(database_->Exec("UPDATE JournalRuns SET state = 'interrupted', ended_at = $1 "
                                               "WHERE state = 'running' AND owner = $2",
                                               {now, owner}))
                      .rows_affected;
    return {};
  });
  QV_TRY(done, "InterruptRunningRuns: ");
  return interrupted;
}

ErrorOr<int64_t> JournalStore::DeleteRunsStartedBefore(int64_t cutoff) {
  int64_t removed = 0;
  Status done = database_->Transaction([&]() -> Status {
    QV_TRY(database_->Exec(
        "DELETE FROM JournalRows WHERE run_id IN (SELECT run_id FROM JournalRuns WHERE started_at < $1)", {cutoff}));
    removed = QV_TRY_VALUE(database_->Exec("DELETE FROM JournalRuns WHERE started_at < $1", {cutoff})).rows_affected;
    return {};
  });
  QV_TRY(done, "DeleteRunsStartedBefore: ");
  return removed;
}

Status JournalStore::DeleteRun(int64_t run_id) {
  Status done = database_->Transaction([&]() -> Status {
    QV_TRY(database_->Exec("DELETE FROM JournalRows WHERE run_id = $1", {run_id}));
    QV_TRY(database_->Exec("DELETE FROM JournalRuns WHERE run_id = $1", {run_id}));
    return {};
  });
  return std::move(done).Wrapped("DeleteRun: deleting run: ");
}

ErrorOr<std::vector<RunSummary>> JournalStore::ListRuns(const RunFilter& filter) {
  std::string sql = "SELECT " + std::string(kRunColumns) +
                    " FROM JournalRuns WHERE environment LIKE COALESCE($1, '%') AND kind LIKE COALESCE($2, '%')"
                    " AND (data_source_name || ' ' || routine_name || ' ' || standard_object) LIKE COALESCE($3, '%')"
                    " ESCAPE '\\' ORDER BY started_at DESC, run_id DESC";
  auto runs = ReadRuns(database_->Query(sql, {Pattern(filter.Environment, false), Pattern(filter.Kind, false),
                                              Pattern(filter.Name, true)}));
  return std::move(runs).Wrapped("ListRuns: ");
}

ErrorOr<RunSummary> JournalStore::GetRun(int64_t run_id) {
  std::vector<RunSummary> runs = QV_TRY_VALUE(
      ReadRuns(database_->Query("SELECT " + std::string(kRunColumns) + " FROM JournalRuns WHERE run_id = $1", {run_id})),
      "GetRun: ");
  if (runs.empty()) return Error{"GetRun: no run " + std::to_string(run_id)};
  // Counted here rather than kept: one index range for one run, and no extra write per row sent.
  runs.front().RecordedCount =
      QV_TRY_VALUE(database_->QueryInteger("SELECT count(*) FROM JournalRows WHERE run_id = $1", {run_id}), "GetRun: ");
  return std::move(runs.front());
}

ErrorOr<std::vector<RunRow>> JournalStore::GetRunRows(int64_t run_id, int64_t after_seq) {
  Rows rows = QV_TRY_VALUE(
      database_->Query("SELECT seq, step, row_id, input_row, request_body, state, outcome, sent, answer, error_text, "
                       "sent_at, answered_at FROM JournalRows WHERE run_id = $1 AND seq > $2 ORDER BY seq",
                       {run_id, after_seq}),
      "GetRunRows: ");
  std::vector<RunRow> result;
  while (rows.Next()) {
    RunRow row;
    std::string input_row;
    std::optional<std::string> answer;
    int64_t sent = 0;
    QV_TRY(rows.Scan(row.Seq, row.Step, row.RowID, input_row, row.RequestBody, row.State, row.Outcome, sent, answer,
                     row.ErrorText, row.SentAt, row.AnsweredAt),
           "GetRunRows: ");
    row.Sent = sent != 0;
    Json parsed = Json::parse(input_row, nullptr, false);
    if (!parsed.is_discarded()) (void)DecodeValue(parsed, row.InputRow);
    if (answer) {
      row.Answer = Json::parse(*answer, nullptr, false);
      if (row.Answer.is_discarded()) row.Answer = nullptr;
    }
    result.push_back(std::move(row));
  }
  QV_TRY(rows.Err(), "GetRunRows: ");
  return result;
}

ErrorOr<int64_t> JournalStore::RetentionDays() {
  Rows rows = QV_TRY_VALUE(database_->Query("SELECT value FROM JournalSettings WHERE name = 'retention_days'"),
                           "RetentionDays: ");
  if (!rows.Next()) {
    QV_TRY(rows.Err(), "RetentionDays: ");
    return kDefaultRetentionDays;
  }
  int64_t days = 0;
  QV_TRY(rows.Scan(days), "RetentionDays: ");
  return days;
}

Status JournalStore::SetRetentionDays(int64_t days) {
  if (days < 1) return Error{"SetRetentionDays: keep runs for at least 1 day"};
  QV_TRY(database_->Exec("INSERT INTO JournalSettings (name, value) VALUES ('retention_days', $1) "
                         "ON CONFLICT(name) DO UPDATE SET value = excluded.value",
                         {days}),
         "SetRetentionDays: ");
  return {};
}

}  // namespace qv
