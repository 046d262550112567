/*
 * Keeps the links between credentials and data sources in PCNDataSources and reads a credential's
 * data sources back through them. Inserting a link first looks up the pair and reuses its key. The
 * listing joins the links to DataSource, so both tables must exist and hold matching rows before
 * it returns anything.
 */
#include "store/pcn_datasource_store.h"

#include "store/database.h"
#include "store/schema.h"

namespace qv {

Status PCNDataSourceStore::CreatePCNDataSourcesTable() { return schema::CreatePCNDataSourcesTable(*database_); }

ErrorOr<std::optional<PCNDataSource>> PCNDataSourceStore::GetPCNDataSourceByID(int64_t credential_key,
                                                                               int64_t data_source_id) {
  auto rows = QV_TRY_VALUE(database_->Query("SELECT pcn_data_source_id, credential_id, datasource_id\n"
                                            "FROM PCNDataSources\n"
                                            "WHERE credential_id = $1 AND datasource_id = $2",
                                            {credential_key, data_source_id}),
                           "GetPCNDataSourceByID: scanning PCNDataSource: ");
  // A failed step also ends here; Err() keeps it from being taken for a missing link, which would
  // lead to an insert.
  if (!rows.Next()) {
    QV_TRY(rows.Err(), "GetPCNDataSourceByID: scanning PCNDataSource: ");
    return std::optional<PCNDataSource>();
  }
  PCNDataSource link;
  QV_TRY(rows.Scan(link.PCNDataSourceID, link.CredentialID, link.DataSourceID),
         "GetPCNDataSourceByID: scanning PCNDataSource: ");
  return std::optional<PCNDataSource>(link);
}

ErrorOr<int64_t> PCNDataSourceStore::InsertPCNDataSource(const DataSource& data_source,
                                                         const Credentails& credential) {
  auto existing = QV_TRY_VALUE(GetPCNDataSourceByID(credential.Id, data_source.DataSourceID),
                               "InsertPCNDataSource: checking for existing PCNDataSource: ");
  // A link whose key is 0 is treated as absent and the insert runs; a link with key 12 returns 12
  // without writing.
  if (existing && existing->PCNDataSourceID != 0) return existing->PCNDataSourceID;

  auto key = database_->QueryInteger(
      "INSERT INTO PCNDataSources (credential_id, datasource_id)\n"
      "VALUES ($1, $2)\n"
      "RETURNING pcn_data_source_id",
      {credential.Id, data_source.DataSourceID});
  return std::move(key).Wrapped("InsertPCNDataSource: inserting PCNDataSource: ");
}

ErrorOr<std::vector<DataSource>> PCNDataSourceStore::GetCredentialDataSources(int64_t credential_key) {
  // The inner join leaves out a link whose identifier has no DataSource row, and gives two entries
  // when two rows share that identifier under different names.
  auto rows = QV_TRY_VALUE(
      database_->Query("SELECT ds.name, ds.data_source_id\n"
                       "FROM DataSource ds\n"
                       "JOIN PCNDataSources ps ON ps.datasource_id = ds.data_source_id AND ps.credential_id = $1\n"
                       "ORDER BY name",
                       {credential_key}),
      "GetCredentialDataSources: querying data sources: ");
  std::vector<DataSource> data_sources;
  while (rows.Next()) {
    // Only the name and DataSourceID are read; the other fields stay as a new DataSource has them.
    DataSource data_source;
    QV_TRY(rows.Scan(data_source.DataSourceName, data_source.DataSourceID),
           "GetCredentialDataSources: scanning data source: ");
    data_sources.push_back(std::move(data_source));
  }
  // A failure part-way through also ends the loop, so the rows gathered so far are dropped and the
  // error returned instead of a short list.
  QV_TRY(rows.Err(), "GetCredentialDataSources: iterating rows: ");
  return data_sources;
}

}  // namespace qv
