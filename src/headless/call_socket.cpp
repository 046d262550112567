#include "headless/call_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <map>

#include "headless/access.h"
#include "headless/call_answer.h"
#include "headless/server.h"
#include "headless/websocket.h"
#include "records/json_codec.h"

namespace qv::headless {
namespace {

// As large as the largest body POST /call takes: the result rows of a 100,000-row load.
constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;
constexpr int kHandshakeSeconds = 10;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

struct HandshakeRequest {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

std::optional<HandshakeRequest> ParseHandshake(std::string_view text) {
  HandshakeRequest request;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  if (line.substr(0, 4) != "GET ") return std::nullopt;
  std::size_t target_end = line.find(' ', 4);
  if (target_end == std::string_view::npos || line.substr(target_end + 1) != "HTTP/1.1") return std::nullopt;
  request.target = std::string(line.substr(4, target_end - 4));
  std::size_t position = line_end + 2;
  while (position < text.size()) {
    line_end = text.find("\r\n", position);
    if (line_end == std::string_view::npos || line_end == position) break;
    line = text.substr(position, line_end - position);
    position = line_end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers[Lower(line.substr(0, colon))] = std::string(value);
  }
  return request;
}

// The value of `name` in the query of `target`, or "".
std::string QueryValue(std::string_view target, std::string_view name) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "";
}

bool HasToken(std::string_view list, std::string_view token) {
  std::string lower = Lower(list);
  std::size_t position = 0;
  while (position <= lower.size()) {
    std::size_t end = lower.find(',', position);
    if (end == std::string::npos) end = lower.size();
    std::string_view item(lower.data() + position, end - position);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == token) return true;
    position = end + 1;
  }
  return false;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReadAll(int fd, char* into, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, into, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

struct CallSocket::Connection {
  explicit Connection(int socket) : fd(socket) {}
  int fd;
  std::mutex write_mutex;
  bool closed = false;  // with write_mutex held: a close frame went out, nothing more is written
  std::mutex calls_mutex;
  std::condition_variable calls_done;
  int calls_in_flight = 0;

  // One frame, written whole: answers of concurrent calls never interleave. The payload is `prefix`, `body`
  // and `suffix` in turn, so a large body goes out from where it lies.
  bool Write(websocket::Opcode opcode, std::string_view prefix, std::string_view body, std::string_view suffix = {}) {
    std::lock_guard lock(write_mutex);
    if (closed) return false;
    if (opcode == websocket::Opcode::kClose) closed = true;
    std::string header = websocket::FrameHeader(opcode, prefix.size() + body.size() + suffix.size());
    header += prefix;
    return SendAll(fd, header.data(), header.size()) && SendAll(fd, body.data(), body.size()) &&
           SendAll(fd, suffix.data(), suffix.size());
  }
};

CallSocket::CallSocket(BridgeEntry entry, std::string token)
    : entry_(std::move(entry)), token_(std::move(token)) {}

CallSocket::~CallSocket() {
  Stop();
  connections_.Shutdown();
  calls_.Shutdown();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

ErrorOr<int> CallSocket::Bind(int page_port) {
  page_port_ = page_port;
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Error{"cannot make the call socket's wake-up pipe"};
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Error{"cannot make the call socket"};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Error{"cannot listen on 127.0.0.1 for calls"};
  }
  port_ = ntohs(address.sin_port);
  return port_;
}

void CallSocket::Run() {
  while (!stopping_) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopping_ || (waits[1].revents & POLLIN) != 0) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(open_mutex_);
      if (stopping_) {
        ::close(fd);
        break;
      }
      open_fds_.insert(fd);
    }
    connections_.Enqueue([this, fd] { Serve(fd); });
  }
  connections_.Shutdown();
  calls_.Shutdown();
}

void CallSocket::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
  }
  std::lock_guard lock(open_mutex_);
  // Ends every read; a connection then waits for its calls in flight before it closes.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RD);
}

bool CallSocket::Handshake(Connection& connection) {
  timeval timeout{kHandshakeSeconds, 0};
  ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string text;
  char buffer[2048];
  while (text.find("\r\n\r\n") == std::string::npos) {
    if (text.size() > kMaxHandshakeBytes) return false;
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // A client may not send frames before it has the answer, so nothing after the headers is dropped here.
  if (text.size() != text.find("\r\n\r\n") + 4) return false;
  std::optional<HandshakeRequest> request = ParseHandshake(text);
  static constexpr std::string_view kForbidden =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nforbidden\n";
  auto refuse = [&] {
    SendAll(connection.fd, kForbidden.data(), kForbidden.size());
    return false;
  };
  if (!request) return refuse();
  const std::string path = request->target.substr(0, request->target.find('?'));
  const std::string origin = request->Header("origin");
  const bool token = SameSecret(QueryValue(request->target, "token"), token_) ||
                     SameSecret(CookieValue(request->Header("cookie"), kTokenCookie), token_);
  const std::string key = request->Header("sec-websocket-key");
  if (path != "/calls" || !NamesLoopbackPort(request->Header("host"), port_) ||
      (!origin.empty() && !IsPageOrigin(origin, page_port_)) || !token || key.empty() ||
      Lower(request->Header("upgrade")) != "websocket" || !HasToken(request->Header("connection"), "upgrade") ||
      request->Header("sec-websocket-version") != "13") {
    return refuse();
  }
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      websocket::AcceptKey(key) + "\r\n\r\n";
  if (!SendAll(connection.fd, answer.data(), answer.size())) return false;
  timeval none{0, 0};  // a page keeps its socket open, and quiet, for as long as it is open
  ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return true;
}

void CallSocket::Answer(const std::shared_ptr<Connection>& connection, std::string message) {
  // The arguments are read from the message's text as the method decodes them: no tree of a large call.
  const std::optional<CallMessage> call = ReadCallMessage(message);
  const Json* id = call && call->id.is_number() ? &call->id : nullptr;
  if (id == nullptr || !call->method) {
    connection->Write(websocket::Opcode::kClose, "",
                      websocket::ClosePayload(websocket::kCloseUnsupported,
                                              "expected {\"id\":<number>,\"method\":\"<name>\",\"args\":[...]}"));
    ::shutdown(connection->fd, SHUT_RD);  // ends the connection's reading loop
    return;
  }
  CallAnswer answer = ToCallAnswer(entry_.Answer(*call->method, call->ArgumentsIn(message)));
  message.clear();
  message.shrink_to_fit();
  // The answer of POST /call with the id in front; a result, which may be hundreds of megabytes, is not copied.
  const std::string prefix = "{\"id\":" + id->dump() + ",";
  if (answer.result && answer.result->size() >= kParkedAnswerBytes) {
    std::string token = RandomToken();
    {
      std::lock_guard lock(parked_mutex_);
      parked_.insert_or_assign(token, Parked{connection.get(), std::move(*answer.result)});
    }
    connection->Write(websocket::Opcode::kText, prefix + "\"ok\":true,\"fetch\":\"/answer/" + token + "\"}", "");
  } else if (answer.result) {
    connection->Write(websocket::Opcode::kText, prefix + "\"ok\":true,\"result\":", answer.result->view(), "}");
  } else {
    connection->Write(websocket::Opcode::kText, prefix, std::string_view(answer.failure).substr(1));
  }
}

void CallSocket::Serve(int fd) {
  auto connection = std::make_shared<Connection>(fd);
  if (Handshake(*connection)) {
    websocket::MessageReader reader([fd](char* into, std::size_t size) { return ReadAll(fd, into, size); },
                                    kMaxMessageBytes);
    for (;;) {
      auto next = reader.Next();
      if (!next.ok()) {
        const bool too_big = next.error().text == "message too big";
        connection->Write(websocket::Opcode::kClose, "",
                          websocket::ClosePayload(too_big ? websocket::kCloseTooBig : websocket::kCloseProtocolError,
                                                  next.error().text));
        break;
      }
      if (!*next) break;
      websocket::Message& message = **next;
      if (message.opcode == websocket::Opcode::kClose) {
        connection->Write(websocket::Opcode::kClose, "", websocket::ClosePayload(websocket::kCloseNormal, ""));
        break;
      }
      if (message.opcode == websocket::Opcode::kPing) {
        connection->Write(websocket::Opcode::kPong, "", message.payload);
        continue;
      }
      if (message.opcode == websocket::Opcode::kPong) continue;
      if (message.opcode == websocket::Opcode::kBinary) {
        connection->Write(websocket::Opcode::kClose, "",
                          websocket::ClosePayload(websocket::kCloseUnsupported, "text messages only"));
        break;
      }
      {
        std::lock_guard lock(connection->calls_mutex);
        ++connection->calls_in_flight;
      }
      calls_.Enqueue([this, connection, text = std::move(message.payload)]() mutable {
        Answer(connection, std::move(text));
        std::lock_guard lock(connection->calls_mutex);
        if (--connection->calls_in_flight == 0) connection->calls_done.notify_all();
      });
    }
  }
  // Calls in flight still answer (or find the connection gone) before the socket goes away.
  {
    std::unique_lock lock(connection->calls_mutex);
    connection->calls_done.wait(lock, [&] { return connection->calls_in_flight == 0; });
  }
  {
    std::lock_guard lock(parked_mutex_);
    std::erase_if(parked_, [&](const auto& entry) { return entry.second.owner == connection.get(); });
  }
  {
    std::lock_guard lock(open_mutex_);
    open_fds_.erase(fd);
  }
  ::close(fd);
}

std::optional<JsonBuffer> CallSocket::TakeParked(const std::string& token) {
  std::lock_guard lock(parked_mutex_);
  auto found = parked_.find(token);
  if (found == parked_.end()) return std::nullopt;
  JsonBuffer text = std::move(found->second.text);
  parked_.erase(found);
  return text;
}

}  // namespace qv::headless
