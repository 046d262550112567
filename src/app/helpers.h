// Helpers: the stateless holder of the Plex data-source calls and the request-body builders. Each member
// forwards to the subsystem that owns the operation (plex/, format/).
#pragma once

#include <string>
#include <vector>

#include "format/custom_field_body.h"
#include "format/plex_body.h"

namespace qv {

struct Helpers {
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
