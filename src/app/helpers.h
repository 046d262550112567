// Helpers: the stateless holder of the Plex data-source calls and the request-body builders. Each member
// forwards to the subsystem that owns the operation (plex/, format/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/custom_field_body.h"
#include "format/plex_body.h"
#include "plex/datasource_calls.h"

namespace qv {

// Gives callers holding a Helpers object the data-source calls and body builders that otherwise
// exist as free functions in qv. Nothing is kept between calls, so the credential, the environment
// and the rows arrive as arguments each time. The qv:: in front of each forwarded call is needed:
// without it the name would find the member itself, which would then call itself without end.
struct Helpers {
  // Plex data-source calls (plex/).
  std::string GetMetaURL(int64_t data_source_id, const Credentails& credential) const {
    return qv::GetMetaURL(data_source_id, credential);
  }
  std::string GetDataSourceURL(int64_t data_source_id, Environment environment, const Credentails& credential) const {
    return qv::GetDataSourceURL(data_source_id, environment, credential);
  }
  ErrorOr<std::vector<DataSource>> CallPlexMeta(const Credentails& credential) const {
    return qv::CallPlexMeta(credential);
  }
  // Two layers to check: a failed ErrorOr means the call went wrong, while a successful one can
  // still hold no DataSource.
  ErrorOr<std::optional<DataSource>> CallPlexMetaID(const Credentails& credential, int64_t data_source_id) const {
    return qv::CallPlexMetaID(credential, data_source_id);
  }
  PlexExecuteResult CallPlexDataSource(const Credentails& credential, const std::string& body, int64_t data_source_id,
                                       Environment environment) const {
    return qv::CallPlexDataSource(credential, body, data_source_id, environment);
  }

  // Request bodies (format/).
  std::string FormatPlexJSON(const DataRow& row) const { return qv::FormatPlexJSON(row); }
  std::string FormatSingleCustomFieldJSON(const DataRow& row, const StandardObject& object) const {
    return qv::FormatSingleCustomFieldJSON(row, object);
  }
  std::string FormatSearchCustomField(const DataRow& row, const StandardObject& object) const {
    return qv::FormatSearchCustomField(row, object);
  }
  std::string FormatSearchCustomFieldChunk(const std::vector<DataRow>& rows, const StandardObject& object) const {
    return qv::FormatSearchCustomFieldChunk(rows, object);
  }
};

}  // namespace qv
