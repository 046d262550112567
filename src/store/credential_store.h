// CredentialStore: the table Credentials, one row per stored Plex connection.
//
// Password and ApiKey are sealed by a SecretBox just before they are bound and opened right after they
// are read, so the table never holds them in the clear. Every statement runs under the statement
// time-out. Copies share one SecretBox and, when given one, one CredentialCache: GetCredentialByID then
// answers from it while its entry is fresh, and every change made here tells it (credential_cache.h says
// when an entry is fresh).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_or.h"
#include "platform/secret_box.h"
#include "records/credential.h"
#include "store/credential_cache.h"

namespace qv {

class Database;

class CredentialStore {
 public:
  CredentialStore() = default;
  // Secrets sealed with the per-user key, whose key file (when there is no keyring) sits beside the
  // database file, in the configuration folder; credentials cached with the database's counter file.
  explicit CredentialStore(Database* database);
  // No cache unless one is given.
  CredentialStore(Database* database, std::shared_ptr<SecretBox> secrets,
                  std::shared_ptr<CredentialCache> cache = nullptr)
      : database_(database), secrets_(std::move(secrets)), cache_(std::move(cache)) {}

  Status CreateCredentialsTable();

  // Stores the six text fields (Id is ignored) and returns the new key.
  ErrorOr<int64_t> InsertCredential(const Credentails& credential);
  // Overwrites all six text fields of the row `credential.Id`; no such row is no error.
  Status UpdateCredential(const Credentails& credential);
  // Removes the credential's catalogue links, then the credential; DataSource rows stay.
  Status DeleteCredentialByID(int64_t credential_key);
  // Every credential whose name and type match the LIKE patterns (absent matches all), by name, type.
  ErrorOr<std::vector<Credentails>> GetCredentials(const std::optional<std::string>& name_pattern,
                                                   const std::optional<std::string>& api_type_pattern);
  // Key and name of every credential of exactly this type, by name; other fields empty.
  ErrorOr<std::vector<Credentails>> GetCredentialsList(const std::string& api_type);
  // The whole credential; an empty one (key 0) when no row has the key.
  ErrorOr<Credentails> GetCredentialByID(int64_t credential_key);

 private:
  ErrorOr<Credentails> ReadCredentialByID(int64_t credential_key);
  void TellCache();

  Database* database_ = nullptr;
  std::shared_ptr<SecretBox> secrets_;
  std::shared_ptr<CredentialCache> cache_;
};

}  // namespace qv
