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
  ErrorOr<std::vector<DataSource>> found = Helpers.CallPlexMeta(credential);
  if (!found.ok()) return found.error().Wrap("SyncMetaForCredential: ");

  std::lock_guard lock(CatalogueWriteMutex());
  for (const DataSource& data_source : *found) {
    ErrorOr<int64_t> id = Models.DataSource.InsertDataSource(data_source);
    if (!id.ok()) return id.error().Wrap("SyncMetaForCredential: inserting data source: ");
    ErrorOr<std::optional<DataSource>> stored = Models.DataSource.GetDataSourceByID(*id);
    if (!stored.ok()) return stored.error().Wrap("SyncMetaForCredential: getting data source by ID: ");
    // The row was just found or written; should it have gone meanwhile, the link still names its identifier.
    const DataSource& linked = stored->has_value() ? **stored : data_source;
    ErrorOr<int64_t> link = Models.PCNDataSource.InsertPCNDataSource(linked, credential);
    if (!link.ok()) return link.error().Wrap("SyncMetaForCredential: inserting PCN data source: ");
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
  ErrorOr<Credentails> credential = Models.Credentails.GetCredentialByID(credential_key);
  if (!credential.ok()) return credential.error().Wrap("GetDataSourceMetaData: getting credential: ");
  return Helpers.CallPlexMetaID(*credential, data_source_id).Wrapped("GetDataSourceMetaData: calling Plex meta ID: ");
}

}  // namespace qv
