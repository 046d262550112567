// The header findings of the last upload workbook read for each data source, kept between the read and the
// page's question about them: the read answers with rows only, and the header is gone once it returns.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "records/row_finding.h"

namespace qv {

class HeaderFindings {
 public:
  void Replace(int64_t data_source_id, std::vector<RowFinding> findings) {
    std::lock_guard lock(mutex_);
    by_data_source_[data_source_id] = std::move(findings);
  }
  // None when no workbook was read for the data source.
  std::vector<RowFinding> Of(int64_t data_source_id) const {
    std::lock_guard lock(mutex_);
    auto found = by_data_source_.find(data_source_id);
    return found == by_data_source_.end() ? std::vector<RowFinding>{} : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, std::vector<RowFinding>> by_data_source_;
};

}  // namespace qv
