// The data-source catalogue: which Plex data sources each "Data Source" credential may use.
#include <mutex>

#include "app/app.h"

namespace qv {
namespace {

// Synchronisations write one at a time. Each one looks before it inserts, so two running side by side
// (the same credential refreshed twice, or two credentials sharing data sources) could both find a data
// source missing and the second insert would break the unique index. The Plex searches still overlap.
std::mutex& CatalogueWriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Status App::SyncMetaForCredential(const Credentails& credential) {
  std::vector<DataSource> found = QV_TRY_VALUE(Helpers.CallPlexMeta(credential), "SyncMetaForCredential: ");

  std::lock_guard lock(CatalogueWriteMutex());
  for (const DataSource& data_source : found) {
    int64_t id =
        QV_TRY_VALUE(Models.DataSource.InsertDataSource(data_source), "SyncMetaForCredential: inserting data source: ");
    std::optional<DataSource> stored =
        QV_TRY_VALUE(Models.DataSource.GetDataSourceByID(id), "SyncMetaForCredential: getting data source by ID: ");
    // The row was just found or written; should it have gone meanwhile, the link still names its identifier.
    const DataSource& linked = stored.has_value() ? *stored : data_source;
    QV_TRY(Models.PCNDataSource.InsertPCNDataSource(linked, credential),
           "SyncMetaForCredential: inserting PCN data source: ");
  }
  return Ok();
}

ErrorOr<std::vector<DataSource>> App::GetDataSourcesForCredential(int64_t credential_key) {
  return Models.PCNDataSource.GetCredentialDataSources(credential_key).Wrapped("GetDataSourcesForCredential: ");
}

ErrorOr<std::vector<DataSource>> App::GetDataSourceList(const Credentails& credential) {
  return Models.PCNDataSource.GetCredentialDataSources(credential.Id).Wrapped("GetDataSourceList: ");
}

ErrorOr<std::optional<DataSource>> App::GetDataSourceMetaData(int64_t credential_key, int64_t data_source_id) {
  Credentails credential =
      QV_TRY_VALUE(Models.Credentails.GetCredentialByID(credential_key), "GetDataSourceMetaData: getting credential: ");
  return Helpers.CallPlexMetaID(credential, data_source_id).Wrapped("GetDataSourceMetaData: calling Plex meta ID: ");
}

}  // namespace qv
