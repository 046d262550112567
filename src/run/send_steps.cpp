#include "run/send_steps.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "format/row_check.h"
#include "plex/http_client.h"
#include "run/lanes.h"
#include "run/progress.h"
#include "run/stop_signals.h"

namespace qv::run {
namespace {

// The check's findings shown before a send; the rest are counted.
constexpr std::size_t kFindingsShown = 20;
// The longest a waiting lane sleeps before it looks again, so a stop signal is heard during a long pause.
constexpr int64_t kLookAgainMs = 250;

bool ProgressOnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace

std::map<int64_t, std::string> ReportFindings(Session& session, const std::vector<RowFinding>& findings,
                                              const std::string& label) {
  std::map<int64_t, bool> rows;  // row id -> has an error
  std::map<int64_t, std::string> error_rows;
  for (const RowFinding& finding : findings) {
    rows[finding.RowID] |= finding.Severity == kFindingError;
    if (finding.Severity != kFindingError) continue;
    std::string& reason = error_rows[finding.RowID];
    if (!reason.empty()) reason += "; ";
    reason += finding.Field.empty() ? finding.Message : finding.Field + ": " + finding.Message;
  }
  if (session.options.quiet || findings.empty()) return error_rows;
  std::fprintf(stderr, "%s%zu rows with errors, %zu with warnings\n", label.c_str(), error_rows.size(),
               rows.size() - error_rows.size());
  for (std::size_t i = 0; i < findings.size() && i < kFindingsShown; ++i) {
    const RowFinding& finding = findings[i];
    // The row as the user finds it in the workbook: row_id counts the header as 0, the sheet as 1.
    std::fprintf(stderr, "%sRow %lld%s%s: %s: %s\n", label.c_str(), static_cast<long long>(finding.RowID + 1),
                 finding.Field.empty() ? "" : ", ", finding.Field.c_str(), finding.Severity.c_str(),
                 finding.Message.c_str());
  }
  if (findings.size() > kFindingsShown) {
    std::fprintf(stderr, "%s… and %zu more\n", label.c_str(), findings.size() - kFindingsShown);
  }
  std::fflush(stderr);
  return error_rows;
}

CheckedRows RowsToSend(Session& session, std::vector<DataRow> rows, const std::map<int64_t, std::string>& error_rows,
                       bool (*is_template_row)(const DataRow&)) {
  CheckedRows checked;
  checked.read = static_cast<int64_t>(rows.size());
  const bool skip_errors = session.options.skip_errors;
  std::erase_if(rows, [&](DataRow& row) {
    // A description row would create a record named "Type: string" in Plex: it never goes.
    if (is_template_row(row)) {
      checked.left_out.push_back(SkippedRow{0, std::move(row), kTemplateRowReason});
      return true;
    }
    auto refused = skip_errors ? error_rows.find(row.RowID) : error_rows.end();
    if (refused == error_rows.end()) return false;
    checked.left_out.push_back(SkippedRow{0, std::move(row), refused->second});
    return true;
  });
  checked.skipped = checked.read - static_cast<int64_t>(rows.size());
  checked.rows = std::move(rows);
  return checked;
}

Status OfferWorkbook(Session& session, const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return Error{"--workbook: " + path + ": no such file"};
  session.shell.AnswerNextOpen(path);
  return Ok();
}

ErrorOr<CheckedRows> ReadAndCheckUpload(Session& session, const Credentails& credential,
                                        const DataSource& data_source, const std::string& path,
                                        const std::string& label) {
  QV_TRY(OfferWorkbook(session, path));
  std::vector<DataRow> rows = QV_TRY_VALUE(session.app.ReadExcelFile(credential, data_source), "--workbook: " + path + ": ");
  std::map<int64_t, std::string> error_rows = ReportFindings(session, session.app.CheckDataRows(rows), label);
  return RowsToSend(session, std::move(rows), error_rows, IsUploadTemplateRow);
}

bool SendRowsInOrder(Session& session, const std::vector<DataRow>& rows, const Credentails& credential,
                     const DataSource& data_source, OutcomeRule rule, const std::string& label, Tally& tally) {
  const bool production = session.options.to == Environment::kProduction;
  std::optional<ProgressPrinter> progress;
  if (!session.options.quiet) progress.emplace(stderr, ProgressOnTerminal(), static_cast<int64_t>(rows.size()), label);
  LaneGauge gauge(session.options.lanes);

  std::mutex mutex;
  std::condition_variable answered;
  std::size_t next = 0;
  int in_flight = 0;
  bool journal_failed = false;
  Tally counted;

  auto lane = [&] {
    // Refusals met by this lane's requests narrow every lane.
    ScopedThrottleListener refusals([&gauge](int, std::chrono::milliseconds wait) { gauge.Refused(wait.count()); });
    std::unique_lock lock(mutex);
    for (;;) {
      if (journal_failed || StopRequested() || next >= rows.size()) return;
      const int64_t paused = gauge.PausedFor();
      if (in_flight >= gauge.Allowed() || paused > 0) {
        // Woken by an answer; the timeout lets a pause end and a stop signal be heard.
        answered.wait_for(lock, std::chrono::milliseconds(paused > 0 ? std::min(paused, kLookAgainMs) : kLookAgainMs));
        continue;
      }
      const DataRow& row = rows[next++];
      ++in_flight;
      lock.unlock();
      ErrorOr<std::optional<Result>> sent = production
                                                ? session.app.SendTransactionToProduction(row, credential, data_source)
                                                : session.app.SendTransactionToTest(row, credential, data_source);
      lock.lock();
      --in_flight;
      answered.notify_all();
      // The journal could not put the row on record, so it was not sent, and no later row may go either.
      if (!sent.ok()) {
        if (!journal_failed) PrintError(sent.error().text);
        journal_failed = true;
        return;
      }
      const std::optional<Result>& result = *sent;
      // No result: the credential could not be read for this row; it was not sent and counts as failed.
      if (result && RowSucceeded(rule, result->Sent, result->ResultObject)) {
        ++counted.success;
      } else {
        ++counted.errors;
      }
      if (progress) progress->Update(counted.success, counted.errors);
    }
  };

  {
    std::vector<std::jthread> lanes;
    for (int i = 1; i < gauge.Most(); ++i) lanes.emplace_back(lane);
    lane();
  }  // every lane's rows answered
  if (progress) progress->Finish();
  tally.success += counted.success;
  tally.errors += counted.errors;
  return !journal_failed && next >= rows.size();
}

std::vector<PlannedRow> PlanRows(const std::vector<DataRow>& rows, int64_t step, const DataSource& data_source) {
  std::vector<PlannedRow> planned;
  planned.reserve(rows.size());
  for (const DataRow& row : rows) planned.push_back({0, step, data_source.DataSourceID, data_source.DataSourceName, row});
  return planned;
}

ErrorOr<int64_t> OpenRunOnRecord(Session& session, const RunOpening& opening, const std::vector<PlannedRow>& planned,
                                 int64_t resumes, const std::vector<SkippedRow>& left_out) {
  if (session.app.RunResume == nullptr) return Error{"opening the run on record: the load journal is not open"};
  const int64_t run_id = QV_TRY_VALUE(session.app.OpenRun(opening), "opening the run on record: ");
  if (Status noted = session.app.RunResume->NoteOrigin(run_id, kStartedFromCommandLine, resumes); !noted.ok()) {
    (void)session.app.CloseRun(run_id, true);
    return noted.error().Wrap("opening the run on record: ");
  }
  // A run that cannot keep its rows still sends them, as a journal that cannot be written never stops a
  // send; it just cannot be resumed.
  if (Status kept = session.app.RunResume->KeepPlannedRows(run_id, planned); !kept.ok()) {
    PrintError("run " + std::to_string(run_id) + " cannot be resumed: " + kept.error().text);
  }
  // After the planned rows, which are kept only while none is on record. Like those, rows left out that
  // cannot be put on record are said and the send goes on: they were never to be sent.
  if (left_out.empty()) return run_id;
  if (Status recorded = session.app.RecordSkippedRows(run_id, left_out); !recorded.ok()) {
    PrintError("run " + std::to_string(run_id) + ": the rows left out are not on record: " + recorded.error().text);
  }
  return run_id;
}

namespace {

struct WrittenFiles {
  std::vector<std::string> paths;
  bool failed = false;
};

WrittenFiles WriteAskedFiles(Session& session, const RunSummary& run) {
  WrittenFiles written;
  if (session.options.results) {
    session.shell.AnswerNextSave(*session.options.results);
    if (auto saved = session.app.DownloadRunResults(run.RunID, 0); saved.ok()) {
      written.paths.push_back(*session.options.results);
    } else {
      PrintError("--results: " + saved.error().text);
      written.failed = true;
    }
  }
  if (session.options.failed_rows) {
    if (run.SuccessCount + run.SkippedCount == run.RecordedCount) {
      if (!session.options.quiet) {
        std::fprintf(stderr, "No row failed; %s is not written.\n", session.options.failed_rows->c_str());
      }
    } else {
      session.shell.AnswerNextSave(*session.options.failed_rows);
      if (auto saved = session.app.CreateFailedRowsWorkbook(run.RunID, 0); saved.ok()) {
        written.paths.push_back(*session.options.failed_rows);
      } else {
        PrintError("--failed-rows: " + saved.error().text);
        written.failed = true;
      }
    }
  }
  return written;
}

int ExitStatusOf(const RunSummary& run, bool stopped, int64_t rows_read, bool files_failed) {
  if (stopped) return kExitStopped;
  if (run.UnknownCount > 0) return kExitOutcomeUnknown;
  if (run.SuccessCount < rows_read || files_failed) return kExitSomeFailed;
  return kExitAllSucceeded;
}

}  // namespace

int CloseAndReport(Session& session, int64_t run_id, bool stopped, int64_t rows_read, int64_t skipped) {
  auto closed = session.app.CloseRun(run_id, stopped);
  if (!closed.ok()) {
    PrintError(closed.error().text);
    return kExitSomeFailed;
  }
  // CloseRun's summary lists; the run as GetRun gives it also counts the rows it recorded.
  RunSummary run = *closed;
  if (auto read = session.app.GetRun(run_id); read.ok()) run = std::move(*read);
  WrittenFiles files = WriteAskedFiles(session, run);
  const int status = ExitStatusOf(run, stopped, rows_read, files.failed);
  // The rows left out are on record too, but never went out.
  const int64_t sent = run.RecordedCount - run.SkippedCount;
  if (session.options.json) {
    OrderedJson summary = {{"run_id", run.RunID},           {"state", run.State},
                           {"exit_status", status},         {"row_count", rows_read},
                           {"sent_count", sent}, {"success_count", run.SuccessCount},
                           {"error_count", run.ErrorCount}, {"unknown_count", run.UnknownCount},
                           {"skipped_count", skipped},      {"files", files.paths}};
    std::fprintf(session.out, "%s\n", summary.dump(-1, ' ', false, OrderedJson::error_handler_t::replace).c_str());
  } else if (!session.options.quiet) {
    std::fprintf(session.out, "Run %lld %s: %lld of %lld rows succeeded, %lld failed, %lld outcome unknown, %lld skipped, %lld not "
                "sent.\n",
                static_cast<long long>(run.RunID), run.State.c_str(), static_cast<long long>(run.SuccessCount),
                static_cast<long long>(rows_read), static_cast<long long>(run.ErrorCount),
                static_cast<long long>(run.UnknownCount), static_cast<long long>(skipped),
                static_cast<long long>(rows_read - skipped - sent));
    for (const std::string& path : files.paths) std::fprintf(session.out, "Wrote %s\n", path.c_str());
  }
  std::fflush(session.out);
  return status;
}

}  // namespace qv::run
