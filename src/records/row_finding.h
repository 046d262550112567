// One thing the pre-send check found in a loaded row: which row and field, how bad, and a sentence for the
// user. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// "error": Plex will refuse the row, or its request body is not valid JSON.
// "warning": the row will be sent, but probably not as the user meant.
inline constexpr const char* kFindingError = "error";
inline constexpr const char* kFindingWarning = "warning";

struct RowFinding {
  int64_t RowID = 0;      // the row's row_id
  std::string Field;      // the input's name; empty when the finding is about the whole row
  std::string Severity;   // kFindingError or kFindingWarning
  std::string Message;    // a plain sentence, without the row number or the field name
};

}  // namespace qv
