/*
 * Looks up and inserts rows of the DataSource table by data_source_id. An insert runs the lookup
 * first and writes only when that finds nothing, so repeating it adds no row. The Database pointer
 * must be set before a call, since a default-constructed store holds null and the methods
 * dereference it.
 */
#include "store/datasource_store.h"

#include "store/database.h"
#include "store/schema.h"

namespace qv {

Status DataSourceStore::CreateDataSourcesTable() { return schema::CreateDataSourcesTable(*database_); }

ErrorOr<std::optional<DataSource>> DataSourceStore::GetDataSourceByID(int64_t data_source_id) {
  auto rows = QV_TRY_VALUE(database_->Query("SELECT data_source_stored_id, name, description, data_source_id\n"
                                            "FROM DataSource\n"
                                            "WHERE data_source_id = $1",
                                            {data_source_id}),
                           "GetDataSourceByID: scanning data source: ");
  // False means either no row or a failure, so Err() is asked first; otherwise a time-out would
  // pass for absence and InsertDataSource would go on to insert.
  if (!rows.Next()) {
    QV_TRY(rows.Err(), "GetDataSourceByID: scanning data source: ");
    return std::optional<DataSource>();
  }
  DataSource found;
  // Targets are filled by position and must follow the order of the select list.
  QV_TRY(rows.Scan(found.DataSourceStoredID, found.DataSourceName, found.DataSourceDescription, found.DataSourceID),
         "GetDataSourceByID: scanning data source: ");
  return std::optional<DataSource>(std::move(found));
}

ErrorOr<int64_t> DataSourceStore::InsertDataSource(const DataSource& data_source) {
  auto existing = QV_TRY_VALUE(GetDataSourceByID(data_source.DataSourceID),
                               "InsertDataSource: checking for existing data source: ");
  // A stored row counts as present whatever its identifier, 0 included: inserting it again would only
  // break the unique index and stop a repeated synchronisation half-way.
  if (existing) return existing->DataSourceID;

  auto id = database_->QueryInteger(
      "INSERT INTO DataSource (name, description, data_source_id)\n"
      "VALUES ($1, $2, $3)\n"
      "RETURNING data_source_id",
      {data_source.DataSourceName, data_source.DataSourceDescription, data_source.DataSourceID});
  return std::move(id).Wrapped("InsertDataSource: inserting data source: ");
}

}  // namespace qv
