// Sending one spreadsheet row to the Plex test or production environment.
#include <string>

#include "app/app.h"
#include "platform/log.h"
#include "plex/http_client.h"

namespace qv {

namespace {

struct SendSide {
  Environment environment;
  const char* method;  // "SendTransactionToTest"
  const char* name;    // "test", as in "sending to test"
};

// `stored` is the caller's credential as the store holds it (an error when it cannot be read): a run the send
// opens of its own is named after it.
SendScope JournalOf(App& app, const Credentails& credential, const ErrorOr<Credentails>& stored,
                    const DataSource& data_source, Environment environment) {
  if (app.RunJournal == nullptr) return SendScope();
  SendTarget target;
  target.CredentialKey = credential.Id;
  if (stored.ok()) target.Credential = RunCredentialOf(*stored);
  target.Environment = environment;
  target.DataSourceID = data_source.DataSourceID;
  target.DataSourceName = data_source.DataSourceName;
  return app.RunJournal->Attach(target, 1);
}

// Plex refusing this row for load (a 429, or a 503 with Retry-After) goes to the page as "PlexThrottled": a page
// sending rows side by side narrows its lanes on it. Several rows may be refused at once; the page decides.
ScopedThrottleListener TellPageOfRefusals(App& app) {
  return ScopedThrottleListener([&app](int status, std::chrono::milliseconds wait) {
    if (app.ctx == nullptr) return;
    app.ctx->Emit("PlexThrottled", "{\"status\":" + std::to_string(status) +
                                       ",\"retry_after_ms\":" + std::to_string(wait.count()) + "}");
  });
}

// A failed send is a Result with Sent false; an unreadable credential gives null. The one error: the row
// could not be put on record, so it was not sent (JournalUnwritable's text).
ErrorOr<std::optional<Result>> SendTransaction(App& app, const DataRow& row, const Credentails& credential,
                                               const DataSource& data_source, const SendSide& side) {
  Result result;
  result.Row = row;
  std::string body = app.Helpers.FormatPlexJSON(row);

  // Only the key of the caller's credential counts: the stored record is read again (from the store's cache
  // while no process has changed a credential since). A key with no row gives an empty credential, which
  // Plex refuses like any wrong login.
  ErrorOr<Credentails> stored = app.Models.Credentails.GetCredentialByID(credential.Id);

  // On record, "sending", before anything can leave; the answer completes the record below.
  SendScope journal = JournalOf(app, credential, stored, data_source, side.environment);
  const int64_t row_key = QV_TRY_VALUE(journal.BeginRow(row, body));
  if (!stored.ok()) {
    Log(std::string(side.method) + ": getting credential: " + stored.error().text);
    journal.FinishRowNotSent(row_key, "getting credential: " + stored.error().text);
    return std::optional<Result>();
  }

  ScopedThrottleListener refusals = TellPageOfRefusals(app);
  PlexExecuteResult sent = app.Helpers.CallPlexDataSource(*stored, body, data_source.DataSourceID, side.environment);
  if (!sent.error) {
    result.Sent = true;
    result.ResultObject = sent.answer ? std::move(*sent.answer) : Json::object();
    journal.FinishRow(row_key, true, result.ResultObject, "");
    return std::optional<Result>(std::move(result));
  }
  Log(std::string(side.method) + ": sending to " + side.name + ": " + sent.error->text);
  if (sent.answer) {
    result.ResultObject = std::move(*sent.answer);
  } else {
    result.ResultObject = Json::object({{"msg_error", sent.error->text}});
  }
  if (sent.may_have_run) {
    journal.FinishRowOutcomeUnknown(row_key, result.ResultObject, sent.error->text);
  } else {
    journal.FinishRow(row_key, false, result.ResultObject, sent.error->text);
  }
  return std::optional<Result>(std::move(result));
}

}  // namespace

ErrorOr<std::optional<Result>> App::SendTransactionToTest(const DataRow& row, const Credentails& credential,
                                                 const DataSource& data_source) {
  return SendTransaction(*this, row, credential, data_source, {Environment::kTest, "SendTransactionToTest", "test"});
}

ErrorOr<std::optional<Result>> App::SendTransactionToProduction(const DataRow& row, const Credentails& credential,
                                                       const DataSource& data_source) {
  return SendTransaction(*this, row, credential, data_source,
                         {Environment::kProduction, "SendTransactionToProduction", "production"});
}

}  // namespace qv
