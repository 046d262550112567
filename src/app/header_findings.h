// The header findings of the last workbook read for each data source (or, for custom fields, each standard
// object), kept between the read and the page's question about them: the read answers with rows only, and
// the header is gone once it returns. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "records/row_finding.h"

namespace qv {

template <typename Key>
class HeaderFindings {
 public:
  void Replace(const Key& key, std::vector<RowFinding> findings) {
    std::lock_guard lock(mutex_);
    by_key_[key] = std::move(findings);
  }
  // None when no workbook was read for the key.
  std::vector<RowFinding> Of(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto found = by_key_.find(key);
    return found == by_key_.end() ? std::vector<RowFinding>{} : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::vector<RowFinding>> by_key_;
};

}  // namespace qv
