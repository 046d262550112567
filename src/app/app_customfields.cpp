// The custom-field methods of App: thin wrappers over the custom-field operations, which log their
// failures and never return an error to the front-end.
#include <string>

#include "app/app.h"
#include "customfields/custom_field_send.h"
#include "platform/log.h"
#include "plex/connect_calls.h"

namespace qv {

namespace {

// The bundle borrows pointers into this App, so the App must outlive its use. It is built anew for
// each call and so picks up ctx as startup left it; RunJournal may be null.
CustomFieldServices ServicesOf(App& app) {
  return CustomFieldServices{&app.Models.Credentails, &app.Models.FieldDefintions, &app.Models.StandardObject,
                             app.ctx, app.RunJournal};
}

// Wraps a bare key in the record type that StoredCredential takes. Fields other than Id keep their
// defaults, so the result serves for the lookup and not for a request to Plex.
Credentails CredentialWithId(int64_t credential_key) {
  Credentails credential;
  credential.Id = credential_key;
  return credential;
}

}  // namespace

std::optional<std::vector<StandardObject>> App::GetStandardObjects(int64_t credential_key, Environment environment) {
  Credentails stored = StoredCredential(ServicesOf(*this), CredentialWithId(credential_key), "GetStandardObjects");
  ErrorOr<std::vector<StandardObject>> objects = Models.StandardObject.FetchStandardObjects(stored, environment);
  if (!objects.ok()) {
    Log("GetStandardObjects: " + objects.error().text);
    // The answer stays null, as callers expect; the page that asked learns why beside it, since a refused
    // key would otherwise look like a credential without objects.
    if (ctx != nullptr) {
      OrderedJson cause = OrderedJson::object();
      cause["credential_id"] = credential_key;
      cause["error"] = "GetStandardObjects: " + objects.error().text;
      ctx->Emit("StandardObjectsError", cause.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    return std::nullopt;
  }
  return std::move(objects).value();
}

std::optional<std::vector<FieldDefintion>> App::GetFieldDefinitions(int64_t credential_key,
                                                                    const std::string& standard_object_name,
                                                                    Environment environment) {
  Credentails stored = StoredCredential(ServicesOf(*this), CredentialWithId(credential_key), "GetFieldDefinitions");
  ErrorOr<std::vector<FieldDefintion>> definitions =
      Models.FieldDefintions.FetchFieldDefinitions(stored, standard_object_name, environment);
  if (!definitions.ok()) {
    Log("GetFieldDefinitions: " + definitions.error().text);
    Models.FieldDefintions.ReplaceCurrent(standard_object_name, {});
    // As for the standard objects: the answer stays null, and the page learns why beside it (a refused key
    // is not worth asking again).
    if (ctx != nullptr) {
      OrderedJson cause = OrderedJson::object();
      cause["credential_id"] = credential_key;
      cause["standard_object_name"] = standard_object_name;
      cause["error"] = "GetFieldDefinitions: " + definitions.error().text;
      cause["refused"] = IsRefusedKey(definitions.error());
      ctx->Emit("FieldDefinitionsError", cause.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    return std::nullopt;
  }
  Models.FieldDefintions.ReplaceCurrent(standard_object_name, *definitions);
  return std::move(definitions).value();
}

std::vector<CustomFieldsGet> App::GetCurrentCustomFieldValues(const Credentails& credential, Environment environment,
                                                              const DataRow& row, const StandardObject& object) {
  return CurrentValuesOfRow(ServicesOf(*this), credential, environment, row, object);
}

std::vector<CustomFieldsGet> App::GetChunkCurrentCustomFieldValues(const Credentails& credential,
                                                                   Environment environment,
                                                                   const std::vector<DataRow>& rows,
                                                                   const StandardObject& object) {
  ErrorOr<std::vector<CustomFieldsGet>> found =
      CurrentValuesOfRows(ServicesOf(*this), credential, environment, rows, object);
  // An error becomes an empty list, so the caller cannot tell a failed read from one that found no
  // values.
  if (!found.ok()) return {};
  return std::move(found).value();
}

std::optional<DataRow> App::GetMissingCurrentFieldData(const Credentails& credential, Environment environment,
                                                       const DataRow& row, const StandardObject& object) {
  return CompleteRow(ServicesOf(*this), credential, environment, row, object);
}

std::vector<DataRow> App::GetMissingChunkCurrentFieldData(const Credentails& credential, Environment environment,
                                                          const std::vector<DataRow>& rows,
                                                          const StandardObject& object) {
  return CompleteRows(ServicesOf(*this), credential, environment, rows, object);
}

// The method called fixes the environment; it is not an argument, so the constant passed to
// SendRow must agree with the method's name.
Result App::SendCustomFieldToTest(const Credentails& credential, const DataRow& row, const StandardObject& object) {
  return SendRow(ServicesOf(*this), credential, Environment::kTest, row, object);
}

Result App::SendCustomFieldToProduction(const Credentails& credential, const DataRow& row,
                                        const StandardObject& object) {
  return SendRow(ServicesOf(*this), credential, Environment::kProduction, row, object);
}

// Nothing is returned, so the caller cannot learn a row's outcome from this call.
void App::SendCustomFieldChunkToTest(const Credentails& credential, const std::vector<DataRow>& rows,
                                     const StandardObject& object) {
  SendChunk(ServicesOf(*this), credential, Environment::kTest, rows, object);
}

void App::SendCustomFieldChunkToProduction(const Credentails& credential, const std::vector<DataRow>& rows,
                                           const StandardObject& object) {
  SendChunk(ServicesOf(*this), credential, Environment::kProduction, rows, object);
}

// This call builds its own bundle, separate from the one a running send holds, so a stop request
// has to travel through state that both calls can reach.
void App::StopCustomFieldSend() { StopSend(ServicesOf(*this)); }

}  // namespace qv
