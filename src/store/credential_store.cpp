#include "store/credential_store.h"

#include <filesystem>

#include "store/database.h"
#include "store/schema.h"

namespace qv {
namespace {

constexpr const char* kSelectCredentials =
    "SELECT credential_key, name, colo_name, user_name, password, api_key, api_type\n"
    "FROM Credentials\n";

// The six column values of a credential, in statement order, with its password and API key sealed.
ErrorOr<SqlArgs> ColumnArguments(SecretBox* secrets, const Credentails& credential) {
  if (secrets == nullptr) return Error{"protecting secret: no key store was set up"};
  auto password = secrets->Protect(credential.Password);
  if (!password.ok()) return password.error();
  auto api_key = secrets->Protect(credential.ApiKey);
  if (!api_key.ok()) return api_key.error();
  SqlArgs columns;
  columns.reserve(7);  // room for the key that an update adds
  columns.emplace_back(credential.Name);
  columns.emplace_back(credential.ColoName);
  columns.emplace_back(credential.UserName);
  columns.emplace_back(std::move(password.value()));
  columns.emplace_back(std::move(api_key.value()));
  columns.emplace_back(credential.ApiType);
  return columns;
}

// Without a key store, sealed values stay as stored: they read as clear text, like any value that does
// not open. A key store whose key cannot be had fails the read rather than hand out the sealed text.
Status OpenSecrets(SecretBox* secrets, Credentails& credential) {
  if (secrets == nullptr) return {};
  auto password = secrets->Unprotect(credential.Password);
  if (!password.ok()) return password.error();
  auto api_key = secrets->Unprotect(credential.ApiKey);
  if (!api_key.ok()) return api_key.error();
  credential.Password = std::move(password.value());
  credential.ApiKey = std::move(api_key.value());
  return {};
}

}  // namespace

CredentialStore::CredentialStore(Database* database)
    : database_(database),
      secrets_(SecretBox::ForUser(std::filesystem::path(database->path()).parent_path())) {}

Status CredentialStore::CreateCredentialsTable() { return schema::CreateCredentialsTable(*database_); }

ErrorOr<int64_t> CredentialStore::InsertCredential(const Credentails& credential) {
  constexpr const char* kPrefix = "InsertCredential: inserting credential: ";
  auto columns = ColumnArguments(secrets_.get(), credential);
  if (!columns.ok()) return columns.error().Wrap(kPrefix);
  auto key = database_->QueryInteger(
      "INSERT INTO Credentials (name, colo_name, user_name, password, api_key, api_type)\n"
      "VALUES ($1, $2, $3, $4, $5, $6)\n"
      "RETURNING credential_key",
      *columns);
  return std::move(key).Wrapped(kPrefix);
}

Status CredentialStore::UpdateCredential(const Credentails& credential) {
  constexpr const char* kPrefix = "UpdateCredential: updating credential: ";
  auto columns = ColumnArguments(secrets_.get(), credential);
  if (!columns.ok()) return columns.error().Wrap(kPrefix);
  columns->emplace_back(credential.Id);
  auto updated = database_->Exec(
      "UPDATE Credentials\n"
      "SET name = $1, colo_name = $2, user_name = $3, password = $4, api_key = $5, api_type = $6\n"
      "WHERE credential_key = $7",
      *columns);
  if (!updated.ok()) return updated.error().Wrap(kPrefix);
  return {};
}

Status CredentialStore::DeleteCredentialByID(int64_t credential_key) {
  auto deleted = database_->Exec(
      "DELETE FROM PCNDataSources WHERE credential_id = $1;\n"
      "DELETE FROM Credentials WHERE credential_key = $1;",
      {credential_key});
  if (!deleted.ok()) return deleted.error().Wrap("DeleteCredentialByID: deleting credential: ");
  return {};
}

ErrorOr<std::vector<Credentails>> CredentialStore::GetCredentials(
    const std::optional<std::string>& name_pattern, const std::optional<std::string>& api_type_pattern) {
  auto rows = database_->Query(std::string(kSelectCredentials) +
                                   "WHERE name LIKE COALESCE($1, '%') AND api_type LIKE COALESCE($2, '%')\n"
                                   "ORDER BY name, api_type",
                               {name_pattern, api_type_pattern});
  if (!rows.ok()) return rows.error().Wrap("GetCredentials: querying credentials: ");
  std::vector<Credentails> credentials;
  while (rows->Next()) {
    Credentails credential;
    QV_TRY(rows->Scan(credential.Id, credential.Name, credential.ColoName, credential.UserName,
                      credential.Password, credential.ApiKey, credential.ApiType),
           "GetCredentials: scanning credential: ");
    QV_TRY(OpenSecrets(secrets_.get(), credential), "GetCredentials: ");
    credentials.push_back(std::move(credential));
  }
  QV_TRY(rows->Err(), "GetCredentials: iterating rows: ");
  return credentials;
}

ErrorOr<std::vector<Credentails>> CredentialStore::GetCredentialsList(const std::string& api_type) {
  auto rows = database_->Query(
      "SELECT credential_key, name\n"
      "FROM Credentials\n"
      "WHERE api_type = $1\n"
      "ORDER BY name, api_type",
      {api_type});
  if (!rows.ok()) return rows.error().Wrap("GetCredentialsList: querying credentials: ");
  std::vector<Credentails> credentials;
  while (rows->Next()) {
    Credentails credential;
    QV_TRY(rows->Scan(credential.Id, credential.Name), "GetCredentialsList: scanning credential: ");
    credentials.push_back(std::move(credential));
  }
  QV_TRY(rows->Err(), "GetCredentialsList: iterating rows: ");
  return credentials;
}

ErrorOr<Credentails> CredentialStore::GetCredentialByID(int64_t credential_key) {
  constexpr const char* kPrefix = "GetCredentialByID: scanning credential: ";
  auto rows = database_->Query(std::string(kSelectCredentials) + "WHERE credential_key = $1", {credential_key});
  if (!rows.ok()) return rows.error().Wrap(kPrefix);
  Credentails credential;
  if (!rows->Next()) {
    QV_TRY(rows->Err(), "GetCredentialByID: scanning credential: ");
    return credential;
  }
  QV_TRY(rows->Scan(credential.Id, credential.Name, credential.ColoName, credential.UserName, credential.Password,
                    credential.ApiKey, credential.ApiType),
         "GetCredentialByID: scanning credential: ");
  QV_TRY(OpenSecrets(secrets_.get(), credential), "GetCredentialByID: ");
  return credential;
}

}  // namespace qv
