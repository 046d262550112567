// The App methods that continue a stopped or interrupted run, shared by the Run History page and
// quelvorin-run resume so that both follow one set of rules, and the one by which a page keeps the rows a
// run it opened is to send.
#include <string>

#include "app/app.h"
#include "platform/log.h"

namespace qv {

namespace {

std::string Named(int64_t run_id) { return "run " + std::to_string(run_id); }

}  // namespace

Status App::KeepRunRows(int64_t run_id, const std::vector<PlannedRow>& rows) {
  if (RunJournal == nullptr || RunResume == nullptr) return Error{"KeepRunRows: the load journal is not open"};
  const RunSummary run = QV_TRY_VALUE(RunJournal->store().GetRun(run_id), "KeepRunRows: ");
  // Rows kept for a run already sending could include rows that went out before them; only a run just opened
  // (none recorded yet) gets its plan.
  if (run.State != kRunRunning || run.RecordedCount != 0) {
    return Error{"KeepRunRows: " + Named(run_id) + " is " + run.State + " with " +
                 std::to_string(run.RecordedCount) + " rows recorded; rows are kept only before the first is sent"};
  }
  return RunResume->KeepPlannedRows(run_id, rows);
}

ErrorOr<RunResumption> App::PlanRunResume(int64_t run_id, bool include_unknown) {
  if (RunJournal == nullptr || RunResume == nullptr) return Error{"the load journal is not open"};
  const std::string named = Named(run_id);
  RunResumption resumption;
  resumption.original = QV_TRY_VALUE(GetRun(run_id));
  const RunSummary& original = resumption.original;
  if (original.State != kRunStopped && original.State != kRunInterrupted) {
    return Error{named + " is " + original.State + "; only a stopped or interrupted run can be resumed"};
  }
  if (original.ResumedBy != 0) {
    return Error{named + " was already resumed by run " + std::to_string(original.ResumedBy)};
  }
  std::vector<PlannedRow> planned = QV_TRY_VALUE(RunResume->PlannedRows(run_id));
  if (planned.empty() && original.RowCount > 0) {
    return Error{named + " kept no rows to resume: it was started before runs kept them, or they could not be kept"};
  }
  std::vector<RunRow> recorded = QV_TRY_VALUE(GetRunRows(run_id, 0));
  resumption.plan = PlanResume(planned, recorded, include_unknown);
  resumption.credential = QV_TRY_VALUE(Models.Credentails.GetCredentialByID(original.CredentialKey),
                                       named + ": reading its credential: ");
  if (resumption.credential.Name.empty()) {
    return Error{named + ": its credential \"" + original.CredentialName + "\" no longer exists"};
  }
  return resumption;
}

ErrorOr<int64_t> App::OpenResumingRun(const RunResumption& resumption, std::string_view started_from) {
  if (RunResume == nullptr) return Error{"opening the run on record: the load journal is not open"};
  const int64_t run_id = QV_TRY_VALUE(OpenRun(ResumeOpening(resumption.original, resumption.plan.to_send)),
                                      "opening the run on record: ");
  if (Status noted = RunResume->NoteOrigin(run_id, started_from, resumption.original.RunID); !noted.ok()) {
    (void)CloseRun(run_id, true);
    return noted.error().Wrap("opening the run on record: ");
  }
  // A resume that cannot keep its rows still sends them; it just cannot be resumed in turn.
  if (Status kept = RunResume->KeepPlannedRows(run_id, resumption.plan.to_send); !kept.ok()) {
    Log("Journal: " + Named(run_id) + " cannot be resumed: " + kept.error().text);
  }
  return run_id;
}

ErrorOr<ResumeOffer> App::GetRunResume(int64_t run_id) {
  RunResumption resumption = QV_TRY_VALUE(PlanRunResume(run_id, false), "GetRunResume: ");
  return ResumeOffer{std::move(resumption.original), static_cast<int64_t>(resumption.plan.to_send.size()),
                     std::move(resumption.plan.unknown)};
}

ErrorOr<ResumeStart> App::ResumeRun(int64_t run_id, bool include_unknown) {
  RunResumption resumption = QV_TRY_VALUE(PlanRunResume(run_id, include_unknown), "ResumeRun: ");
  const int64_t opened = QV_TRY_VALUE(OpenResumingRun(resumption, kStartedFromWindow), "ResumeRun: ");
  return ResumeStart{opened, std::move(resumption.original), std::move(resumption.plan.to_send),
                     std::move(resumption.credential)};
}

}  // namespace qv
