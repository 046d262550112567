// The one way requests reach Plex: retryableHTTPClient over the process-wide HTTPS client.
//
// The client (libcurl underneath) keeps a pool of reused easy handles, each holding at most one idle
// connection: at most 10 idle per host and 100 in all, an idle connection closed after 90 seconds. Every
// attempt has one 30-second deadline covering connecting, sending and reading the whole answer. No proxy is
// used whatever the environment says; only HTTPS is spoken (redirects included, at most 10 in a row); the
// server's certificate and host name are verified against the system's CAs plus an optional extra CA file
// (read once, not per connection);
// gzip answers are asked for and unpacked, and an unpacked answer larger than kMaxAnswerBytes fails.
//
// The client sends a request as given: method, URL, the caller's headers and body. libcurl's own default
// headers (Accept, Expect, a form Content-Type) are suppressed; it adds only Host, Content-Length and
// "Accept-Encoding: gzip".
//
// Thread safety: everything here may be called from any number of threads at once. Call
// InitHttpClient() once on the main thread before other threads start (it is also done on first use).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_or.h"

namespace qv {

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string url;             // absolute https:// address
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent byte for byte (its length as Content-Length); none: no body
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order received
  std::string body;  // unpacked; as much as arrived when body_error is set
  // Set when the answer's status and headers arrived but its body could not be read whole (the connection
  // broke, the deadline passed, the size cap was hit): the caller's "reading response body" failure.
  std::optional<std::string> body_error;

  // The first value of the header `name` (compared without regard to ASCII case), or "" when absent.
  std::string Header(std::string_view name) const;
};

// Waits between attempts. Called with the wait as logged; a wait of zero or less must return at once.
using Sleeper = std::function<void(std::chrono::seconds)>;

// An unpacked answer above this size fails its read: a compressed bomb must not exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 64u * 1024u * 1024u;

// libcurl's process-wide set-up; idempotent.
void InitHttpClient();

// Adds `pem_path` (one or more PEM certificates) to the CAs trusted for every later request, or, with "",
// goes back to the system's CAs alone. Idle connections and TLS sessions made under the old trust are
// dropped. Fails when the file cannot be read or holds no certificate.
Status SetExtraCaFile(const std::string& pem_path);

// How many certificates connections opened now trust: those of the system's CA bundle (the one libcurl was
// built to read) and the extra ones; 0 when the system's cannot be read. For tests and diagnostics.
size_t TrustedCaCount();

// Replaces the waiting between attempts (tests record the waits instead of sleeping); {} restores the
// real sleep.
void SetRetrySleeper(Sleeper sleeper);

// Sends `request` once through the shared client. A transport failure (no answer) is an error whose text
// names the method and address, like `Post "https://host/path": Couldn't connect to server`.
ErrorOr<HttpResponse> SendOnce(const HttpRequest& request);

// Sends `request` and sends it again (at most `retries` more times) after a transport failure or a 429 or
// 5xx answer (for a request that must not run twice, see SendRunningOnce), waiting 2^attempt seconds, or the answer's Retry-After seconds capped at 60, in between,
// and logging each retry. Returns:
//   - any other answer (success or refusal), unjudged, with no error;
//   - "received %d status after %d retries" (status, attempts made) when the last attempt got 429/5xx;
//   - "HTTP request failed: <transport error>" when the last attempt got no answer.
// The waits cannot be cut short.
ErrorOr<HttpResponse> retryableHTTPClient(const HttpRequest& request, int retries);

// What became of a request that must not run twice (a data-source execute, which inserts rows).
struct SingleRunOutcome {
  ErrorOr<HttpResponse> sent = HttpResponse{};
  // No answer says whether the server ran it: the request went out and then the connection was lost, the
  // deadline passed, or a 5xx came back. It was not sent again.
  bool may_have_run = false;
};

// As retryableHTTPClient, but the request is sent again only when the server certainly did not run it: after
// a 429 answer, or a transport failure before any byte of the request went out (name lookup, connect, TLS
// handshake). A 5xx answer, a time-out or a connection lost after the request went out ends it at once with
// `may_have_run` set and the error retryableHTTPClient would give on its last attempt. libcurl's own
// re-send of a request whose reused connection turned out dead is refused the same way.
SingleRunOutcome SendRunningOnce(const HttpRequest& request, int retries);

// Told of each refusal for load a request meets (a 429, or a 503 that names a Retry-After) and of the wait it
// asks for (the wait before the next attempt, for a 429 that is sent again): a page sending rows side by side
// slows down on it.
using ThrottleListener = std::function<void(int status, std::chrono::milliseconds wait)>;

// Listens for the refusals met by requests made on the calling thread, and on it only, for as long as it
// lives; the listener before it hears them too, and is alone again when it goes. The listener runs on that
// thread, inside the request.
class ScopedThrottleListener {
 public:
  explicit ScopedThrottleListener(ThrottleListener listener);
  ~ScopedThrottleListener();
  ScopedThrottleListener(const ScopedThrottleListener&) = delete;
  ScopedThrottleListener& operator=(const ScopedThrottleListener&) = delete;

 private:
  ThrottleListener listener_;
  const ThrottleListener* previous_;
};

// A whole number of seconds written as a Go duration: "0s", "4s", "1m0s", "1h1m1s", "-5s".
std::string FormatWait(std::chrono::seconds wait);

}  // namespace qv
