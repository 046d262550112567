// quelvorin-run routine: a routine's steps in order, each step's workbook to its data source, as the upload
// page's routine mode sends them. A step given no workbook is skipped, and says so.
#include <map>

#include "run/names.h"
#include "run/send_steps.h"

namespace qv::run {
namespace {

struct PickedRoutine {
  Routines routine;
  std::vector<RoutineSequence> steps;
};

// Resolves --routine to one routine and loads its steps. The bound check keeps a workbook from
// being dropped unnoticed: GatherInputs looks up only orders from 1 to the step count, so with 3
// steps a 4=FILE entry would never be read.
ErrorOr<PickedRoutine> PickRoutine(Session& session) {
  std::vector<Routines> listed = QV_TRY_VALUE(session.app.GetRoutineByName(""), "--routine: listing routines: ");
  std::vector<Candidate> candidates;
  // Same order as listed, since the index PickByName returns is used on listed.
  for (const Routines& routine : listed) candidates.push_back({routine.Name, ""});
  std::size_t picked = QV_TRY_VALUE(PickByName(candidates, *session.options.routine, "routine"), "--routine: ");
  PickedRoutine chosen{listed[picked], {}};
  chosen.steps = QV_TRY_VALUE(session.app.GetAllRoutineSequences(chosen.routine.ID),
                              "--routine: reading the steps of \"" + chosen.routine.Name + "\": ");
  for (const StepWorkbook& given : session.options.step_workbooks) {
    if (given.order > static_cast<int64_t>(chosen.steps.size())) {
      return Error{"--workbook: routine \"" + chosen.routine.Name + "\" has " + std::to_string(chosen.steps.size()) +
                   " steps, not " + std::to_string(given.order)};
    }
  }
  return chosen;
}

std::string StepLabel(std::size_t index, const RoutineSequence& step) {
  return "step " + std::to_string(index + 1) + " (" + step.Title + "): ";
}

// The step's title stands in as the data source's name, so it is also the name PlanRows puts on
// each planned row.
DataSource StepDataSource(const RoutineSequence& step) {
  DataSource data_source;
  data_source.DataSourceID = step.DataSource;
  data_source.DataSourceName = step.Title;
  return data_source;
}

// Every step's workbook is read and checked before the first row of the first step leaves.
struct Inputs {
  Credentails credential;
  PickedRoutine picked;
  std::vector<CheckedRows> steps;  // one per step; empty for a step given no workbook
  RunOpening opening;
  int64_t rows_read = 0;
  int64_t skipped = 0;
};

// A failure returns from here before SendRoutine opens a run, so an unreadable workbook for the
// last step means no earlier step was sent.
ErrorOr<Inputs> GatherInputs(Session& session) {
  Inputs inputs;
  inputs.credential = QV_TRY_VALUE(PickCredential(session, "Data Source"));
  inputs.picked = QV_TRY_VALUE(PickRoutine(session));
  std::map<int64_t, std::string> workbooks;
  for (const StepWorkbook& given : session.options.step_workbooks) workbooks[given.order] = given.path;

  RunOpening& opening = inputs.opening;
  opening.Kind = std::string(kRunKindRoutine);
  opening.CredentialKey = inputs.credential.Id;
  opening.Environment = *session.options.to;
  opening.RoutineID = inputs.picked.routine.ID;
  opening.RoutineName = inputs.picked.routine.Name;
  // Sized up front so that a step without a workbook still has an entry and index i means the same
  // step here and in picked.steps.
  inputs.steps.resize(inputs.picked.steps.size());
  for (std::size_t i = 0; i < inputs.picked.steps.size(); ++i) {
    const RoutineSequence& step = inputs.picked.steps[i];
    const std::string label = StepLabel(i, step);
    CheckedRows& checked = inputs.steps[i];
    if (auto path = workbooks.find(static_cast<int64_t>(i + 1)); path != workbooks.end()) {
      checked = QV_TRY_VALUE(ReadAndCheckUpload(session, inputs.credential, StepDataSource(step), path->second, label),
                             label);
    } else if (!session.options.quiet) {
      std::fprintf(stderr, "%sno workbook given; skipped\n", label.c_str());
    }
    // Skipped steps are listed as well, so the positions in Steps match the routine's own.
    opening.Steps.push_back(RunStep{static_cast<int64_t>(i + 1), step.Title, step.DataSource, checked.read, ""});
    opening.RowCount += checked.read;
    inputs.rows_read += checked.read;
    inputs.skipped += checked.skipped;
  }
  return inputs;
}

}  // namespace

// Puts the whole routine on record as one run, its planned rows in step order, before sending; if
// that run cannot be opened, nothing is sent.
int SendRoutine(Session& session) {
  auto inputs = GatherInputs(session);
  if (!inputs.ok()) return CannotStart(inputs.error());
  std::vector<PlannedRow> planned;
  std::vector<SkippedRow> left_out;
  for (std::size_t i = 0; i < inputs->steps.size(); ++i) {
    // Copied, not referenced, because the step number is filled in here: ReadAndCheckUpload is not
    // told which step it serves.
    for (SkippedRow skipped : inputs->steps[i].left_out) {
      skipped.Step = static_cast<int64_t>(i + 1);
      left_out.push_back(std::move(skipped));
    }
    // PlanRows copies the rows, so moving the plan's entries leaves inputs->steps[i].rows whole
    // for the sending loop.
    std::vector<PlannedRow> step = PlanRows(inputs->steps[i].rows, static_cast<int64_t>(i + 1),
                                            StepDataSource(inputs->picked.steps[i]));
    planned.insert(planned.end(), std::make_move_iterator(step.begin()), std::make_move_iterator(step.end()));
  }
  auto run_id = OpenRunOnRecord(session, inputs->opening, planned, 0, left_out);
  if (!run_id.ok()) return CannotStart(run_id.error());
  // Routine steps answer in their own ways; the lenient rule applies in both environments.
  const OutcomeRule rule = RuleOfRun(inputs->opening.Kind, "", inputs->opening.Environment);
  Tally tally;
  bool completed = true;
  // SendRowsInOrder returns only once its lanes have ended, so steps never overlap. A stop or a
  // journal failure clears completed, and the later steps stay unsent.
  for (std::size_t i = 0; i < inputs->steps.size() && completed; ++i) {
    if (inputs->steps[i].rows.empty()) continue;
    // A step that cannot be noted is reported, but its rows still go.
    if (Status set = session.app.SetRunStep(*run_id, static_cast<int64_t>(i + 1)); !set.ok()) {
      PrintError(set.error().text);
    }
    const RoutineSequence& step = inputs->picked.steps[i];
    completed = SendRowsInOrder(session, inputs->steps[i].rows, inputs->credential, StepDataSource(step), rule,
                                StepLabel(i, step), tally);
  }
  // Rows left out count against full success: without a stop or unknown outcomes, 150 rows read
  // over two steps with 3 skipped and 147 succeeded give kExitSomeFailed, because 147 is below
  // rows_read.
  return CloseAndReport(session, *run_id, !completed, inputs->rows_read, inputs->skipped);
}

}  // namespace qv::run
