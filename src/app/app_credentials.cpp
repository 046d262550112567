// The credentials page's methods: each passes its arguments to the credential store and puts its own name
// before a store error.
#include "app/app.h"

namespace qv {

ErrorOr<int64_t> App::CreateCredential(const Credentails& credential) {
  return Models.Credentails.InsertCredential(credential).Wrapped("CreateCredential: ");
}

ErrorOr<std::vector<Credentails>> App::GetCredentials(const std::optional<std::string>& name_pattern,
                                                      const std::optional<std::string>& api_type_pattern) {
  return Models.Credentails.GetCredentials(name_pattern, api_type_pattern).Wrapped("GetCredentials: ");
}

ErrorOr<std::vector<Credentails>> App::GetCredentialsList(const std::string& api_type) {
  return Models.Credentails.GetCredentialsList(api_type).Wrapped("GetCredentialsList: ");
}

Status App::UpdateCredentials(const Credentails& credential) {
  return Models.Credentails.UpdateCredential(credential).Wrapped("UpdateCredentials: ");
}

Status App::DeleteCredential(int64_t credential_key) {
  return Models.Credentails.DeleteCredentialByID(credential_key).Wrapped("DeleteCredential: ");
}

}  // namespace qv
