// CredentialCache: the credentials read from the database lately, opened, so that a send does not query the
// table and open the sealed secrets again for every row.
//
// When a cached credential is stale: every process of the program that changes the table (insert, update,
// delete, through CredentialStore) counts the change in a small shared counter file beside the database,
// after its statement ran; an entry is used only while that counter still holds the value it had before the
// entry was read from the database. So a credential edited or deleted in the window is used fresh from the
// next row on in every process that sends with it, this one included. A change that bypasses the program
// (the table edited by hand, a process killed between its commit and its count) is seen once the entry is
// kMaxAge old: no entry is used longer than that.
//
// When the counter file cannot be opened or mapped (a read-only folder, a file that is not this user's),
// nothing is cached and every read goes to the database.
//
// Entries hold clear passwords and API keys in memory only; they are wiped when dropped.
// Threads: any; one lock covers the entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "records/credential.h"

namespace qv {

class CredentialCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kMaxAge{1000};

  // The counter file of the database at `database_path`.
  static std::string CounterPathFor(const std::string& database_path);

  // Maps the counter file at `counter_path`, making it (mode 0600) when missing.
  explicit CredentialCache(const std::string& counter_path, Clock clock = {});
  ~CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // Whether entries are kept at all (the counter file is mapped).
  bool enabled() const { return counter_ != nullptr; }

  // Taken before the database is read for an entry: the count of changes at that moment.
  uint64_t Generation() const;
  // The credential with `key`, when an entry for it is fresh.
  std::optional<Credentails> Find(int64_t key);
  // Keeps `credential` (read after Generation() gave `generation`) for its key.
  void Keep(const Credentails& credential, uint64_t generation);
  // This process changed the table (or tried to): every process drops its entries.
  void Changed();

 private:
  struct Entry {
    Credentails credential;
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point read_at;
  };
  static void Wipe(Entry& entry);

  uint64_t* counter_ = nullptr;  // in the shared mapping of the counter file
  Clock clock_;
  std::mutex mutex_;
  std::map<int64_t, Entry> entries_;
};

}  // namespace qv
