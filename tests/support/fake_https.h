// FakeHttps: a real HTTPS server on 127.0.0.1 for tests, standing in for the Plex services.
//
// Its certificate is made when the test program first needs it: a throw-away CA (written to a temporary
// PEM file, CaFile(), for the client's extra trust) signs a server certificate for 127.0.0.1, localhost
// and the names X.colo.localhost, X.test.colo.localhost and X.test.localhost for any one label X (so a colo
// host "colo1" + ".colo.localhost:PORT" reaches this server with a valid certificate; libcurl resolves every
// name under localhost to the loopback address by itself). A bare "X.localhost" is not covered: TLS
// libraries refuse a wildcard directly above a top-level name.
//
// Each test makes its own server, registers handlers by method and exact path (the part before "?"), and
// reads back what arrived: every request (method, target, headers, body) in arrival order and the number
// of TCP connections accepted. A request that no handler matches is answered 404 and still recorded.
//
// Handlers run on the server's worker threads. On(), Requests() and the counters may be called from any
// thread at any time, also while requests are being served. A handler that must wait for the test (to
// test stopping, or calls in flight) waits on a Gate from NewGate(); the destructor opens every gate
// before stopping, so a test that forgets to release one does not hang.
//
//   qv::test::FakeHttps server;
//   server.OnReplies("GET", "/api/datasources/search", {{503}, {200, R"([])"}});
//   ... client call against "https://" + server.Host() + "/api/datasources/search?name=" with CaFile() ...
//   EXPECT_EQ(server.Requests().size(), 2u);
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

// One canned answer: Reply(503), Reply(200, R"([])"), Reply(429).Header("Retry-After", "120"),
// Reply(200, body).Gzip().
struct Reply {
  Reply() = default;
  Reply(int status, std::string body = "", std::string content_type = "application/json")  // NOLINT: implicit
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
  Reply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& Gzip() {
    gzip = true;
    return *this;
  }

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. {"Retry-After", "120"}
  bool gzip = false;  // send the body gzip-compressed with "Content-Encoding: gzip"
};

// A request as the server received it.
struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query exactly as sent, e.g. "/api/datasources/search?name="
  std::string body;
  httplib::Headers headers;  // names compare case-insensitively

  bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
  // The first value of the header, or "" when absent.
  std::string Header(const std::string& name) const;
};

// A barrier a handler waits on until the test releases it.
class Gate {
 public:
  // Called by a handler: counts the arrival, then blocks until Release().
  void Wait();
  // Called by the test: true once at least `count` handlers have arrived, false after `timeout`.
  bool WaitForArrivals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lets every waiting handler, and every later one, go on.
  void Release();
  int arrivals() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  bool released_ = false;
};

class FakeHttps {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts listening on a free port of 127.0.0.1; aborts the test program if that is impossible.
  FakeHttps();
  ~FakeHttps();
  FakeHttps(const FakeHttps&) = delete;
  FakeHttps& operator=(const FakeHttps&) = delete;

  // Registers (or replaces) the handler for `method` ("GET", "POST", ...) and the exact `path`.
  void On(const std::string& method, const std::string& path, Handler handler);
  // Answers `method path` with `replies` in turn; the last one repeats for any later request.
  void OnReplies(const std::string& method, const std::string& path, std::vector<Reply> replies);

  // A gate owned by the server (valid until the server goes away).
  Gate& NewGate();

  int port() const { return port_; }
  // "127.0.0.1:PORT": a host[:port] setting that reaches this server.
  std::string Host() const;
  // "NAME:PORT", for a name the certificate covers ("localhost", "x.colo.localhost", "x.test.localhost").
  std::string HostNamed(std::string_view name) const;
  // "https://127.0.0.1:PORT" followed by `target` (which starts with "/").
  std::string Url(std::string_view target) const;

  // PEM file of the CA that signed the server's certificate; the same for every server of the process.
  static const std::string& CaFile();

  // TCP connections accepted so far (a refused TLS handshake counts too).
  int AcceptedConnections() const;
  // Every request received so far, in arrival order.
  std::vector<SeenRequest> Requests() const;
  size_t RequestCount() const;

  // Called by a handler: ends the connection `request` came on without answering it, as a server that read a
  // request and then died (or a network that dropped it) would.
  static void DropConnection(const httplib::Request& request);

  // Fills `response` from `reply` (gzip-compressing the body when asked). Never lets the server compress
  // on its own, so a test sees exactly the bytes it asked for.
  static void Send(httplib::Response& response, const Reply& reply);

 private:
  class CountingQueue;

  void Dispatch(const httplib::Request& request, httplib::Response& response);
  void CloseOpenConnections();

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Handler>> handlers_;
  std::vector<SeenRequest> requests_;
  std::vector<std::pair<int, int>> connections_;  // (socket, peer port) of connections that sent a request
  std::vector<std::unique_ptr<Gate>> gates_;
  std::atomic<int> accepted_{0};  // counted by the task queue, which the listener thread joins before ending
};

// Gzip-compresses `data` (the form "Content-Encoding: gzip" announces).
std::string GzipCompress(std::string_view data);

}  // namespace qv::test
