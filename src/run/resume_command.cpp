// quelvorin-run resume: a new run that sends exactly the rows a stopped or interrupted run never sent, in
// their order, from what the journal kept when that run opened: no workbook, page or earlier process is
// needed. Rows whose outcome is unknown (the program ended while Plex had them) are listed and sent only
// when the user includes them, since Plex may hold them already.
#include "run/send_steps.h"

namespace qv::run {
namespace {

using Resumption = RunResumption;

void ListUnknownRows(const Resumption& resumption, bool included) {
  for (const PlannedRow& row : resumption.plan.unknown) {
    std::fprintf(stderr, "quelvorin-run: row %lld%s: outcome unknown; %s\n", static_cast<long long>(row.Row.RowID),
                 row.Step > 0 ? (" of step " + std::to_string(row.Step)).c_str() : "",
                 included ? "sent again (--include-unknown)" : "not sent: check it in Plex, or resume with "
                                                               "--include-unknown");
  }
}

std::string StepLabel(const RunSummary& original, int64_t step) {
  for (const RunStep& known : original.Steps) {
    if (known.Order == step) return "step " + std::to_string(step) + " (" + known.Title + "): ";
  }
  return step > 0 ? "step " + std::to_string(step) + ": " : "";
}

// Data-source rows (of one data source, or a routine's steps in order), each step's rows after its mark.
bool SendPlannedRows(Session& session, int64_t run_id, const Resumption& resumption) {
  const std::vector<PlannedRow>& rows = resumption.plan.to_send;
  const OutcomeRule rule = RuleOfRun(resumption.original.Kind, "", session.options.to.value_or(Environment::kTest));
  Tally tally;
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t end = start;
    std::vector<DataRow> group;
    while (end < rows.size() && rows[end].Step == rows[start].Step &&
           rows[end].DataSourceID == rows[start].DataSourceID) {
      group.push_back(rows[end++].Row);
    }
    if (rows[start].Step > 0) {
      if (Status set = session.app.SetRunStep(run_id, rows[start].Step); !set.ok()) PrintError(set.error().text);
    }
    DataSource data_source;
    data_source.DataSourceID = rows[start].DataSourceID;
    data_source.DataSourceName = rows[start].DataSourceName;
    if (!SendRowsInOrder(session, group, resumption.credential, data_source, rule,
                         StepLabel(resumption.original, rows[start].Step), tally)) {
      return false;
    }
    start = end;
  }
  return true;
}

}  // namespace

int ResumeRun(Session& session) {
  auto resumption = session.app.PlanRunResume(*session.options.run_id, session.options.include_unknown);
  if (!resumption.ok()) return CannotStart(resumption.error());
  const Environment environment = ResumeOpening(resumption->original, {}).Environment;
  if (environment == Environment::kProduction && !session.options.yes) {
    PrintError("sending to production needs --yes");
    return kExitUsage;
  }
  ListUnknownRows(*resumption, session.options.include_unknown);

  // The resume sends as the original did: to its environment.
  RunOptions options = session.options;
  options.to = environment;
  Session resuming{session.app, session.shell, options, session.out};
  const bool custom_fields = IsCustomFieldRun(resumption->original.Kind, resumption->original.StandardObject);
  std::optional<PickedObject> object;
  if (custom_fields) {
    auto fetched = FetchObject(resuming, resumption->credential, resumption->original.StandardObject);
    if (!fetched.ok()) return CannotStart(fetched.error());
    object = std::move(*fetched);
  }
  auto run_id = session.app.OpenResumingRun(*resumption, kStartedFromCommandLine);
  if (!run_id.ok()) return CannotStart(run_id.error());

  bool completed = true;
  if (custom_fields) {
    std::vector<DataRow> rows;
    for (const PlannedRow& row : resumption->plan.to_send) rows.push_back(row.Row);
    completed = SendCustomFieldChunks(resuming, resumption->credential, object->object, rows);
  } else {
    completed = SendPlannedRows(resuming, *run_id, *resumption);
  }
  const int status = CloseAndReport(resuming, *run_id, !completed,
                                    static_cast<int64_t>(resumption->plan.to_send.size()), 0);
  // Rows left out for their unknown outcome leave the load unfinished as far as anyone knows.
  const bool unknown_left = !resumption->plan.unknown.empty() && !session.options.include_unknown;
  if (unknown_left && (status == kExitAllSucceeded || status == kExitSomeFailed)) return kExitOutcomeUnknown;
  return status;
}

}  // namespace qv::run
