#include "store/credential_store.h"

#include <filesystem>

#include "store/database.h"
#include "store/schema.h"

namespace qv {
namespace {

// The column order here must stay the order of the Scan calls in GetCredentials and
// GetCredentialByID, which fill fields by position. The closing line break lets a caller append
// its WHERE clause directly.
constexpr const char* kSelectCredentials =
    "SELECT credential_key, name, colo_name, user_name, password, api_key, api_type\n"
    "FROM Credentials\n";

// The six column values of a credential, in statement order, with its password and API key sealed.
ErrorOr<SqlArgs> ColumnArguments(SecretBox* secrets, const Credentails& credential) {
  // Writing without a key store is refused, although reading without one is allowed; otherwise the
  // secrets would reach the table unsealed.
  if (secrets == nullptr) return Error{"protecting secret: no key store was set up"};
  std::string password = QV_TRY_VALUE(secrets->Protect(credential.Password));
  std::string api_key = QV_TRY_VALUE(secrets->Protect(credential.ApiKey));
  SqlArgs columns;
  columns.reserve(7);  // room for the key that an update adds
  // Position decides the parameter: the first value binds to $1 and the sealed password, fourth,
  // to $4. The INSERT and the UPDATE both rely on this order.
  columns.emplace_back(credential.Name);
  columns.emplace_back(credential.ColoName);
  columns.emplace_back(credential.UserName);
  columns.emplace_back(std::move(password));
  columns.emplace_back(std::move(api_key));
  columns.emplace_back(credential.ApiType);
  return columns;
}

// Without a key store, sealed values stay as stored: they read as clear text, like any value that does
// not open. A key store whose key cannot be had fails the read rather than hand out the sealed text.
Status OpenSecrets(SecretBox* secrets, Credentails& credential) {
  if (secrets == nullptr) return {};
  // Both secrets are opened into locals before either field is assigned, so a failure on the
  // second leaves the credential as it was scanned.
  std::string password = QV_TRY_VALUE(secrets->Unprotect(credential.Password));
  std::string api_key = QV_TRY_VALUE(secrets->Unprotect(credential.ApiKey));
  credential.Password = std::move(password);
  credential.ApiKey = std::move(api_key);
  return {};
}

}  // namespace

CredentialStore::CredentialStore(Database* database)
    : database_(database),
      secrets_(SecretBox::ForUser(std::filesystem::path(database->path()).parent_path())),
      cache_(std::make_shared<CredentialCache>(CredentialCache::CounterPathFor(database->path()))) {}

// Told even when the statement failed: a change that may have gone in must not leave entries in use.
void CredentialStore::TellCache() {
  if (cache_) cache_->Changed();
}

Status CredentialStore::CreateCredentialsTable() { return schema::CreateCredentialsTable(*database_); }

ErrorOr<int64_t> CredentialStore::InsertCredential(const Credentails& credential) {
  constexpr const char* kPrefix = "InsertCredential: inserting credential: ";
  SqlArgs columns = QV_TRY_VALUE(ColumnArguments(secrets_.get(), credential), kPrefix);
  auto key = database_->QueryInteger(
      "INSERT INTO Credentials (name, colo_name, user_name, password, api_key, api_type)\n"
      "VALUES ($1, $2, $3, $4, $5, $6)\n"
      "RETURNING credential_key",
      columns);
  TellCache();
  return std::move(key).Wrapped(kPrefix);
}

Status CredentialStore::UpdateCredential(const Credentails& credential) {
  constexpr const char* kPrefix = "UpdateCredential: updating credential: ";
  SqlArgs columns = QV_TRY_VALUE(ColumnArguments(secrets_.get(), credential), kPrefix);
  columns.emplace_back(credential.Id);
  auto updated = database_->Exec("UPDATE Credentials\n"
                                 "SET name = $1, colo_name = $2, user_name = $3, password = $4, api_key = $5, "
                                 "api_type = $6\n"
                                 "WHERE credential_key = $7",
                                 columns);
  TellCache();
  QV_TRY(updated, kPrefix);
  return {};
}

Status CredentialStore::DeleteCredentialByID(int64_t credential_key) {
  auto deleted = database_->Exec("DELETE FROM PCNDataSources WHERE credential_id = $1;\n"
                                 "DELETE FROM Credentials WHERE credential_key = $1;",
                                 {credential_key});
  TellCache();
  QV_TRY(deleted, "DeleteCredentialByID: deleting credential: ");
  return {};
}

ErrorOr<std::vector<Credentails>> CredentialStore::GetCredentials(
    const std::optional<std::string>& name_pattern, const std::optional<std::string>& api_type_pattern) {
  // An absent pattern binds as NULL, which COALESCE turns into '%'. An empty string is not absent:
  // it matches only an empty name or type.
  Rows rows =
      QV_TRY_VALUE(database_->Query(std::string(kSelectCredentials) +
                                        "WHERE name LIKE COALESCE($1, '%') AND api_type LIKE COALESCE($2, '%')\n"
                                        "ORDER BY name, api_type",
                                    {name_pattern, api_type_pattern}),
                   "GetCredentials: querying credentials: ");
  std::vector<Credentails> credentials;
  while (rows.Next()) {
    Credentails credential;
    QV_TRY(rows.Scan(credential.Id, credential.Name, credential.ColoName, credential.UserName, credential.Password,
                     credential.ApiKey, credential.ApiType),
           "GetCredentials: scanning credential: ");
    // One credential whose secrets cannot be opened fails the whole call; no partial list is
    // returned.
    QV_TRY(OpenSecrets(secrets_.get(), credential), "GetCredentials: ");
    credentials.push_back(std::move(credential));
  }
  // Next returns false both at the end and on a failure, so without this check a time-out midway
  // would pass for a shorter list.
  QV_TRY(rows.Err(), "GetCredentials: iterating rows: ");
  return credentials;
}

ErrorOr<std::vector<Credentails>> CredentialStore::GetCredentialsList(const std::string& api_type) {
  // The secret columns are not selected, so this read needs no key store and works even when the
  // key cannot be had.
  Rows rows = QV_TRY_VALUE(database_->Query("SELECT credential_key, name\n"
                                            "FROM Credentials\n"
                                            "WHERE api_type = $1\n"
                                            "ORDER BY name, api_type",
                                            {api_type}),
                           "GetCredentialsList: querying credentials: ");
  std::vector<Credentails> credentials;
  while (rows.Next()) {
    Credentails credential;
    QV_TRY(rows.Scan(credential.Id, credential.Name), "GetCredentialsList: scanning credential: ");
    credentials.push_back(std::move(credential));
  }
  QV_TRY(rows.Err(), "GetCredentialsList: iterating rows: ");
  return credentials;
}

ErrorOr<Credentails> CredentialStore::GetCredentialByID(int64_t credential_key) {
  if (!cache_) return ReadCredentialByID(credential_key);
  if (std::optional<Credentails> cached = cache_->Find(credential_key)) return std::move(*cached);
  const uint64_t generation = cache_->Generation();
  ErrorOr<Credentails> read = ReadCredentialByID(credential_key);
  // A key with no row is not kept: the next read looks again.
  if (read.ok() && read->Id != 0) cache_->Keep(*read, generation);
  return read;
}

ErrorOr<Credentails> CredentialStore::ReadCredentialByID(int64_t credential_key) {
  constexpr const char* kPrefix = "GetCredentialByID: scanning credential: ";
  Rows rows = QV_TRY_VALUE(
      database_->Query(std::string(kSelectCredentials) + "WHERE credential_key = $1", {credential_key}), kPrefix);
  Credentails credential;
  if (!rows.Next()) {
    QV_TRY(rows.Err(), kPrefix);
    return credential;
  }
  QV_TRY(rows.Scan(credential.Id, credential.Name, credential.ColoName, credential.UserName, credential.Password,
                   credential.ApiKey, credential.ApiType),
         kPrefix);
  QV_TRY(OpenSecrets(secrets_.get(), credential), "GetCredentialByID: ");
  return credential;
}

}  // namespace qv
