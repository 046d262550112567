// DataSourceStore: the table DataSource, the local catalogue of Plex data sources shared by all
// credentials. The store keeps one row per Plex identifier by looking before it inserts (the database's
// unique index is over the pair of identifier and name). Every statement runs under the time-out.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/error_or.h"
#include "records/datasource.h"

namespace qv {

class Database;

class DataSourceStore {
 public:
  DataSourceStore() = default;
  explicit DataSourceStore(Database* database) : database_(database) {}

  // Makes the table and its unique index when missing.
  Status CreateDataSourcesTable();

  // The first stored row with this Plex identifier (stored key, name, description, identifier), or none.
  ErrorOr<std::optional<DataSource>> GetDataSourceByID(int64_t data_source_id);
  // Returns the Plex identifier of the stored data source, inserting it only when no row with that
  // identifier exists (identifier 0 included).
  ErrorOr<int64_t> InsertDataSource(const DataSource& data_source);

 private:
  Database* database_ = nullptr;
};

}  // namespace qv
