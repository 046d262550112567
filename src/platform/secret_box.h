// SecretBox: protection of passwords and API keys at rest.
//
// A value is sealed with libsodium's XChaCha20-Poly1305 secretbox under a 32-byte per-user key and stored
// as "qv1:" followed by Base64 of the nonce and the ciphertext. Reading is forgiving: a stored value
// without the prefix, or one that does not open with any known key, is taken as clear text (values stored
// by older versions, or typed into the database by hand). An empty value stays empty both ways.
// Two things are never done, since each would lose the real secret for good: a sealed value is not read
// as clear text when the key could not be had at all (that is an error), and a sealed value that does not
// open is not sealed a second time.
//
// The key comes from a KeySource. The per-user source keeps it in the Secret Service (the desktop keyring,
// through libsecret) when a session bus answers within a few seconds, and otherwise in the file "key" of
// the configuration folder, created with mode 0600; a key file that other users can read is refused.
// Once the keyring holds the key, the file "key-in-keyring" in the configuration folder says so, and from
// then on a keyring that does not answer is an error: a second key would not open what the first sealed.
//
// Nothing here logs or prints a secret or a key; error texts never contain one.
// Threads: a SecretBox may be used from any number of threads; the key is loaded once, on first use.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"

namespace qv {

using SecretKey = std::array<unsigned char, 32>;

// Where the per-user key lives. LoadKeys() returns at least one key (making one when none exists yet):
// the first seals new values, every one of them may open stored values.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual ErrorOr<std::vector<SecretKey>> LoadKeys() = 0;
};

// A key given by the caller; for tests and tools.
class FixedKeySource : public KeySource {
 public:
  explicit FixedKeySource(std::vector<SecretKey> keys) : keys_(std::move(keys)) {}
  ErrorOr<std::vector<SecretKey>> LoadKeys() override { return keys_; }

 private:
  std::vector<SecretKey> keys_;
};

// The file "key" (32 raw bytes) in `folder`: read when present and private to its owner, otherwise made
// with O_EXCL|O_NOFOLLOW and mode 0600. Refuses a key file that is a link, not a regular file, owned by
// another user, readable or writable by others, or not 32 bytes long.
class KeyFileSource : public KeySource {
 public:
  explicit KeyFileSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ErrorOr<std::vector<SecretKey>> LoadKeys() override;

  // The key in the file, none when there is no file, or why the file is refused.
  ErrorOr<std::optional<SecretKey>> Read() const;
  // Writes `key` as a new key file; fails if one already exists.
  Status Create(const SecretKey& key) const;
  std::filesystem::path path() const { return folder_ / "key"; }

 private:
  std::filesystem::path folder_;
};

// The desktop keyring through libsecret. Every call is bounded: it runs on a worker thread and is given up
// (and cancelled) after `timeout`, since a keyring may block for ever when locked or half started.
class SecretServiceStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // Whether a session bus is configured at all (DBUS_SESSION_BUS_ADDRESS, or the per-user bus socket);
  // without one, libsecret is never called, as it could try to start a bus of its own.
  static bool SessionBusConfigured();

  enum class Answer { kFound, kMissing, kLocked, kUnavailable };
  // Looks the key up; kLocked when the keyring holds it locked (libsecret would report a locked item as
  // none); kUnavailable when the keyring did not answer in time, failed, or holds something that is no key.
  Answer Lookup(SecretKey& key) const;
  bool Store(const SecretKey& key) const;

 private:
  std::chrono::milliseconds timeout_;
};

// The per-user key: the keyring's when it has one; else the key file's when there is one; else a new key,
// put in the keyring when it answers and in a new key file otherwise. Both keys, when both exist, can
// open stored values, so values sealed by older versions while the keyring was away stay readable.
// When the marker file says the key lives in the keyring and the keyring does not answer (or there is no
// session bus), loading fails with kKeyringAwayText and no key is made.
class UserKeySource : public KeySource {
 public:
  static constexpr std::chrono::milliseconds kKeyringTimeout{4000};
  static constexpr std::string_view kMarkerName = "key-in-keyring";
  static constexpr std::string_view kKeyringAwayText =
      "the desktop keyring that holds the key of the stored passwords and API keys did not answer; "
      "unlock the keyring (or sign in to the desktop session) and try again";
  explicit UserKeySource(std::filesystem::path config_folder, std::chrono::milliseconds keyring_timeout = kKeyringTimeout)
      : folder_(config_folder), key_file_(std::move(config_folder)), keyring_(keyring_timeout) {}
  ErrorOr<std::vector<SecretKey>> LoadKeys() override;

 private:
  std::filesystem::path marker() const { return folder_ / std::filesystem::path(kMarkerName); }
  Status WriteMarker() const;

  std::filesystem::path folder_;
  KeyFileSource key_file_;
  SecretServiceStore keyring_;
};

class SecretBox {
 public:
  static constexpr std::string_view kPrefix = "qv1:";

  explicit SecretBox(std::unique_ptr<KeySource> source);
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  // The per-user box whose key file (when the keyring is not used) lives in `config_folder`.
  static std::shared_ptr<SecretBox> ForUser(const std::filesystem::path& config_folder);

  // The stored form of `clear`: "" for "", otherwise "qv1:" + Base64(nonce + ciphertext). A value that is
  // already sealed under a known key is kept as it is. Fails when no key can be had (a value is never
  // stored in the clear instead) and for a sealed value that no known key opens.
  ErrorOr<std::string> Protect(std::string_view clear);
  // The clear value of a stored one; a value that is not sealed, or does not open with a known key, comes
  // back unchanged. Fails for a sealed value when no key can be had.
  ErrorOr<std::string> Unprotect(std::string_view stored);

 private:
  ErrorOr<std::vector<SecretKey>> Keys();
  // The clear text of a value in the sealed form, or none when no key in `keys` opens it.
  static std::optional<std::string> Open(const std::vector<unsigned char>& sealed, const std::vector<SecretKey>& keys);

  std::unique_ptr<KeySource> source_;
  std::mutex mutex_;
  std::optional<std::vector<SecretKey>> keys_;
};

}  // namespace qv
