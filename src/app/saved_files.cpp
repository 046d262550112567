/*
 * Keeps the set of written paths under one lock; Noted adds a path only after a successful save,
 * and Contains compares exact text.
 */
#include "app/saved_files.h"

namespace qv {

void SavedFiles::Note(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard lock(mutex_);
  paths_.insert(path);
}

ErrorOr<std::string> SavedFiles::Noted(const Status& saved, std::string path) {
  if (!saved.ok()) return saved.error();
  Note(path);
  return path;
}

bool SavedFiles::Contains(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return paths_.contains(path);
}

}  // namespace qv
