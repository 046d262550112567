#include "platform/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_all.h"

namespace qv {
namespace {

constexpr size_t kNonceSize = crypto_secretbox_xchacha20poly1305_NONCEBYTES;
constexpr size_t kTagSize = crypto_secretbox_xchacha20poly1305_MACBYTES;
// The libsodium calls take a bare key pointer without a length, so the array must have exactly the
// size they read.
static_assert(crypto_secretbox_xchacha20poly1305_KEYBYTES == sizeof(SecretKey));

// Reads errno when called, so it must run before any cleanup that could change it.
std::string SystemError(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it at the end of the scope, on early returns too. A negative
// value is a failed open and is not closed; copying is barred because two owners would close the
// same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string ToBase64(const std::vector<unsigned char>& bytes) {
  // The length macro counts the closing NUL, which is then cut off: 41 bytes need 57 characters
  // here and leave a text of 56.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<std::vector<unsigned char>> FromBase64(std::string_view text) {
  // Four characters carry at most three bytes, and the extra 3 covers the rounding down: 56
  // characters give room for 45 bytes.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  size_t size = 0;
  const char* end = nullptr;
  // Because `end` is passed, the decoder reports where it stopped instead of failing on trailing
  // characters, so the text counts as Base64 only when it stopped at the very end.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

// ---- key file ----

ErrorOr<std::optional<SecretKey>> KeyFileSource::Read() const {
  const std::filesystem::path file = path();
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding up
  // the open before its type is checked.
  FileDescriptor fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // No file is an empty result and not an error: LoadKeys makes a new key on the one and must
    // not on the other.
    if (errno == ENOENT) return std::optional<SecretKey>();
    if (errno == ELOOP) return Error{"refusing key file " + file.string() + ": it is a symbolic link"};
    return Error{SystemError("cannot open key file", file)};
  }
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read below even if the name is moved meanwhile.
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return Error{SystemError("cannot examine key file", file)};
  if (!S_ISREG(status.st_mode)) return Error{"refusing key file " + file.string() + ": not a regular file"};
  if (status.st_uid != geteuid()) {
    return Error{"refusing key file " + file.string() + ": it belongs to another user"};
  }
  // Any group or other bit refuses the file: 0640 leaves 0040 under the mask, while 0600 leaves 0.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Error{"refusing key file " + file.string() +
                 ": other users can read or change it (it must have mode 0600)"};
  }
  if (status.st_size != static_cast<off_t>(sizeof(SecretKey))) {
    return Error{"refusing key file " + file.string() + ": it does not hold a key of 32 bytes"};
  }
  SecretKey key{};
  size_t have = 0;
  // read() may give less than asked, say 20 bytes and then 12, so each turn goes on at `have`. A
  // file that ends early fails instead of leaving zeros in the key.
  while (have < key.size()) {
    ssize_t got = read(fd.get(), key.data() + have, key.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Error{SystemError("cannot read key file", file)};
    have += static_cast<size_t>(got);
  }
  return std::optional<SecretKey>(key);
}

Status KeyFileSource::Create(const SecretKey& key) const {
  // Written under a private temporary name and linked into place, so another process never reads a
  // half-written key, and an existing key file (or a link planted there) is never replaced.
  const std::filesystem::path file = path();
  const std::filesystem::path temporary = folder_ / ("key.new." + std::to_string(getpid()));
  // A leftover from an earlier process with the same id would make the O_EXCL open fail.
  unlink(temporary.c_str());
  {
    FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Error{SystemError("cannot create key file", temporary)};
    // The umask may have taken bits from the mode given to open(), so fchmod sets it exactly.
    // fsync comes before the link, so the final name is not given to contents that are still
    // unwritten.
    if (fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) || fsync(fd.get()) != 0) {
      Error error{SystemError("cannot write key file", temporary)};
      unlink(temporary.c_str());
      return error;
    }
  }
  // link() fails when the name exists, where rename() would replace it. The temporary name goes
  // either way, and errno is carried past that unlink for the message.
  int linked = link(temporary.c_str(), file.c_str());
  int link_errno = errno;
  unlink(temporary.c_str());
  if (linked != 0) {
    errno = link_errno;
    return Error{SystemError("cannot create key file", file)};
  }
  return {};
}

ErrorOr<std::vector<SecretKey>> KeyFileSource::LoadKeys() {
  auto existing = QV_TRY_VALUE(Read());
  if (existing) return std::vector<SecretKey>{*existing};
  SecretKey key{};
  randombytes_buf(key.data(), key.size());
  Status created = Create(key);
  if (created.ok()) return std::vector<SecretKey>{key};
  // Another process may have made the file in the meantime: use its key.
  auto raced = Read();
  // If this second read finds no usable key either, the caller gets the reason the creation
  // failed.
  if (raced.ok() && *raced) return std::vector<SecretKey>{**raced};
  return created.error();
}

// ---- per-user key ----

Status UserKeySource::WriteMarker() const {
  // Not a secret, only where the key lives; written whole or not at all, like the key file.
  const std::filesystem::path file = marker();
  const std::filesystem::path temporary = folder_ / ("key-in-keyring.new." + std::to_string(getpid()));
  static constexpr std::string_view kText = "The key of the stored passwords and API keys is in the desktop keyring.\n";
  {
    FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Error{SystemError("cannot create", temporary)};
    if (!WriteAll(fd.get(), kText) ||
        fsync(fd.get()) != 0) {
      Error error{SystemError("cannot write", temporary)};
      unlink(temporary.c_str());
      return error;
    }
  }
  // Unlike the key file, the marker may be replaced: its text is fixed, so nothing is lost.
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    Error error{SystemError("cannot create", file)};
    unlink(temporary.c_str());
    return error;
  }
  return {};
}

ErrorOr<std::vector<SecretKey>> UserKeySource::LoadKeys() {
  std::error_code ignored;
  const bool keyring_holds_key = std::filesystem::exists(marker(), ignored);
  std::vector<SecretKey> keys;
  SecretServiceStore::Answer keyring = SecretServiceStore::Answer::kUnavailable;
  if (SecretServiceStore::SessionBusConfigured()) {
    SecretKey key{};
    keyring = keyring_.Lookup(key);
    if (keyring == SecretServiceStore::Answer::kFound) {
      keys.push_back(key);
      sodium_memzero(key.data(), key.size());
      // Keys put in the keyring before the marker existed get it now, while the keyring answers.
      if (!keyring_holds_key) QV_TRY(WriteMarker(), "recording where the key lives: ");
    }
  }
  // A keyring that is away is not a keyring without a key: making a new one here would leave every value
  // sealed under the keyring's key unreadable, and the next save would seal those values again.
  // A locked keyring holds its key just as surely, marker or not.
  if (keyring == SecretServiceStore::Answer::kLocked ||
      (keyring_holds_key && keyring == SecretServiceStore::Answer::kUnavailable)) {
    return Error{std::string(kKeyringAwayText)};
  }
  auto file_key = QV_TRY_VALUE(key_file_.Read());
  if (file_key) keys.push_back(*file_key);
  if (!keys.empty()) return keys;

  if (keyring == SecretServiceStore::Answer::kMissing) {
    SecretKey key{};
    randombytes_buf(key.data(), key.size());
    if (keyring_.Store(key)) {
      QV_TRY(WriteMarker(), "recording where the key lives: ");
      return std::vector<SecretKey>{key};
    }
  }
  return key_file_.LoadKeys();
}

// ---- SecretBox ----

SecretBox::SecretBox(std::unique_ptr<KeySource> source) : source_(std::move(source)) {
  // sodium_init() returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) source_.reset();  // no usable random source: Protect fails, Unprotect passes through
}

SecretBox::~SecretBox() {
  if (keys_) sodium_memzero(keys_->data(), keys_->size() * sizeof(SecretKey));
}

std::shared_ptr<SecretBox> SecretBox::ForUser(const std::filesystem::path& config_folder) {
  return std::make_shared<SecretBox>(std::make_unique<UserKeySource>(config_folder));
}

// The lock is held through the load, so threads that arrive together wait for one load. A failure
// is not kept, and the next call asks the source again, for instance once the keyring is unlocked.
ErrorOr<std::vector<SecretKey>> SecretBox::Keys() {
  std::lock_guard lock(mutex_);
  if (keys_) return *keys_;
  if (!source_) return Error{"no key for protecting secrets: libsodium could not start"};
  auto loaded = QV_TRY_VALUE(source_->LoadKeys());
  if (loaded.empty()) return Error{"no key for protecting secrets"};
  keys_ = std::move(loaded);
  return *keys_;
}

namespace {

// The nonce and ciphertext of a value in the sealed form, or none when it is not in that form.
std::optional<std::vector<unsigned char>> SealedBytes(std::string_view stored) {
  if (stored.substr(0, SecretBox::kPrefix.size()) != SecretBox::kPrefix) return std::nullopt;
  auto sealed = FromBase64(stored.substr(SecretBox::kPrefix.size()));
  // Open subtracts both sizes from the length, so a shorter value must stop here or the unsigned
  // result would wrap.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  return sealed;
}

}  // namespace

// Tries the keys in turn; the authentication tag tells a wrong key from the right one. `sealed`
// must have passed SealedBytes.
std::optional<std::string> SecretBox::Open(const std::vector<unsigned char>& sealed,
                                           const std::vector<SecretKey>& keys) {
  std::string clear(sealed.size() - kNonceSize - kTagSize, '\0');
  for (const SecretKey& key : keys) {
    if (crypto_secretbox_xchacha20poly1305_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                                     sealed.data() + kNonceSize, sealed.size() - kNonceSize,
                                                     sealed.data(), key.data()) == 0) {
      return clear;
    }
  }
  return std::nullopt;
}

ErrorOr<std::string> SecretBox::Protect(std::string_view clear) {
  if (clear.empty()) return std::string();
  auto keys = QV_TRY_VALUE(Keys(), "protecting secret: ");
  if (auto already = SealedBytes(clear)) {
    // What comes back here sealed is a stored value that was read as it stood: sealing it again would
    // bury the real secret under a second layer that nothing ever takes off.
    if (Open(*already, keys)) return std::string(clear);
    return Error{"protecting secret: the value is a sealed secret that this user's key does not open; "
                 "type the password or API key again"};
  }
  // The layout is nonce (24 bytes), tag (16), ciphertext: a 5-byte secret takes 45. The nonce is
  // drawn anew for each value, so the same secret sealed twice gives different texts.
  std::vector<unsigned char> sealed(kNonceSize + kTagSize + clear.size());
  randombytes_buf(sealed.data(), kNonceSize);
  crypto_secretbox_xchacha20poly1305_easy(sealed.data() + kNonceSize,
                                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                                          sealed.data(), keys.front().data());
  std::string stored(kPrefix);
  stored += ToBase64(sealed);
  return stored;
}

ErrorOr<std::string> SecretBox::Unprotect(std::string_view stored) {
  auto sealed = SealedBytes(stored);
  // A value that is not sealed returns before Keys() is called, so reading it needs no keyring or
  // key file.
  if (!sealed) return std::string(stored);
  auto keys = QV_TRY_VALUE(Keys(), "opening secret: ");
  if (auto clear = Open(*sealed, keys)) return std::move(*clear);
  return std::string(stored);
}

}  // namespace qv
