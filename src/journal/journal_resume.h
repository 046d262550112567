// RunResumeStore: what the journal keeps beside its runs so that a run cut short can be continued, and so
// that the history can tell runs apart by where they started:
//   - each run's origin: started from the "window" (the default for a run with nothing noted) or the
//     "command line", and the run it resumes, if any;
//   - the rows a run was opened to send, in order, with the step and data source of each, written before
//     the first of them leaves; a resume needs neither the workbook nor the page that read it.
// Both live in tables of their own in the journal's file, beside JournalRuns and JournalRows, which they
// never change; what belongs to a run that retention or the user removed goes at start-up.
//
// A run is resumed at most once: a second resume of the same run is refused, so no row can go out twice
// by resuming twice.
//
// Threads: any; each operation is one statement or one transaction on the shared pool.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"
#include "records/journal_records.h"
#include "records/credential.h"
#include "records/datasource.h"
#include "store/database.h"

namespace qv {

inline constexpr std::string_view kStartedFromWindow = "window";
inline constexpr std::string_view kStartedFromCommandLine = "command line";

struct RunOrigin {
  std::string StartedFrom = std::string(kStartedFromWindow);
  int64_t Resumes = 0;    // the run this one resumes; 0 for none
  int64_t ResumedBy = 0;  // the run that resumes this one; 0 for none
};

class RunResumeStore {
 public:
  explicit RunResumeStore(Database* database) : database_(database) {}

  // Creates the two tables when missing, then removes what belongs to runs no longer in the journal.
  Status StartUp();

  // Notes where `run_id` was started and the run it resumes (0 for none). Refused with "run R was
  // already resumed by run S" when another run resumes `resumes` already.
  Status NoteOrigin(int64_t run_id, std::string_view started_from, int64_t resumes);
  // Keeps the rows `run_id` is to send, in their order (positions are given here, from 1).
  Status KeepPlannedRows(int64_t run_id, const std::vector<PlannedRow>& rows);

  ErrorOr<std::vector<PlannedRow>> PlannedRows(int64_t run_id);
  // The origin of every run in `run_ids` (the default one for runs with nothing noted).
  ErrorOr<std::map<int64_t, RunOrigin>> Origins(const std::vector<int64_t>& run_ids);

 private:
  Status RemoveOrphans();

  Database* database_ = nullptr;
};

// What a resume of a run sends: the planned rows that never went out (no row on record), in order, and,
// when `include_unknown`, also those whose outcome is unknown, in their places. `unknown` lists the
// latter either way.
struct ResumePlan {
  std::vector<PlannedRow> to_send;
  std::vector<PlannedRow> unknown;
};
ResumePlan PlanResume(const std::vector<PlannedRow>& planned, const std::vector<RunRow>& recorded,
                      bool include_unknown);

// The opening of a run that resumes `original` with the rows of `to_send`: the original's kind, target and
// environment, its steps each counting only the rows it still sends.
RunOpening ResumeOpening(const RunSummary& original, const std::vector<PlannedRow>& to_send);

}  // namespace qv
