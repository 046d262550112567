// PCNDataSourceStore: the table PCNDataSources, the links between a credential and the data sources its
// Plex account offers (by the data source's Plex identifier, not its local key). The store keeps each pair
// once by looking before it inserts. Every statement runs under the time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error_or.h"
#include "records/credential.h"
#include "records/datasource.h"

namespace qv {

class Database;

class PCNDataSourceStore {
 public:
  PCNDataSourceStore() = default;
  explicit PCNDataSourceStore(Database* database) : database_(database) {}

  Status CreatePCNDataSourcesTable();

  // The first link of this credential to this Plex identifier, or none.
  ErrorOr<std::optional<PCNDataSource>> GetPCNDataSourceByID(int64_t credential_key, int64_t data_source_id);
  // Links `credential` (its Id) to `data_source` (its DataSourceID) unless a link with a non-zero key
  // exists; returns the link's key.
  ErrorOr<int64_t> InsertPCNDataSource(const DataSource& data_source, const Credentails& credential);
  // Name and Plex identifier of every data source linked to the credential, by name in byte order.
  ErrorOr<std::vector<DataSource>> GetCredentialDataSources(int64_t credential_key);

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
