// The commands that only read: credentials, routines, runs and one run. Each prints plain lines, or with
// --json the same records the window's pages receive.
#include <ctime>

#include "records/journal_records_json.h"
#include "records/json_codec.h"
#include "run/session.h"

namespace qv::run {
namespace {

constexpr int64_t kDefaultRunsListed = 20;

// An indent of -1 keeps the whole value on one line, so a script can read one line per command.
// Non-ASCII text is written as UTF-8 rather than escaped, and bytes that are not valid UTF-8
// become the replacement character; with the default handler, dump would throw on them.
void PrintJson(std::FILE* out, const OrderedJson& value) {
  std::fprintf(out, "%s\n", value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace).c_str());
}

// The records' JSON form writes an empty list as null; a script reading a listing wants the list.
OrderedJson ListJson(OrderedJson encoded) { return encoded.is_null() ? OrderedJson::array() : encoded; }

// Milliseconds since 1970 as local "YYYY-MM-DD HH:MM:SS"; "-" for none.
std::string LocalTime(int64_t milliseconds) {
  // Negative times count as none too, so a run with no end time shows "ended -" in ShowRun.
  if (milliseconds <= 0) return "-";
  // Whole seconds only: 1,999 ms becomes 1 s.
  std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What the run loaded, as the history names it.
std::string RunTarget(const RunSummary& run) {
  // The first name that is filled wins, so a run holding both a routine and a data source name
  // shows the routine. The data source name comes last and is returned even when empty.
  if (!run.RoutineName.empty()) return run.RoutineName;
  if (!run.StandardObject.empty()) return run.StandardObject;
  return run.DataSourceName;
}

// Fields stand two spaces apart and the target is quoted, so a name with single spaces in it still
// reads as one field. ListRuns and ShowRun share this line.
std::string RunLine(const RunSummary& run) {
  return std::to_string(run.RunID) + "  " + LocalTime(run.StartedAt) + "  " + run.Kind + "  \"" + RunTarget(run) +
         "\"  " + run.Environment + "  " + run.State + "  " + std::to_string(run.SuccessCount) + " succeeded, " +
         std::to_string(run.ErrorCount) + " failed, " + std::to_string(run.UnknownCount) + " unknown of " +
         std::to_string(run.RowCount) + "  (" + run.StartedFrom + ")";
}

// A run and the run it is linked to by a resume, counted together as one load.
void PrintLink(Session& session, const RunSummary& run) {
  // 0 means no link on that side. A run that both resumes one and was resumed by another shows
  // only the run it resumes.
  const int64_t other_id = run.ResumesRun != 0 ? run.ResumesRun : run.ResumedBy;
  if (other_id == 0) return;
  std::fprintf(session.out, "%s run %lld\n", run.ResumesRun != 0 ? "resumes" : "resumed by",
               static_cast<long long>(other_id));
  // The link line is already out by now; if the other run cannot be read, just the combined totals
  // are left out and the command goes on.
  auto other = session.app.GetRun(other_id);
  if (!other.ok()) return;
  // `first` is the run that was resumed, whichever of the two the user asked for; the total below
  // depends on it.
  const RunSummary& first = run.ResumesRun != 0 ? *other : run;
  const RunSummary& second = run.ResumesRun != 0 ? run : *other;
  // Outcomes add up over both runs, but the total is the first run's alone, since the resume sends
  // rows already counted there. With 100 rows of which 60 succeeded, then a resume of 40 with 38
  // succeeded and 2 failed, this prints 98 succeeded, 2 failed, 0 unknown of 100.
  std::fprintf(session.out, "together with run %lld: %lld succeeded, %lld failed, %lld unknown of %lld\n",
               static_cast<long long>(other_id), static_cast<long long>(first.SuccessCount + second.SuccessCount),
               static_cast<long long>(first.ErrorCount + second.ErrorCount),
               static_cast<long long>(first.UnknownCount + second.UnknownCount),
               static_cast<long long>(first.RowCount));
}

// The line a listing prints when it has nothing to list; with --json the list is empty instead.
void PrintNone(Session& session, const char* line) {
  if (!session.options.json) std::fprintf(session.out, "%s\n", line);
}

}  // namespace

// Text lines go out as the loop runs, while the JSON objects are gathered and printed once at the
// end, so --json gives one array, "[]" when there are no credentials.
int ListCredentials(Session& session) {
  auto listed = session.app.GetCredentials(std::nullopt, std::nullopt);
  if (!listed.ok()) {
    PrintError(listed.error().text);
    return kExitCannotStart;
  }
  OrderedJson all = OrderedJson::array();
  for (const Credentails& credential : *listed) {
    // Names, kinds and colos only: never a user name, password or key.
    if (session.options.json) {
      all.push_back({{"name", credential.Name}, {"kind", credential.ApiType}, {"colo_name", credential.ColoName}});
    } else {
      // The joined colo string is a temporary that lives until this call ends, so its c_str()
      // holds for the print but must not be kept in a pointer beforehand.
      std::fprintf(session.out, "%s  (%s%s)\n", credential.Name.c_str(), credential.ApiType.c_str(),
                  credential.ColoName.empty() ? "" : (", colo " + credential.ColoName).c_str());
    }
  }
  if (listed->empty()) PrintNone(session, "No credentials.");
  if (session.options.json) PrintJson(session.out, all);
  return kExitAllSucceeded;
}

// Steps are fetched with one call per routine, and a failure on any of them ends the listing. With
// --json nothing has been printed by then; as text, the routines before it already have.
int ListRoutines(Session& session) {
  auto listed = session.app.Models.Routines.GetRoutinesByName(std::nullopt);
  if (!listed.ok()) {
    PrintError("listing routines: " + listed.error().text);
    return kExitCannotStart;
  }
  OrderedJson all = OrderedJson::array();
  for (const Routines& routine : *listed) {
    auto steps = session.app.Models.RoutineSequence.GetAllRoutineSequences(routine.ID);
    if (!steps.ok()) {
      PrintError("listing the steps of routine \"" + routine.Name + "\": " + steps.error().text);
      return kExitCannotStart;
    }
    OrderedJson step_list = OrderedJson::array();
    std::string text;
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const RoutineSequence& step = (*steps)[i];
      // The order is the step's position in the returned list, counted from 1, not a stored
      // number.
      step_list.push_back({{"order", i + 1}, {"title", step.Title}, {"data_source", step.DataSource}});
      // Each step starts with its own line break, so the text can follow the routine's heading
      // directly and a routine without steps adds no blank line.
      text += "\n  " + std::to_string(i + 1) + ". " + step.Title + " (data source " + std::to_string(step.DataSource) +
              ")";
    }
    if (session.options.json) {
      all.push_back({{"name", routine.Name}, {"description", routine.Description}, {"steps", step_list}});
    } else {
      std::fprintf(session.out, "%s  (%zu steps)%s\n", routine.Name.c_str(), steps->size(), text.c_str());
    }
  }
  if (listed->empty()) PrintNone(session, "No routines.");
  if (session.options.json) PrintJson(session.out, all);
  return kExitAllSucceeded;
}

int ListRuns(Session& session) {
  auto runs = session.app.GetRuns(RunFilter{});
  if (!runs.ok()) {
    PrintError(runs.error().text);
    return kExitCannotStart;
  }
  const int64_t limit = session.options.limit.value_or(kDefaultRunsListed);
  // Keeps the front of the list in the order GetRuns returned it: of 35 runs with no --limit, the
  // first 20 remain. A given limit is at least 1, as PositiveNumber refuses anything lower.
  if (static_cast<int64_t>(runs->size()) > limit) runs->resize(static_cast<std::size_t>(limit));
  if (session.options.json) {
    PrintJson(session.out, ListJson(EncodeValue(*runs)));
    return kExitAllSucceeded;
  }
  if (runs->empty()) PrintNone(session, "No runs.");
  for (const RunSummary& run : *runs) std::fprintf(session.out, "%s\n", RunLine(run).c_str());
  return kExitAllSucceeded;
}

int ShowRun(Session& session) {
  // CheckCommand refuses `run` without a RUN_ID, so the option is set here.
  auto run = session.app.GetRun(*session.options.run_id);
  if (!run.ok()) {
    PrintError(run.error().text);
    return kExitCannotStart;
  }
  // Rows are read before anything is printed, so a failed read leaves no half report on the
  // output.
  auto rows = session.app.GetRunRows(run->RunID, 0);
  if (!rows.ok()) {
    PrintError(rows.error().text);
    return kExitCannotStart;
  }
  if (session.options.json) {
    PrintJson(session.out, OrderedJson{{"run", EncodeValue(*run)}, {"rows", ListJson(EncodeValue(*rows))}});
    return kExitAllSucceeded;
  }
  std::fprintf(session.out, "%s\n", RunLine(*run).c_str());
  std::fprintf(session.out, "credential \"%s\"%s, workbook \"%s\", ended %s\n", run->CredentialName.c_str(),
              run->ColoName.empty() ? "" : (" (colo " + run->ColoName + ")").c_str(), run->WorkbookFile.c_str(),
              LocalTime(run->EndedAt).c_str());
  PrintLink(session, *run);
  for (const RunRow& row : *rows) {
    // A step of 0 or below gets no prefix. Step 2, row 14 starts as "step 2, row 14: " and its
    // state, then gains the outcome and the error text where they are not empty.
    std::string line = (row.Step > 0 ? "step " + std::to_string(row.Step) + ", " : std::string()) + "row " +
                       std::to_string(row.RowID) + ": " + row.State;
    if (!row.Outcome.empty()) line += ", " + row.Outcome;
    if (!row.ErrorText.empty()) line += ": " + row.ErrorText;
    std::fprintf(session.out, "%s\n", line.c_str());
  }
  return kExitAllSucceeded;
}

}  // namespace qv::run
