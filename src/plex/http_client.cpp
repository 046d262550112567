#include "plex/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ascii.h"
#include "platform/log.h"
#include "plex/ca_bundle_lookup.h"

namespace qv {
namespace {

// Limits one attempt, redirects included. With 3 retries a call makes 4 attempts, so it can take
// about 4 * 30 s plus up to 3 waits of 60 s, 300 s in all.
constexpr long kAttemptTimeoutMs = 30'000;
constexpr long kMaxRedirects = 10;
constexpr size_t kMaxIdlePerHost = 10;
constexpr size_t kMaxIdleTotal = 100;
constexpr std::chrono::seconds kIdleLifetime{90};
constexpr std::chrono::seconds kMaxStatusWait{60};

// Line ends are cut only at the back, where header lines carry them, so the bare "\r\n" that
// closes a header block becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// "https://user@Host:443/path" -> "https://host:443": the pool keeps idle handles per host.
std::string HostKey(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t start = scheme_end + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string key(url.substr(0, start));
  key.append(authority);
  return AsciiLowered(key);
}

// What a pooled handle was last set up for. A request of the same shape (method, address, headers, whether
// it has a body) after a transfer that ended plainly reuses the setup: only its body and this call's
// buffers are set, where a reset and a setup from scratch cost more than the rest of our own work on a
// row. Anything else starts from a reset handle, so no setting of an earlier request carries over.
struct HandleSetup {
  bool usable = false;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_body = false;
  curl_slist* header_list = nullptr;  // what CURLOPT_HTTPHEADER points at; owned

  ~HandleSetup() { curl_slist_free_all(header_list); }
  bool Fits(const HttpRequest& request) const {
    return usable && has_body == request.body.has_value() && method == request.method && url == request.url &&
           headers == request.headers;
  }
};

// The handle's setup record (made on first use), kept as the handle's private pointer.
HandleSetup& SetupOf(CURL* handle) {
  char* held = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &held);
  if (held != nullptr) return *reinterpret_cast<HandleSetup*>(held);
  auto* made = new HandleSetup;
  curl_easy_setopt(handle, CURLOPT_PRIVATE, made);
  return *made;
}

// curl_easy_cleanup, with the handle's setup record.
void CleanupHandle(CURL* handle) {
  char* held = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &held);
  curl_easy_cleanup(handle);
  delete reinterpret_cast<HandleSetup*>(held);
}

// Go's way of naming a request in its errors: `Post "https://host/path"`.
std::string RequestName(const HttpRequest& request) {
  std::string method = AsciiLowered(request.method);
  if (!method.empty()) method[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(method[0])));
  return method + " \"" + request.url + "\"";
}

// The shared state of the client: a TLS session and DNS cache shared by every handle, the trusted CAs and
// the pool of idle handles. Replaced whole when the trusted CAs change, so nothing made under the old trust
// is used again; requests in flight keep the old one alive until they finish.
//
// The trusted CAs are one certificate store, made once and given to every connection. libcurl would read
// the system's CA bundle again for each connection it opens (some 150 certificates, tens of milliseconds,
// and under OpenSSL 3 with a lock that connections opened side by side all wait on): the store trusts what
// libcurl would have — its built-in CA bundle and CA folder — with the same verification flags, plus the
// extra CAs. The folder (a file per CA, named by its subject) and the bundle are both read only for a CA
// the store does not hold yet, the folder first: a chain that ends at an extra CA, or at one the folder
// gives, never waits for the whole bundle to be parsed.
class Engine {
 public:
  // libcurl must be initialised before this runs; CurrentEngine and SetExtraCaFile both see to
  // that. The engine takes ownership of the certificates and frees them in its destructor.
  explicit Engine(std::vector<X509*> extra_cas) : extra_cas_(std::move(extra_cas)) {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The share is used by handles on several threads at once, so libcurl needs these callbacks.
    // They receive the engine's address, which is why an Engine must not be copied.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Engine::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Engine::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  }

  ~Engine() {
    for (auto& [key, handles] : idle_) {
      for (auto& idle : handles) CleanupHandle(idle.handle);
    }
    curl_share_cleanup(share_);
    for (X509* ca : extra_cas_) X509_free(ca);
    if (trust_ != nullptr) X509_STORE_free(trust_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;


  // A handle for `host_key`, warm (with an idle connection) when the pool has one.
  CURL* Acquire(const std::string& host_key) {
    std::vector<CURL*> expired;
    CURL* handle = nullptr;
    {
      std::lock_guard lock(pool_mutex_);
      CollectExpired(expired);
      auto found = idle_.find(host_key);
      if (found != idle_.end() && !found->second.empty()) {
        handle = found->second.back().handle;
        found->second.pop_back();
        --idle_count_;
      }
    }
    for (CURL* old : expired) CleanupHandle(old);
    if (handle == nullptr) {
      handle = curl_easy_init();
      if (handle != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    }
    return handle;
  }

  // Returns `handle`, whose connection (if still open) now belongs to the host of `effective_url`.
  void Release(CURL* handle, const std::string& effective_url) {
    std::vector<CURL*> evicted;
    {
      std::lock_guard lock(pool_mutex_);
      CollectExpired(evicted);
      auto& handles = idle_[HostKey(effective_url)];
      if (handles.size() >= kMaxIdlePerHost) {
        evicted.push_back(handles.front().handle);
        handles.erase(handles.begin());
        --idle_count_;
      }
      if (idle_count_ >= kMaxIdleTotal) EvictOldest(evicted);
      handles.push_back(Idle{handle, std::chrono::steady_clock::now()});
      ++idle_count_;
    }
    for (CURL* old : evicted) CleanupHandle(old);
  }

  // The CURLOPT_SSL_CTX_FUNCTION hook: the connection trusts the engine's store. A system CA bundle that
  // cannot be read fails the connection, as libcurl's own reading of it would.
  static CURLcode UseTrustedCas(CURL*, void* ssl_context, void* engine) {
    X509_STORE* trust = static_cast<Engine*>(engine)->TrustedCas();
    if (trust == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), trust);
    return CURLE_OK;
  }

  size_t TrustedCaCount() {
    X509_STORE* trust = TrustedCas();
    if (trust == nullptr || (bundle_ != nullptr && !ReadCaBundleNow(bundle_))) return 0;
    STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(trust);
    const size_t count = certificates == nullptr ? 0 : static_cast<size_t>(sk_X509_num(certificates));
    sk_X509_pop_free(certificates, X509_free);
    return count;
  }

 private:
  struct Idle {
    CURL* handle;
    std::chrono::steady_clock::time_point since;
  };

  // Only collects: the caller holds pool_mutex_ and cleans up the handles after releasing it.
  // idle_count_ is lowered by the number taken from each list.
  void CollectExpired(std::vector<CURL*>& out) {
    auto limit = std::chrono::steady_clock::now() - kIdleLifetime;
    for (auto& [key, handles] : idle_) {
      auto stale = std::partition(handles.begin(), handles.end(), [&](const Idle& idle) { return idle.since < limit; });
      for (auto it = handles.begin(); it != stale; ++it) out.push_back(it->handle);
      idle_count_ -= static_cast<size_t>(stale - handles.begin());
      handles.erase(handles.begin(), stale);
    }
  }

  // Each list's front is its oldest, so comparing the fronts finds the oldest handle of all. The
  // list that Release is about to append to may be among them, possibly empty.
  void EvictOldest(std::vector<CURL*>& out) {
    std::vector<Idle>* oldest_list = nullptr;
    for (auto& [key, handles] : idle_) {
      if (handles.empty()) continue;
      if (oldest_list == nullptr || handles.front().since < oldest_list->front().since) oldest_list = &handles;
    }
    if (oldest_list == nullptr) return;
    out.push_back(oldest_list->front().handle);
    oldest_list->erase(oldest_list->begin());
    --idle_count_;
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* engine) {
    // One mutex per kind of shared data, so DNS and TLS session users do not block each other; the
    // modulo keeps the index inside the array.
    static_cast<Engine*>(engine)->share_locks_[static_cast<size_t>(data) % kLockSlots].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* engine) {
    static_cast<Engine*>(engine)->share_locks_[static_cast<size_t>(data) % kLockSlots].unlock();
  }

  // The store, read on first use; null when the system's CAs cannot be read.
  X509_STORE* TrustedCas() {
    std::call_once(trust_read_, [this] { trust_ = MakeTrustedCas(extra_cas_, bundle_); });
    return trust_;
  }

  // `bundle` is set to the bundle's lookup, when there is a bundle.
  static X509_STORE* MakeTrustedCas(const std::vector<X509*>& extra_cas, X509_LOOKUP*& bundle) {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    bool read = curl->capath == nullptr || X509_STORE_load_path(store, curl->capath) == 1;
    if (read && curl->cainfo != nullptr) {
      bundle = AddCaBundleLookup(store, curl->cainfo);
      read = bundle != nullptr;
    }
    for (X509* ca : extra_cas) read = read && X509_STORE_add_cert(store, ca) == 1;
    // libcurl's flags on the store it makes: a chain may end at any certificate trusted here.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    if (read) return store;
    X509_STORE_free(store);
    return nullptr;
  }

  static constexpr size_t kLockSlots = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLockSlots> share_locks_;
  CURLSH* share_ = nullptr;
  std::vector<X509*> extra_cas_;
  std::once_flag trust_read_;
  X509_STORE* trust_ = nullptr;
  X509_LOOKUP* bundle_ = nullptr;  // owned by trust_

  std::mutex pool_mutex_;
  std::map<std::string, std::vector<Idle>> idle_;  // host key -> idle handles, oldest first
  size_t idle_count_ = 0;
};

struct ClientState {
  std::mutex mutex;
  std::shared_ptr<Engine> engine;
  Sleeper sleeper;
};

ClientState& State() {
  static ClientState state;
  return state;
}

std::shared_ptr<Engine> CurrentEngine() {
  // libcurl's global setup has to precede the share that the Engine constructor creates.
  InitHttpClient();
  ClientState& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.engine) state.engine = std::make_shared<Engine>(std::vector<X509*>{});
  return state.engine;
}

void RealSleep(std::chrono::seconds wait) {
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

void Sleep(std::chrono::seconds wait) {
  Sleeper sleeper;
  {
    ClientState& state = State();
    std::lock_guard lock(state.mutex);
    // The copy lets the wait run without the lock, which every SendOnce needs in CurrentEngine.
    sleeper = state.sleeper;
  }
  if (sleeper) {
    sleeper(wait);
  } else {
    RealSleep(wait);
  }
}

// What one transfer gathers through libcurl's callbacks.
struct Transfer {
  const HttpRequest* request = nullptr;
  bool single_run = false;   // the request must not run twice
  int requests_started = 0;  // requests libcurl was about to send (redirects and re-sends included)
  int answers_started = 0;   // status lines that came back
  HttpResponse response;
  bool headers_complete = false;  // the blank line after the latest status line has arrived
  bool over_cap = false;
  std::string refused_redirect;  // why a redirect was not followed, when it was not
};

// A request that carries a login (Basic authentication, the Connect API key). libcurl drops only its own
// Authorization on a host change; every other header and the body would go along to the new host.
bool CarriesCredentials(const HttpRequest& request) {
  // The names listed here decide which requests are held to their host; a login sent under another
  // header name would have to be added.
  return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    return EqualsIgnoringAsciiCase(header.first, "Authorization") ||
           EqualsIgnoringAsciiCase(header.first, "X-Plex-Connect-Api-Key");
  });
}

// Host and port of `location` read against `base` (a relative location keeps the base's host); empty
// when it cannot be read.
std::string HostAndPort(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::string result;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      (location.empty() || curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK)) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      result = AsciiLowered(std::string(host) + ":" + port);
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return result;
}

// Whether a redirect of a credentialed request leaves the host it was made for; such a redirect is not
// followed, so the login never reaches a host the user did not name.
bool LeavesTheHost(const HttpRequest& request, std::string_view location) {
  std::string from = HostAndPort(request.url, "");
  std::string to = HostAndPort(request.url, std::string(location));
  // An address that cannot be read counts as leaving, so doubt stops the redirect. A different
  // port on the same host counts as well.
  return from.empty() || to.empty() || from != to;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer begins (an interim one or the one after a redirect)
    ++transfer->answers_started;
    transfer->response.headers.clear();
    transfer->headers_complete = false;
    size_t space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    transfer->response.status = status;
  } else if (Trimmed(line).empty()) {
    transfer->headers_complete = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = Trimmed(line.substr(0, colon));
    std::string_view value = Trimmed(line.substr(colon + 1));
    const int status = transfer->response.status;
    if (status >= 300 && status < 400 && EqualsIgnoringAsciiCase(name, "Location") && transfer->request != nullptr &&
        CarriesCredentials(*transfer->request) && LeavesTheHost(*transfer->request, value)) {
      transfer->refused_redirect = "redirected to another host (" + std::string(value) +
                                   "); the request's credentials are not sent there";
      return 0;  // ends the transfer before libcurl follows
    }
    transfer->response.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Counted after libcurl has unpacked gzip, so the cap applies to the decoded size, not to the
  // bytes on the wire.
  if (transfer->response.body.size() + bytes > kMaxAnswerBytes) {
    transfer->over_cap = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// Called by libcurl right before each request goes out. A second request with no answer to the one before
// is libcurl sending it again because the reused connection it went out on turned out dead: the server may
// have read and run the first, so a request that must not run twice is not sent again.
int OnRequestStart(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->single_run && transfer->requests_started > transfer->answers_started) {
    return CURL_PREREQFUNC_ABORT;
  }
  ++transfer->requests_started;
  return CURL_PREREQFUNC_OK;
}

// The request's own headers, plus blanks that stop libcurl from adding its defaults.
curl_slist* HeaderList(const HttpRequest& request) {
  bool has_accept = false, has_content_type = false;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    has_accept = has_accept || EqualsIgnoringAsciiCase(name, "Accept");
    has_content_type = has_content_type || EqualsIgnoringAsciiCase(name, "Content-Type");
    // "Name:" would remove the header; "Name;" is libcurl's way to send it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl_slist_append(list, "Accept:");
  if (!has_content_type) list = curl_slist_append(list, "Content-Type:");
  // Without this libcurl may send "Expect: 100-continue" with larger bodies and wait for an
  // interim answer.
  list = curl_slist_append(list, "Expect:");
  return list;
}

void SetMethodAndBody(CURL* handle, const HttpRequest& request) {
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Sets `handle` up from scratch for requests shaped like `request`, recording the shape in `setup`.
void Configure(CURL* handle, HandleSetup& setup, Engine& engine, const HttpRequest& request) {
  // Forget every setting of the requests before; the connection, caches and share stay with the handle.
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_PRIVATE, &setup);
  curl_slist_free_all(setup.header_list);
  setup.header_list = HeaderList(request);
  setup.method = request.method;
  setup.url = request.url;
  setup.headers = request.headers;
  setup.has_body = request.body.has_value();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kAttemptTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "" beats http_proxy / https_proxy / ALL_PROXY
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The engine's store replaces what libcurl would read for itself.
  curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &Engine::UseTrustedCas);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &engine);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);  // one idle connection per pooled handle
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLifetime.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, setup.header_list);
  SetMethodAndBody(handle, request);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &OnRequestStart);
  setup.usable = true;
}

// What differs from one call to the next on a handle set up for the request's shape.
void SetCallBuffers(CURL* handle, const HttpRequest& request, Transfer& transfer, char* error_buffer) {
  if (request.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
}

// After the transfer: the handle keeps no pointer into this call, and a transfer that did not end plainly
// (an error, a redirect followed) leaves its handle to be set up from scratch.
void ForgetCallBuffers(CURL* handle, HandleSetup& setup, CURLcode code, const std::string& effective_url,
                       const HttpRequest& request) {
  // Setting the body, even to none, makes libcurl's request a POST: only a handle that posts forgets it.
  if (request.body) curl_easy_setopt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  setup.usable = code == CURLE_OK && redirects == 0 && effective_url == request.url;
}

bool IsFollowedRedirect(const HttpResponse& response) {
  int status = response.status;
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && !response.Header("Location").empty();
}

// The callbacks' own reasons go first: libcurl would describe both stops merely as a write error.
std::string FailureText(CURLcode code, const Transfer& transfer, const char* error_buffer) {
  if (!transfer.refused_redirect.empty()) return transfer.refused_redirect;
  if (transfer.over_cap) return "answer larger than " + std::to_string(kMaxAnswerBytes) + " bytes";
  return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

// The wait after a 429 or 5xx answer: Retry-After in whole seconds (optional sign), else 2^attempt; at
// most 60 seconds. Negative values stay negative: the next attempt then follows at once.
std::chrono::seconds StatusWait(const HttpResponse& response, int attempt) {
  // Examples: "120" gives 60, "-3" gives -3, and "0", a date or an overflowing number falls back
  // to 2^attempt, so 4 s at attempt 2.
  std::string value = response.Header("Retry-After");
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // from_chars accepts a minus but no plus, hence the plus stripped above; the last test rejects
  // "+-5", which would otherwise pass as -5.
  bool whole_number = !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
                      !(value.size() > 1 && value[0] == '+' && value[1] == '-');
  // Capping the exponent at 40 keeps the shift inside long long for any number of retries.
  std::chrono::seconds wait = (whole_number && seconds != 0) ? std::chrono::seconds(seconds)
                                                              : std::chrono::seconds(1LL << std::min(attempt, 40));
  return std::min(wait, kMaxStatusWait);
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return "";
}

void InitHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status SetExtraCaFile(const std::string& pem_path) {
  std::vector<X509*> cas;
  // An empty path skips the reading and installs an engine without extra CAs. Both failures below
  // return before the swap, so the engine in force stays.
  if (!pem_path.empty()) {
    BIO* file = BIO_new_file(pem_path.c_str(), "r");
    if (file == nullptr) return Error{"reading CA file " + pem_path + ": cannot open it"};
    while (X509* ca = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) cas.push_back(ca);
    BIO_free(file);
    if (cas.empty()) return Error{"reading CA file " + pem_path + ": no PEM certificate in it"};
  }
  InitHttpClient();
  auto engine = std::make_shared<Engine>(std::move(cas));
  ClientState& state = State();
  std::lock_guard lock(state.mutex);
  state.engine = std::move(engine);
  return Ok();
}

size_t TrustedCaCount() { return CurrentEngine()->TrustedCaCount(); }

void SetRetrySleeper(Sleeper sleeper) {
  ClientState& state = State();
  std::lock_guard lock(state.mutex);
  state.sleeper = std::move(sleeper);
}

namespace {

// One attempt, and whether any of the request went out.
struct Attempt {
  ErrorOr<HttpResponse> sent = HttpResponse{};
  bool went_out = false;
};

Attempt SendAttempt(const HttpRequest& request, bool single_run) {
  std::shared_ptr<Engine> engine = CurrentEngine();
  CURL* handle = engine->Acquire(HostKey(request.url));
  if (handle == nullptr) return {Error{RequestName(request) + ": cannot create a transfer handle"}, false};
  Transfer transfer;
  transfer.request = &request;
  transfer.single_run = single_run;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HandleSetup& setup = SetupOf(handle);
  if (!setup.Fits(request)) Configure(handle, setup, *engine, request);
  SetCallBuffers(handle, request, transfer, error_buffer);
  CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* effective_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url);
  std::string released_to = effective_url != nullptr ? effective_url : request.url;
  ForgetCallBuffers(handle, setup, code, released_to, request);
  engine->Release(handle, released_to);

  const bool went_out = transfer.requests_started > 0;
  if (code == CURLE_OK) {
    transfer.response.status = static_cast<int>(status);
    return {std::move(transfer.response), went_out};
  }
  std::string failure = FailureText(code, transfer, error_buffer);
  if (code == CURLE_ABORTED_BY_CALLBACK && single_run && transfer.requests_started > transfer.answers_started) {
    failure = "the connection was lost after the request went out";
  }
  bool answered = transfer.headers_complete && transfer.response.status >= 200 &&
                  !IsFollowedRedirect(transfer.response) && code != CURLE_TOO_MANY_REDIRECTS;
  if (answered) {  // the status arrived; only the body was lost
    transfer.response.body_error = std::move(failure);
    return {std::move(transfer.response), went_out};
  }
  return {Error{RequestName(request) + ": " + failure}, went_out};
}

bool IsRetriedStatus(int status) { return status == 429 || (status >= 500 && status <= 599); }

thread_local const ThrottleListener* throttle_listener = nullptr;

// A 429, or a 503 that says when to come back, is Plex shedding load rather than failing.
void TellOfRefusal(const HttpResponse& response, int attempt) {
  if (throttle_listener == nullptr || !*throttle_listener) return;
  const bool names_wait = !response.Header("Retry-After").empty();
  if (response.status != 429 && !(response.status == 503 && names_wait)) return;
  const std::chrono::seconds wait = StatusWait(response, attempt);
  (*throttle_listener)(response.status, std::chrono::milliseconds(std::max<long long>(0, wait.count()) * 1000));
}

// The attempts of retryableHTTPClient and SendRunningOnce: `single_run` stops at the first failure after which
// the server may have run the request.
SingleRunOutcome SendWithRetries(const HttpRequest& request, int retries, bool single_run) {
  const int attempts = std::max(retries, 0) + 1;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt + 1 >= attempts;
    Attempt sent = SendAttempt(request, single_run);
    if (!sent.sent.ok()) {
      const bool may_have_run = single_run && sent.went_out;
      if (last || may_have_run) return {sent.sent.error().Wrap("HTTP request failed: "), may_have_run};
      std::chrono::seconds wait(1LL << std::min(attempt, 40));
      Log("Request failed (attempt " + std::to_string(attempt + 1) + "/" + std::to_string(attempts) +
          "), retrying in " + FormatWait(wait) + ": " + sent.sent.error().text);
      Sleep(wait);
      continue;
    }
    const int status = sent.sent->status;
    if (!IsRetriedStatus(status)) return {std::move(sent.sent), false};
    TellOfRefusal(*sent.sent, attempt);
    const bool may_have_run = single_run && status != 429;
    if (last || may_have_run) {
      return {Error{"received " + std::to_string(status) + " status after " + std::to_string(attempt + 1) +
                    " retries"},
              may_have_run};
    }
    std::chrono::seconds wait = StatusWait(*sent.sent, attempt);
    Log("Received " + std::to_string(status) + " status (attempt " + std::to_string(attempt + 1) + "/" +
        std::to_string(attempts) + "), retrying in " + FormatWait(wait));
    Sleep(wait);
  }
}

}  // namespace

ErrorOr<HttpResponse> SendOnce(const HttpRequest& request) { return SendAttempt(request, false).sent; }

ErrorOr<HttpResponse> retryableHTTPClient(const HttpRequest& request, int retries) {
  return SendWithRetries(request, retries, false).sent;
}

SingleRunOutcome SendRunningOnce(const HttpRequest& request, int retries) {
  return SendWithRetries(request, retries, true);
}

ScopedThrottleListener::ScopedThrottleListener(ThrottleListener listener)
    : listener_(std::move(listener)), previous_(throttle_listener) {
  // The one before still hears: a caller slowing down on refusals must not go deaf because the method it
  // calls listens too.
  if (previous_ != nullptr && *previous_) {
    listener_ = [own = std::move(listener_), before = previous_](int status, std::chrono::milliseconds wait) {
      if (own) own(status, wait);
      (*before)(status, wait);
    };
  }
  throttle_listener = &listener_;
}

ScopedThrottleListener::~ScopedThrottleListener() { throttle_listener = previous_; }

std::string FormatWait(std::chrono::seconds wait) {
  long long total = wait.count();
  std::string sign = total < 0 ? "-" : "";
  // Negating as unsigned avoids overflow for the smallest long long.
  unsigned long long magnitude = total < 0 ? 0ULL - static_cast<unsigned long long>(total)
                                           : static_cast<unsigned long long>(total);
  // 3725 seconds split into 1 h, 62 % 60 = 2 min and 5 s, printed as "1h2m5s"; a zero part after
  // the first is kept, as in "1h0m5s".
  unsigned long long hours = magnitude / 3600, minutes = magnitude / 60 % 60, seconds = magnitude % 60;
  if (hours > 0) {
    return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" + std::to_string(seconds) + "s";
  }
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + std::to_string(seconds) + "s";
  return sign + std::to_string(seconds) + "s";
}

}  // namespace qv
