// The keyring side of the per-user key (SecretServiceStore in secret_box.h), through libsecret.
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/secret_box.h"

namespace qv {
namespace {

// Lookup and Store both use this schema, and the keyring matches on its name as well as the
// attribute: after a change to either, Lookup would no longer find a key stored before. The entry
// with a null name ends the attribute list.
const SecretSchema* KeySchema() {
  static const SecretSchema schema = {
      "org.quelvorin.CredentialsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "credentials at rest";

// Runs `call` on a worker thread and waits at most `timeout` for it. On time-out the call is cancelled
// and left to finish on its own; its late answer is dropped. Returns false when it did not answer.
struct BoundedCall {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool result = false;
  // Released when the last of waiter and worker lets go of the state, so a call still running
  // after a time-out keeps a valid cancellable.
  GCancellable* cancellable = g_cancellable_new();
  ~BoundedCall() { g_object_unref(cancellable); }
};

// `answered` tells a time-out from a call that ran and returned false, as the return value is
// false for both. `call` may outlive the caller's frame, so it must own what it captures; Lookup
// and Store capture shared pointers for that.
bool RunBounded(std::chrono::milliseconds timeout, std::function<bool(GCancellable*)> call, bool& answered) {
  auto state = std::make_shared<BoundedCall>();
  std::thread([state, call = std::move(call)] {
    // Runs without the mutex: were it held here, wait_for could not take it back at the time-out,
    // and the caller would block as long as the keyring does.
    bool result = call(state->cancellable);
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->result = result;
    state->done_signal.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // The predicate also covers a worker that finished before the wait began, whose signal nobody
  // was there to receive.
  answered = state->done_signal.wait_for(lock, timeout, [&] { return state->done; });
  if (!answered) {
    g_cancellable_cancel(state->cancellable);
    return false;
  }
  return state->result;
}

std::string EncodeKey(const SecretKey& key) {
  char text[sodium_base64_ENCODED_LEN(sizeof(SecretKey), sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return text;
}

bool DecodeKey(const char* text, SecretKey& key) {
  size_t size = 0;
  const char* end = nullptr;
  size_t length = std::strlen(text);
  // Decoding stops without an error at the first character outside Base64, so the later checks
  // matter: 44 good characters and a line break still give 32 bytes, but `end` then falls one
  // short of the end of the text and the value is refused. A failed decode may leave bytes in
  // `key`.
  return sodium_base642bin(key.data(), key.size(), text, length, nullptr, &size, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         size == key.size() && end == text + length;
}

}  // namespace

// Looks for a configuration without connecting, so true does not promise a bus that answers; the
// time limit in RunBounded covers that. An empty variable counts as unset.
bool SecretServiceStore::SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status {};
  std::string socket = std::string(runtime) + "/bus";
  return stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

SecretServiceStore::Answer SecretServiceStore::Lookup(SecretKey& key) const {
  // The worker writes into its own copies; `key` is only touched once the answer came in time.
  auto found = std::make_shared<SecretKey>();
  auto answer = std::make_shared<Answer>(Answer::kUnavailable);
  bool answered = false;
  RunBounded(
      timeout_,
      [found, answer](GCancellable* cancellable) {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
        if (service == nullptr) {
          g_clear_error(&error);
          return false;
        }
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
        // Locked items are listed too (without their secret), and never unlocked here: unlocking would ask
        // for a prompt no one may see.
        GList* items = secret_service_search_sync(service, KeySchema(), attributes,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                                 SECRET_SEARCH_LOAD_SECRETS),
                                                  cancellable, &error);
        g_hash_table_unref(attributes);
        if (error != nullptr) {
          g_error_free(error);
          g_object_unref(service);
          return false;
        }
        bool locked = false;
        bool decoded = false;
        bool other = false;
        for (GList* item = items; item != nullptr && !decoded; item = item->next) {
          auto* secret_item = static_cast<SecretItem*>(item->data);
          if (secret_item_get_locked(secret_item)) {
            locked = true;
            continue;
          }
          // The getter hands over a reference, or null when no secret was loaded. The text belongs
          // to the value, so it is decoded before the unref.
          SecretValue* value = secret_item_get_secret(secret_item);
          const gchar* text = value != nullptr ? secret_value_get_text(value) : nullptr;
          // A value that is not our key is treated like a keyring that did not answer: never overwritten.
          if (text != nullptr && DecodeKey(text, *found)) decoded = true;
          else other = true;
          if (value != nullptr) secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
        // A decoded key wins even when a locked item came before it, and a locked item outranks a
        // foreign value. kMissing is left for an empty list; with foreign values alone the answer
        // stays kUnavailable.
        if (decoded) *answer = Answer::kFound;
        else if (locked) *answer = Answer::kLocked;
        else if (!other) *answer = Answer::kMissing;
        return true;
      },
      answered);
  // After a time-out the worker may still be writing `*answer`, so it is read only once the worker
  // is known to be done.
  const Answer result = answered ? *answer : Answer::kUnavailable;
  if (result == Answer::kFound) key = *found;
  sodium_memzero(found->data(), found->size());
  return result;
}

bool SecretServiceStore::Store(const SecretKey& key) const {
  auto text = std::make_shared<std::string>(EncodeKey(key));
  bool answered = false;
  bool stored = RunBounded(
      timeout_,
      [text](GCancellable* cancellable) {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
                                                 "Quelvorin: key of the stored credentials", text->c_str(),
                                                 cancellable, &error, "purpose", kPurpose, nullptr);
        // Wiped by the worker and not by the caller, since after a time-out libsecret may still be
        // reading the text.
        sodium_memzero(text->data(), text->size());
        if (error != nullptr) g_error_free(error);
        return ok == TRUE;
      },
      answered);
  // After a time-out the keyring may still have taken the key, so false does not prove that
  // nothing was stored.
  return answered && stored;
}

}  // namespace qv
