// quelvorin-run custom-fields: a custom-field workbook saved to one standard object, as the custom fields
// page sends it: chunks of 5,000 rows, each completed with the current values of the fields it leaves out
// and saved row by row, with one result event per row.
#include <unistd.h>

#include <algorithm>

#include "format/row_check.h"
#include "records/json_codec.h"
#include "run/names.h"
#include "run/progress.h"
#include "run/send_steps.h"
#include "run/stop_signals.h"

namespace qv::run {
namespace {

constexpr std::size_t kChunkRows = 5000;

ErrorOr<CheckedRows> ReadAndCheck(Session& session, const PickedObject& picked, const std::string& path) {
  QV_TRY(OfferWorkbook(session, path));
  std::vector<DataRow> rows =
      QV_TRY_VALUE(session.app.ReadCustomExcelFile(picked.object, picked.fields), "--workbook: " + path + ": ");
  std::map<int64_t, std::string> error_rows =
      ReportFindings(session, session.app.CheckCustomFieldRows(rows, picked.object, picked.fields), "");
  return RowsToSend(session, std::move(rows), error_rows, IsCustomFieldTemplateRow);
}

// Counts each row's result event as it comes, on the sending thread, and shows the progress.
class ResultCounter {
 public:
  ResultCounter(Session& session, int64_t total) : session_(session) {
    if (!session.options.quiet) progress_.emplace(stderr, ::isatty(STDERR_FILENO) == 1, total, "");
  }

  void OnEvent(std::string_view name, std::string_view json_value) {
    if (name == "ErrorMessage") {
      auto text = ParseJsonText(json_value);
      PrintError(text.ok() && text->is_string() ? text->get<std::string>() : std::string(json_value));
      return;
    }
    if (name != "CustomFieldResult") return;
    auto result = ParseJsonText(json_value);
    const bool sent = result.ok() && result->is_object() && result->value("sent", false);
    Json answer;
    if (result.ok() && result->is_object() && result->contains("result")) {
      answer = QV_MUST(FromJson<Json>((*result)["result"]));
    }
    if (RowSucceeded(OutcomeRule::kCustomFields, sent, answer)) {
      ++tally_.success;
    } else {
      ++tally_.errors;
    }
    if (progress_) progress_->Update(tally_.success, tally_.errors);
    // A signal that came just as a chunk began (before the send set its running flag) stops it here.
    if (StopRequested()) session_.app.StopCustomFieldSend();
  }

  void Finish() {
    if (progress_) progress_->Finish();
  }

 private:
  Session& session_;
  std::optional<ProgressPrinter> progress_;
  Tally tally_;
};

// Every input is in hand before the first row leaves.
struct Inputs {
  Credentails credential;
  PickedObject picked;
  CheckedRows checked;
};

ErrorOr<Inputs> GatherInputs(Session& session) {
  Inputs inputs;
  inputs.credential = QV_TRY_VALUE(PickCredential(session, "API"));
  inputs.picked = QV_TRY_VALUE(FetchObject(session, inputs.credential, *session.options.object), "--object: ");
  inputs.checked = QV_TRY_VALUE(ReadAndCheck(session, inputs.picked, session.options.workbooks[0]));
  return inputs;
}

}  // namespace

ErrorOr<PickedObject> FetchObject(Session& session, const Credentails& credential, const std::string& name) {
  // The page lists the objects as production knows them, whichever environment it sends to.
  std::optional<std::vector<StandardObject>> listed =
      session.app.GetStandardObjects(credential.Id, Environment::kProduction);
  if (!listed) return Error{"Plex gave no list of standard objects (the log says why)"};
  std::vector<Candidate> candidates;
  for (const StandardObject& object : *listed) candidates.push_back({object.StandardObjectName, ""});
  std::size_t picked = QV_TRY_VALUE(PickByName(candidates, name, "standard object"));
  PickedObject chosen{(*listed)[picked], {}};
  std::optional<std::vector<FieldDefintion>> fields =
      session.app.GetFieldDefinitions(credential.Id, chosen.object.StandardObjectName, *session.options.to);
  if (!fields) {
    return Error{"Plex gave no field definitions of \"" + chosen.object.StandardObjectName + "\" (the log says why)"};
  }
  chosen.fields = std::move(*fields);
  return chosen;
}

bool SendCustomFieldChunks(Session& session, const Credentails& credential, const StandardObject& object,
                           const std::vector<DataRow>& rows) {
  ResultCounter counter(session, static_cast<int64_t>(rows.size()));
  session.shell.SetListener([&counter](std::string_view name, std::string_view value) { counter.OnEvent(name, value); });
  bool completed = true;
  for (std::size_t start = 0; start < rows.size(); start += kChunkRows) {
    if (StopRequested()) {
      completed = false;
      break;
    }
    const auto first = rows.begin() + static_cast<std::ptrdiff_t>(start);
    const std::vector<DataRow> chunk(first, first + static_cast<std::ptrdiff_t>(std::min(kChunkRows, rows.size() - start)));
    if (session.options.to == Environment::kProduction) {
      session.app.SendCustomFieldChunkToProduction(credential, chunk, object);
    } else {
      session.app.SendCustomFieldChunkToTest(credential, chunk, object);
    }
  }
  // A stop during the last chunk ends that chunk early too.
  if (StopRequested()) completed = false;
  session.shell.SetListener({});
  counter.Finish();
  return completed;
}

int SendCustomFields(Session& session) {
  auto inputs = GatherInputs(session);
  if (!inputs.ok()) return CannotStart(inputs.error());
  RunOpening opening;
  opening.Kind = std::string(kRunKindCustomFields);
  opening.CredentialKey = inputs->credential.Id;
  opening.Environment = *session.options.to;
  opening.StandardObject = inputs->picked.object.StandardObjectName;
  opening.RowCount = static_cast<int64_t>(inputs->checked.rows.size());
  auto run_id = OpenRunOnRecord(session, opening, PlanRows(inputs->checked.rows, 0, DataSource{}), 0,
                                inputs->checked.left_out);
  if (!run_id.ok()) return CannotStart(run_id.error());
  const bool completed = SendCustomFieldChunks(session, inputs->credential, inputs->picked.object, inputs->checked.rows);
  return CloseAndReport(session, *run_id, !completed, inputs->checked.read, inputs->checked.skipped);
}

}  // namespace qv::run
