#include "headless/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <thread>

#include "frontend_assets/assets.h"
#include "headless/access.h"
#include "headless/call_answer.h"
#include "headless/guarded_http_server.h"
#include "platform/random_token.h"
#include "records/json_codec.h"
#include "records/json_writer.h"

namespace qv::headless {
namespace {

// The page may connect to its own origin and to the call socket's port (another origin, as ports make one).
std::string ContentSecurityPolicy(int call_socket_port) {
  const std::string port = std::to_string(call_socket_port);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:" + port + " ws://localhost:" + port +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr std::chrono::milliseconds kEventPoll{1000};
// The largest request body read. The largest real call is the result workbook of a long load:
// 100,000 result rows of about 40 short columns come to about 200 MB of JSON; a chunk of 5,000 custom-field
// rows of 50 fields is about 25 MB. Anything larger is refused with 413 without being kept.
constexpr std::size_t kMaxCallBytes = std::size_t{256} << 20;
constexpr int kPollsPerKeepAlive = 15;

std::string Dump(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}


// A call's answer goes out from the method's own text: the envelope around it (`head` and `tail`) is written
// apart, so a reply of hundreds of megabytes is neither copied nor held twice. The text is freed once the
// reply is sent.
void SendText(httplib::Response& response, JsonBuffer text, std::string_view head, std::string_view tail) {
  auto body = std::make_shared<JsonBuffer>(std::move(text));
  const size_t length = head.size() + body->size() + tail.size();
  response.set_content_provider(
      length, kJson, [body, head, tail](size_t offset, size_t, httplib::DataSink& sink) {
        // One piece per call: the envelope's head, the text in slices, the tail.
        constexpr size_t kSlice = size_t{4} << 20;
        if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
        offset -= head.size();
        if (offset < body->size()) {
          return sink.write(body->data() + offset, std::min(kSlice, body->size() - offset));
        }
        offset -= body->size();
        return sink.write(tail.data() + offset, tail.size() - offset);
      });
}

void SendCallResult(httplib::Response& response, JsonBuffer result) {
  SendText(response, std::move(result), "{\"ok\":true,\"result\":", "}");
}

// One SSE frame. The value is one line already; should a caller pass several, each becomes its own
// "data:" line, which the receiving side joins back with newlines.
std::string EventFrame(const EmittedEvent& event) {
  std::string frame = "event: ";
  for (char c : event.name) frame.push_back(c == '\n' || c == '\r' ? ' ' : c);
  frame += "\ndata: ";
  for (char c : event.json_value) {
    if (c == '\r') continue;
    frame += c == '\n' ? std::string("\ndata: ") : std::string(1, c);
  }
  frame += "\n\n";
  return frame;
}

bool IsIndexPath(const std::string& path) { return path == "/" || path == "/index.html"; }

// A request that changes something must come from the host's own page or from a client that is no browser
// page at all (a script sends no Origin): a page of another site that somehow holds the token must still
// not act with it. Browsers always tell where a cross-origin POST comes from.
bool FromOwnOrigin(const httplib::Request& request, int port) {
  if (request.method == "GET" || request.method == "HEAD") return true;
  const std::string fetch_site = request.get_header_value("Sec-Fetch-Site");
  if (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none") return false;
  if (!request.has_header("Origin")) return true;
  return IsPageOrigin(request.get_header_value("Origin"), port);
}

}  // namespace

std::string RandomToken() { return RandomHexToken(32); }

Server::Server(HeadlessShell& shell, BridgeEntry entry, std::string token)
    : shell_(shell), entry_(std::move(entry)), token_(std::move(token)),
      http_(std::make_unique<GuardedHttpServer>()),
      call_socket_(std::make_unique<CallSocket>(entry_, token_)) {
  http_->set_payload_max_length(kMaxCallBytes);
  // The listening socket, to give it a real backlog once bound: the library's 5 made bursts of calls from a
  // script lose connections (and with them writes the caller thought were sent).
  http_->set_socket_options([this](int socket) {
    httplib::default_socket_options(socket);
    // Inherited by every accepted connection. Browsers send a call's headers and body in two writes and the
    // answer goes out in two as well: with Nagle's algorithm each call waited for a delayed ACK (~40 ms),
    // which made a row-by-row send from the page eight times slower than from a script.
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    listen_socket_ = socket;
  });
  http_->set_tcp_nodelay(true);
  Route();
}

Server::~Server() = default;

ErrorOr<int> Server::Bind(int port) {
  if (port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Error{"cannot listen on 127.0.0.1"};
  } else {
    if (!http_->bind_to_port("127.0.0.1", port)) return Error{"cannot listen on 127.0.0.1:" + std::to_string(port)};
    port_ = port;
  }
  // Listening again on a listening socket only changes its backlog.
  if (listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
  call_socket_port_ = QV_TRY_VALUE(call_socket_->Bind(port_));
  return port_;
}

void Server::Run() {
  std::thread calls([this] { call_socket_->Run(); });
  http_->listen_after_bind();
  call_socket_->Stop();
  calls.join();
  returned_ = true;
}

void Server::Stop() {
  shell_.Close();
  // A stop that arrives before the accept loop has started would be lost, and Run would never return.
  while (!http_->is_running() && !returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_->StopAndCloseIdle();
  call_socket_->Stop();
}

Server::Access Server::Allowed(const void* opaque_request, int port) const {
  const auto& request = *static_cast<const httplib::Request*>(opaque_request);
  // The Host check keeps pages of other sites (DNS rebinding) away from the loopback port.
  if (!NamesLoopbackPort(request.get_header_value("Host"), port)) return Access::kRefused;
  if (!FromOwnOrigin(request, port)) return Access::kRefused;
  if (SameSecret(request.get_header_value(kTokenHeader), token_)) return Access::kToken;
  const bool reads = request.method == "GET" || request.method == "HEAD";
  // The page's own address and its event stream cannot carry a header (a browser opens both itself).
  if (reads && (IsIndexPath(request.path) || request.path == "/events") &&
      SameSecret(request.get_param_value("token"), token_)) {
    return Access::kToken;
  }
  // The page's script, styles and fonts, which its document loads without the token: the program's own
  // files, the same for everyone, and nothing in them opens the host.
  if (reads && !IsIndexPath(request.path) && FindEmbeddedAsset(request.path) != nullptr) return Access::kPublic;
  return Access::kRefused;
}

void Server::Route() {
  http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Nothing is compressed: for a loopback peer it only costs time, and browsers ask for brotli, whose
    // strongest setting (the library's) took 12 s for a 4 MB workbook answer and 0.8 s for the page's script
    // and styles on every load. The library decides from the request's header alone; the request is the
    // library's own non-const object, handed here as const.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    const Access access = Allowed(&request, port_);
    if (access == Access::kToken) GuardedHttpServer::MarkAuthorised();
    if (access != Access::kRefused) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("forbidden\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  http_->Post(R"(/call/([^/]*))", [this](const httplib::Request& request, httplib::Response& response) {
    CallAnswer answer = ToCallAnswer(entry_.Answer(request.matches[1].str(), request.body));
    response.status = answer.status;
    if (answer.result) {
      SendCallResult(response, std::move(*answer.result));
    } else {
      response.set_content(std::move(answer.failure), kJson);
    }
  });

  // A large result of a call made over the call socket, fetched once (see call_socket.h).
  http_->Get(R"(/answer/([0-9a-f]{64}))", [this](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    if (request.method == "HEAD") {
      // Only asks whether it is there: the answer stays for the fetch that takes it.
      std::optional<std::size_t> size = call_socket_->ParkedSize(request.matches[1].str());
      response.status = size ? 200 : 404;
      if (size) response.set_header("Content-Length", std::to_string(*size));
      response.set_header("Content-Type", kJson);
      return;
    }
    std::optional<JsonBuffer> parked = call_socket_->TakeParked(request.matches[1].str());
    if (!parked) {
      response.status = 404;
      response.set_content("no such answer\n", "text/plain; charset=utf-8");
      return;
    }
    SendText(response, std::move(*parked), "", "");
  });

  // Where the page finds the call socket (see call_socket.h).
  http_->Get("/call-socket", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content("{\"port\":" + std::to_string(call_socket_port_) + "}", kJson);
  });

  http_->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    // Subscribed before the headers go out, so the client misses nothing emitted after it sees them.
    std::shared_ptr<EventSubscription> subscription = shell_.Subscribe();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", [subscription, greeted = false, idle_polls = 0](size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            return sink.write(": subscribed\n\n", 14);
          }
          if (auto event = subscription->Next(kEventPoll)) {
            idle_polls = 0;
            std::string frame = EventFrame(*event);
            return sink.write(frame.data(), frame.size());
          }
          if (subscription->closing()) {
            sink.done();
            return true;
          }
          if (!sink.is_writable()) return false;
          if (++idle_polls >= kPollsPerKeepAlive) {
            idle_polls = 0;
            return sink.write(":\n\n", 3);  // notices a client that went away
          }
          return true;
        });
  });

  http_->Post("/dialog", [this](const httplib::Request& request, httplib::Response& response) {
    ErrorOr<Json> parsed = ParseSortedJsonText(request.body);
    Json body = parsed.ok() ? std::move(*parsed) : Json();
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      response.status = 400;
      response.set_content(Dump(OrderedJson{{"error", "expected {\"path\": \"...\"}"}}), kJson);
      return;
    }
    shell_.QueueDialogAnswer(body["path"].get<std::string>());
    response.set_content("{\"ok\":true}", kJson);
  });

  http_->Get("/dialogs", [this](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(Dump(shell_.DialogsShown()), kJson);
  });

  http_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const EmbeddedAsset* asset = FindEmbeddedAsset(request.path);
    if (asset == nullptr) {
      response.status = 404;
      response.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    // The page's address holds the token: it goes nowhere else, not even as where a request came from.
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Content-Security-Policy", ContentSecurityPolicy(call_socket_port_));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(asset->bytes), std::string(asset->mime_type));
  });
}

}  // namespace qv::headless
