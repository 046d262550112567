/*
 * Holds credentials in memory and drops them once a count, shared between processes through a
 * mapped file, has moved. Find returns an entry only while the count stored with it is still
 * current and its age is below kMaxAge. Changed raises the count, which outdates entries in other
 * processes mapping the same file. The mutex guards the entries; the count is atomic. Without a
 * mapping, nothing is kept and Find always misses.
 */
#include "store/credential_cache.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace qv {
namespace {

// A lock-based atomic would keep its lock in one process's memory and exclude no other process.
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the counter is shared between processes");

// The counter file opened and mapped, or null. Only a regular file of this user's is trusted: another user's
// file could hold the count still and keep stale entries in use.
uint64_t* MapCounter(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* mapped = MAP_FAILED;
  // Growing a shorter file zero-fills it; a process that counted already made it long enough.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ::ftruncate(fd, sizeof(uint64_t)) == 0)) {
    mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  return mapped == MAP_FAILED ? nullptr : static_cast<uint64_t*>(mapped);
}

// clear() alone would leave the characters in the buffer; explicit_bzero is not optimised away.
void WipeText(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string CredentialCache::CounterPathFor(const std::string& database_path) {
  return database_path + "-credential-changes";
}

CredentialCache::CredentialCache(const std::string& counter_path, Clock clock)
    : counter_(MapCounter(counter_path)), clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

CredentialCache::~CredentialCache() {
  for (auto& [key, entry] : entries_) Wipe(entry);
  if (counter_ != nullptr) ::munmap(counter_, sizeof(uint64_t));
}

uint64_t CredentialCache::Generation() const {
  // A new file also counts from 0, so Find and Keep test the pointer themselves.
  if (counter_ == nullptr) return 0;
  return std::atomic_ref<uint64_t>(*counter_).load(std::memory_order_acquire);
}

std::optional<Credentails> CredentialCache::Find(int64_t key) {
  if (counter_ == nullptr) return std::nullopt;
  const uint64_t now_generation = Generation();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  Entry& entry = found->second;
  if (entry.generation != now_generation || clock_() - entry.read_at >= kMaxAge) {
    Wipe(entry);
    entries_.erase(found);
    return std::nullopt;
  }
  return entry.credential;
}

// Take `generation` before reading the credential: if it was 7 and a change makes it 8 meanwhile,
// the entry is kept under 7 and the next Find drops it.
void CredentialCache::Keep(const Credentails& credential, uint64_t generation) {
  if (counter_ == nullptr) return;
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[credential.Id];
  // An entry already under this id is wiped first, since assignment may free its old buffers
  // unwiped.
  Wipe(entry);
  entry.credential = credential;
  entry.generation = generation;
  entry.read_at = clock_();
}

void CredentialCache::Changed() {
  if (counter_ == nullptr) return;
  std::atomic_ref<uint64_t>(*counter_).fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard lock(mutex_);
  for (auto& [key, entry] : entries_) Wipe(entry);
  entries_.clear();
}

void CredentialCache::Wipe(Entry& entry) {
  WipeText(entry.credential.Password);
  WipeText(entry.credential.ApiKey);
}

}  // namespace qv
