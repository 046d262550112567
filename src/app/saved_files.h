// SavedFiles: the files this program wrote for the user since it started, so that "Open folder" opens only
// the folder of one of them and never a path the page made up.
//
// Thread-safe: saves note their paths from worker threads while another call asks.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/error_or.h"

namespace qv {

class SavedFiles {
 public:
  // Notes a path a save has just written; "" (nothing written) is ignored.
  void Note(const std::string& path);
  // What a save answers: its error, or `path`, noted when the save wrote it.
  ErrorOr<std::string> Noted(const Status& saved, std::string path);
  // True when `path` is, byte for byte, one that Note was given.
  bool Contains(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace qv
