/*
 * Searches the service for the current custom-field values of workbook rows, fills the fields a
 * row lacks from what was found, and saves the completed rows one request at a time. A chunk is
 * completed with a single search and then saved row by row, while a single row is searched for
 * only when it lacks a field. Both paths save through SaveRow, which opens the journal record
 * before the request and closes it with the outcome. The running flag in services.objects links a
 * chunk send with the call that stops it. Failures go to the log, and a chunk also tells the page
 * through events.
 */
#include "customfields/custom_field_send.h"

#include <string>

#include "customfields/reconcile.h"
#include "format/custom_field_body.h"
#include "platform/log.h"
#include "records/send_result_json.h"

namespace qv {

namespace {

void LogFailure(std::string_view caller, const Error& error) {
  std::string line(caller);
  line += ": ";
  line += error.text;
  Log(line);
}

void Emit(const CustomFieldServices& services, std::string_view name, const OrderedJson& value) {
  if (services.shell == nullptr) return;
  // With the `replace` handler, bytes that are not valid UTF-8 in a row or an error text become
  // replacement characters; the default handler would throw in the middle of a send.
  services.shell->Emit(name, value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

// The shared pointer keeps this set of definitions alive for as long as the caller works with it.
std::shared_ptr<const FieldDefinitionSet> DefinitionsOf(const CustomFieldServices& services,
                                                        const StandardObject& object) {
  return services.definitions->Current(object.StandardObjectName);
}

// The search of one row, failures passed up.
ErrorOr<std::vector<CustomFieldsGet>> SearchRow(const CustomFieldServices& services, const Credentails& credential,
                                                Environment environment, const DataRow& row,
                                                const StandardObject& object, std::string_view caller) {
  std::string body = FormatSearchCustomField(row, object);
  Credentails stored = StoredCredential(services, credential, caller);
  return services.objects->GetStandardObject(stored, environment, body);
}

// Saves one completed row, on record in `journal` from before the request leaves; the outcome carries
// `reported_row`. Fails, with nothing sent, when the row cannot be put on record. `status`, when given,
// receives the save's answer status (0 when none came).
ErrorOr<Result> SaveRow(const CustomFieldServices& services, const Credentails& stored, Environment environment,
                        const DataRow& completed, const DataRow& reported_row, const StandardObject& object,
                        std::string_view caller, SendScope& journal, int* status = nullptr) {
  std::string body = FormatSingleCustomFieldJSON(completed, object);
  const int64_t row_key = QV_TRY_VALUE(journal.BeginRow(completed, body));
  ErrorOr<std::optional<Json>> saved = services.objects->PostStandardObjects(stored, environment, body, status);
  Result result;
  // The row reported can differ from the row sent: SendRow reports the row as it was given,
  // SendChunk the completed one.
  result.Row = reported_row;
  result.ResultObject = nullptr;
  // A failed request is still a normal return, with Sent false. The error side of the return type
  // is kept for a row that could not be journalled, and callers treat the two differently.
  if (!saved.ok()) {
    LogFailure(caller, saved.error());
    result.Sent = false;
    journal.FinishRow(row_key, false, nullptr, saved.error().text);
    return result;
  }
  result.Sent = true;
  // A save can succeed without a body; ResultObject then stays null while Sent is true.
  if (saved->has_value()) result.ResultObject = std::move(**saved);
  journal.FinishRow(row_key, true, result.ResultObject, "");
  return result;
}

// `stored` names a run the send opens of its own.
SendScope AttachJournal(const CustomFieldServices& services, const Credentails& credential, const Credentails& stored,
                        Environment environment, const StandardObject& object, size_t rows) {
  // Without a journal the caller gets a default scope and uses it through the same calls, so the
  // send code needs no second path.
  if (services.journal == nullptr) return SendScope();
  SendTarget target;
  // The key comes from the caller's credential, not from `stored`, which is empty when its lookup
  // failed.
  target.CredentialKey = credential.Id;
  target.Credential = RunCredentialOf(stored);
  target.Environment = environment;
  target.CustomFields = true;
  target.StandardObject = object.StandardObjectName;
  return services.journal->Attach(target, static_cast<int64_t>(rows));
}

}  // namespace

Credentails StoredCredential(const CustomFieldServices& services, const Credentails& credential,
                             std::string_view caller) {
  ErrorOr<Credentails> stored = services.credentials->GetCredentialByID(credential.Id);
  if (!stored.ok()) {
    LogFailure(caller, stored.error());
    // A failed lookup is logged and answered with an empty credential, so callers have no error to
    // check and carry on with blank values.
    return Credentails{};
  }
  return std::move(stored).value();
}

std::vector<CustomFieldsGet> CurrentValuesOfRow(const CustomFieldServices& services, const Credentails& credential,
                                                Environment environment, const DataRow& row,
                                                const StandardObject& object) {
  constexpr std::string_view kCaller = "GetCurrentCustomFieldValues";
  ErrorOr<std::vector<CustomFieldsGet>> found = SearchRow(services, credential, environment, row, object, kCaller);
  if (!found.ok()) {
    LogFailure(kCaller, found.error());
    // An empty list can mean a failed search as well as no match; only the log tells them apart.
    return {};
  }
  return std::move(found).value();
}

ErrorOr<std::vector<CustomFieldsGet>> CurrentValuesOfRows(const CustomFieldServices& services,
                                                          const Credentails& credential, Environment environment,
                                                          const std::vector<DataRow>& rows,
                                                          const StandardObject& object) {
  constexpr std::string_view kCaller = "GetChunkCurrentCustomFieldValues";
  std::string body = FormatSearchCustomFieldChunk(rows, object);
  Credentails stored = StoredCredential(services, credential, kCaller);
  ErrorOr<std::vector<CustomFieldsGet>> found = services.objects->GetStandardObject(stored, environment, body);
  if (!found.ok()) {
    // The page gets one fixed message whatever the cause, and the log gets the actual error.
    // CompleteRows relies on this and reports nothing itself.
    Emit(services, "ErrorMessage", OrderedJson(std::string(kInvalidKeysMessage)));
    LogFailure(kCaller, found.error());
  }
  return found;
}

std::optional<DataRow> CompleteRow(const CustomFieldServices& services, const Credentails& credential,
                                   Environment environment, const DataRow& row, const StandardObject& object) {
  constexpr std::string_view kCaller = "GetMissingCurrentFieldData";
  auto definitions = DefinitionsOf(services, object);
  std::vector<std::string> missing = MissingFieldNames(*definitions, row);
  // A row that lacks no field is returned as it is, without a request.
  if (missing.empty()) return row;
  ErrorOr<std::vector<CustomFieldsGet>> found = SearchRow(services, credential, environment, row, object, kCaller);
  if (!found.ok()) {
    LogFailure(kCaller, found.error());
    return std::nullopt;
  }
  // Finding no record is not a failure: the missing fields are then mapped from a blank record.
  // When several are found, the first is used. Only a failed search gives nullopt.
  CustomFieldsGet record = found->empty() ? CustomFieldsGet{} : found->front();
  return MappMissingFields(missing, record, row, *definitions);
}

std::vector<DataRow> CompleteRows(const CustomFieldServices& services, const Credentails& credential,
                                  Environment environment, const std::vector<DataRow>& rows,
                                  const StandardObject& object) {
  // One version of the definitions for the whole list, taken before the search.
  auto definitions = DefinitionsOf(services, object);
  ErrorOr<std::vector<CustomFieldsGet>> found = CurrentValuesOfRows(services, credential, environment, rows, object);
  // One failed search empties the whole list, so SendChunk then has no rows to loop over and sends
  // none.
  if (!found.ok()) return {};
  return CompleteRowsFromRecords(rows, *found, object, *definitions);
}

void SendChunk(const CustomFieldServices& services, const Credentails& credential, Environment environment,
               const std::vector<DataRow>& rows, const StandardObject& object) {
  const std::string_view caller =
      environment == Environment::kProduction ? "SendCustomFieldChunkToProduction" : "SendCustomFieldChunkToTest";
  // Raised before the search, so a stop that comes while the search runs is still seen at the
  // first row. Raising it after the search would wipe out that stop.
  services.objects->SetSendRunning(true);
  Credentails stored = StoredCredential(services, credential, caller);
  // Attached with the number of rows asked for, before completion, so a chunk whose search fails
  // has still been attached to the journal.
  SendScope journal = AttachJournal(services, credential, stored, environment, object, rows.size());
  std::vector<DataRow> completed = CompleteRows(services, credential, environment, rows, object);
  for (const DataRow& row : completed) {
    // Checked between rows only, so a request under way is finished and reported. A stop during
    // row 3 of 10 still emits the result of row 3, and rows 4 to 10 are not sent.
    if (!services.objects->SendRunning()) {
      journal.MarkStopped();
      PrintLine("Stopped");
      return;
    }
    PrintLine("Send Row");
    int status = 0;
    ErrorOr<Result> result = SaveRow(services, stored, environment, row, row, object, caller, journal, &status);
    if (!result.ok()) {
      // Nothing more leaves without its record: the page hears why, as of a failed search.
      LogFailure(caller, result.error());
      Emit(services, "ErrorMessage", OrderedJson(result.error().text));
      return;
    }
    Emit(services, "CustomFieldResult", ToJson(*result));
    PrintLine("Emitted Result");
    // The key is the same for each row, so going on would only repeat the refusal. With a 403 on
    // row 2 of 50, the result of row 2 has already been emitted and rows 3 to 50 are not tried.
    // Other failures, such as a 500, let the loop go on.
    if (status == 401 || status == 403) {
      services.objects->SetSendRunning(false);
      journal.MarkStopped();
      std::string cause = std::string(caller) + ": Plex Connect refused the API key (status " + std::to_string(status) + ")";
      Log(cause);
      OrderedJson refused = OrderedJson::object();
      refused["error"] = cause;
      Emit(services, "CustomFieldSendRefused", refused);
      PrintLine("Stopped");
      return;
    }
  }
}

void StopSend(const CustomFieldServices& services) {
  // Only lowers the flag; SendChunk notices it before its next row, and no request is interrupted.
  services.objects->SetSendRunning(false);
  PrintLine("Stopped");
}

Result SendRow(const CustomFieldServices& services, const Credentails& credential, Environment environment,
               const DataRow& row, const StandardObject& object) {
  const std::string_view caller =
      environment == Environment::kProduction ? "SendCustomFieldToProduction" : "SendCustomFieldToTest";
  std::optional<DataRow> completed = CompleteRow(services, credential, environment, row, object);
  // The search failed and CompleteRow has logged why. This returns before a journal scope is
  // attached, so the journal gets no record of the row.
  if (!completed) {
    Result result;
    result.Row = row;
    result.Sent = false;
    result.ResultObject = nullptr;
    return result;
  }
  Credentails stored = StoredCredential(services, credential, caller);
  SendScope journal = AttachJournal(services, credential, stored, environment, object, 1);
  ErrorOr<Result> saved = SaveRow(services, stored, environment, *completed, row, object, caller, journal);
  if (saved.ok()) return std::move(saved).value();
  // This method returns no error: the row comes back not sent, with the reason.
  LogFailure(caller, saved.error());
  Result result;
  result.Row = row;
  result.Sent = false;
  // The reason travels under msg_error because the row could not be put on record; a request that
  // failed comes back from SaveRow with a null ResultObject instead.
  result.ResultObject = Json::object({{"msg_error", saved.error().text}});
  return result;
}

}  // namespace qv
