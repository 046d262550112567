#pragma once

namespace qv {

class Database;

class CredentialStore {
 public:
  CredentialStore() = default;
  explicit CredentialStore(Database* database) : database_(database) {}

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
