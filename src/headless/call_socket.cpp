/*
 * Serves bridge calls over WebSocket connections on a loopback port. Run accepts sockets until
 * Stop, and each is served on a thread of connections_: Serve shakes hands, reads messages one
 * after another and hands each call to calls_. Answers are queued as whole frames by whichever
 * thread ran the call, and the serving thread sends them from Pump while it waits for input.
 * Connection::mutex guards the queue and the call count, open_mutex_ the descriptor sets. Bind
 * must succeed before Run, and Drain must finish before a descriptor is closed.
 */
#include "headless/call_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <map>

#include "headless/access.h"
#include "headless/call_answer.h"
#include "headless/server.h"
#include "headless/websocket.h"
#include "platform/ascii.h"
#include "records/json_codec.h"

namespace qv::headless {
namespace {

// As large as the largest body POST /call takes: the result rows of a 100,000-row load.
constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;

std::string Lower(std::string_view text) { return AsciiLowered(text); }

struct HandshakeRequest {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  // `name` must be in lower case, as the keys are. An absent header reads as an empty one.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// The text must contain a line end, because the position after the first line is computed without
// testing for one. Handshake passes only texts that end in an empty line.
std::optional<HandshakeRequest> ParseHandshake(std::string_view text) {
  HandshakeRequest request;
  std::size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  if (line.substr(0, 4) != "GET ") return std::nullopt;
  std::size_t target_end = line.find(' ', 4);
  // A target with a blank in it fails here too, since what follows the first blank is then not
  // exactly "HTTP/1.1".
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
    // When a header is repeated, the last value replaces the earlier ones.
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
    // The '=' must follow the name directly, so "token" does not match "tokens=1". The first match
    // wins, and the value is returned as written, with no percent-decoding.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "";
}

// Looks for a whole item of a comma-separated list: "keep-alive, Upgrade" holds "upgrade", while
// "upgrade-later" does not. The list is lowered here, so `token` must already be in lower case.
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

// Blocks until everything is taken, since send may accept just a part. MSG_NOSIGNAL turns a closed
// peer into an error return; without it SIGPIPE could end the process.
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

}  // namespace

using Clock = std::chrono::steady_clock;

// Shared by the serving thread and its calls in flight, so it lives until the last of them lets
// go. It closes its eventfd but not `fd`, which is Serve's to close. The two `received` fields
// belong to the serving thread and need no mutex.
struct CallSocket::Connection {
  Connection(int socket, const Limits& limits) : fd(socket), limits(limits) {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~Connection() {
    if (wake >= 0) ::close(wake);
  }
  const int fd;
  const Limits& limits;
  int wake = -1;  // readable when an answer was queued

  std::mutex mutex;
  std::condition_variable calls_done;
  int calls_in_flight = 0;
  std::deque<std::string> outgoing;  // whole frames; the first one partly sent
  std::size_t outgoing_bytes = 0;
  std::size_t front_sent = 0;
  bool closing = false;  // a close frame is queued: nothing more is
  bool given_up = false;  // the client stopped reading: nothing more is sent
  Clock::time_point last_progress = Clock::now();
  std::string received;  // read from the socket, not yet taken
  std::size_t received_used = 0;

  // Queues one frame whose payload is `prefix`, `body` and `suffix` in turn; answers of concurrent calls
  // never interleave. A client that lets too much pile up is given up on.
  bool Queue(websocket::Opcode opcode, std::string_view prefix, std::string_view body, std::string_view suffix = {}) {
    std::lock_guard lock(mutex);
    if (closing || given_up) return false;
    // Set after the test above, so the close frame itself gets in and whatever comes later is
    // refused.
    if (opcode == websocket::Opcode::kClose) closing = true;
    std::string frame = websocket::FrameHeader(opcode, prefix.size() + body.size() + suffix.size());
    frame.reserve(frame.size() + prefix.size() + body.size() + suffix.size());
    frame += prefix;
    frame += body;
    frame += suffix;
    // Restarts the stall clock for a queue that was empty; otherwise the first answer after a long
    // idle time would look stalled at once.
    if (outgoing.empty()) last_progress = Clock::now();
    outgoing_bytes += frame.size();
    outgoing.push_back(std::move(frame));
    // The frame just added counts, so a single one larger than the limit is enough to give up.
    if (outgoing_bytes > limits.queued_answer_bytes) GiveUp();
    // The eventfd stays readable until it is drained, so a wake written before the serving thread
    // reaches poll is not lost.
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
    return !given_up;
  }

  // With mutex held.
  void GiveUp() {
    given_up = true;
    outgoing.clear();
    outgoing_bytes = 0;
    front_sent = 0;
    ::shutdown(fd, SHUT_RDWR);  // ends the reading loop too
  }

  // Sends what the socket takes now; with mutex held.
  void Flush() {
    // MSG_DONTWAIT keeps a slow client from holding the mutex, which the answering threads need
    // for queueing. If 400 bytes of a 1000-byte frame are taken, front_sent becomes 400 and the
    // next send offers the other 600.
    while (!outgoing.empty() && !given_up) {
      const std::string& frame = outgoing.front();
      const ssize_t sent = ::send(fd, frame.data() + front_sent, frame.size() - front_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent <= 0) {
        GiveUp();
        return;
      }
      last_progress = Clock::now();
      front_sent += static_cast<std::size_t>(sent);
      if (front_sent == frame.size()) {
        // The size is taken off once the frame is completely sent, so outgoing_bytes counts a
        // partly sent frame in full.
        outgoing_bytes -= frame.size();
        outgoing.pop_front();
        front_sent = 0;
      }
    }
  }

  // Waits for the socket (reading when `read`, writing while answers wait) or a queued answer, sending what
  // it can; false when the client stopped reading for too long.
  bool Pump(bool read, bool& readable) {
    readable = false;
    bool writing;
    int timeout = -1;
    {
      std::lock_guard lock(mutex);
      Flush();
      if (given_up) return false;
      writing = !outgoing.empty();
      // Draining with everything sent and no call left: nothing to wait for.
      if (!read && !writing && calls_in_flight == 0) return true;
      if (writing) {
        // Measured from the last byte taken, not from when the frame was queued, so a slow client
        // that keeps reading is not cut off.
        const auto left = limits.stall_time - (Clock::now() - last_progress);
        if (left <= Clock::duration::zero()) {
          GiveUp();
          return false;
        }
        // The cast rounds down, so 0.4 ms would become a timeout of 0 and the loop would spin; the
        // added millisecond also makes the time truly over when poll returns.
        timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
      }
    }
    // Only a running call can change anything here, so the socket is left out: poll reports a
    // hang-up whatever events are asked for, which would turn the wait into a busy loop.
    if (!read && !writing) {
      pollfd wait{wake, POLLIN, 0};
      if (::poll(&wait, 1, -1) > 0) DrainWake();
      return true;
    }
    pollfd waits[2] = {{fd, static_cast<short>((read ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (waits[1].revents != 0) DrainWake();
    // A hang-up or an error counts as readable so that the next recv sees it and ends the reading
    // loop.
    readable = read && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return true;
  }

  // One read resets the counter however many wakes were written. No answer is missed by that, as
  // Pump begins each turn by flushing the whole queue.
  void DrainWake() {
    std::uint64_t count;
    (void)!::read(wake, &count, sizeof count);
  }
};

CallSocket::CallSocket(BridgeEntry entry, std::string token) : CallSocket(std::move(entry), std::move(token), Limits{}) {}

CallSocket::CallSocket(BridgeEntry entry, std::string token, Limits limits)
    : limits_(limits), entry_(std::move(entry)), token_(std::move(token)),
      connections_(limits.connections, limits.connections), calls_(limits.calls) {}

CallSocket::~CallSocket() {
  // Reads must end and both pools finish before the descriptors below are closed, as their threads
  // may still use them.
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
  // Made first, so that Stop has something to wake Run with. Whatever was opened before a failure
  // stays in the members for the destructor to close.
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Error{"cannot make the call socket's wake-up pipe"};
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Error{"cannot make the call socket"};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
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
    // A client can be gone again between poll and accept, so one failed accept does not end the
    // loop.
    if (fd < 0) continue;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Accept(fd);
  }
  // Connections go first: their threads wait in Drain for calls running in calls_, which therefore
  // has to be shut down after them.
  connections_.Shutdown();
  calls_.Shutdown();
}

void CallSocket::Accept(int fd) {
  {
    // Stop sets stopping_ before it takes this mutex. A new socket thus either sees the flag here
    // or is already in open_fds_ when Stop goes through them.
    std::lock_guard lock(open_mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    if (connections_.Busy() >= limits_.connections) {
      if (handshaking_.empty()) {
        // Every thread serves a page's open socket: this one is refused rather than left hanging.
        SendAll(fd, kBusyAnswer.data(), kBusyAnswer.size());
        ::close(fd);
        return;
      }
      // Room for this one: the connection longest in its handshake has not shown the token yet.
      auto oldest = std::min_element(handshaking_.begin(), handshaking_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
      ::shutdown(oldest->first, SHUT_RDWR);
      // Taken off the list so it is not chosen twice. Its own thread still holds the descriptor,
      // finds the read ended and closes it in Serve.
      handshaking_.erase(oldest);
    }
    // Registered before the task is queued, because Serve may run at once and remove these entries
    // again.
    open_fds_.insert(fd);
    handshaking_[fd] = Clock::now();
  }
  // A value returned here means the task was refused, so Serve will not run and the socket must be
  // unregistered and closed on this thread.
  if (connections_.Enqueue([this, fd] { Serve(fd); })) {
    SendAll(fd, kBusyAnswer.data(), kBusyAnswer.size());
    std::lock_guard lock(open_mutex_);
    open_fds_.erase(fd);
    handshaking_.erase(fd);
    ::close(fd);
  }
}

void CallSocket::Stop() {
  // The exchange lets the first call alone do the work, so the destructor can call Stop again
  // after an explicit one.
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
  // The whole handshake has its time, however slowly its bytes come.
  const auto deadline = Clock::now() + limits_.handshake_time;
  std::string text;
  char buffer[2048];
  while (text.find("\r\n\r\n") == std::string::npos) {
    // Tested before each read, so a last piece of 2048 bytes can still bring the text from 16384
    // to 18432 bytes.
    if (text.size() > kMaxHandshakeBytes) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{connection.fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the time ran out; up to this point the connection ends without any answer.
    if (ready <= 0) return false;
    ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // A client may not send frames before it has the answer, so nothing after the headers is dropped here.
  if (text.size() != text.find("\r\n\r\n") + 4) return false;
  std::optional<HandshakeRequest> request = ParseHandshake(text);
  static constexpr std::string_view kForbidden =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nforbidden\n";
  // The same answer is given whichever test failed, so the client does not learn which one it was.
  auto refuse = [&] {
    SendAll(connection.fd, kForbidden.data(), kForbidden.size());
    return false;
  };
  if (!request) return refuse();
  const std::string path = request->target.substr(0, request->target.find('?'));
  const std::string origin = request->Header("origin");
  const bool token = SameSecret(QueryValue(request->target, "token"), token_) ||
                     SameSecret(request->Header(Lower(kTokenHeader)), token_);
  const std::string key = request->Header("sec-websocket-key");
  // An origin is checked when there is one: browsers send it with a WebSocket handshake, while
  // other clients may not. The token is required either way.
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
  std::lock_guard lock(open_mutex_);
  // From here on Accept can no longer drop this connection to make room for a new one.
  handshaking_.erase(connection.fd);
  return true;
}

void CallSocket::Answer(const std::shared_ptr<Connection>& connection, std::string message) {
  // The arguments are read from the message's text as the method decodes them: no tree of a large call.
  const std::optional<CallMessage> call = ReadCallMessage(message);
  const Json* id = call && call->id.is_number() ? &call->id : nullptr;
  // Without a numeric id the client could not tell which call an answer belongs to, so the
  // connection is closed instead of answering with an error.
  if (id == nullptr || !call->method) {
    connection->Queue(websocket::Opcode::kClose, "",
                      websocket::ClosePayload(websocket::kCloseUnsupported,
                                              "expected {\"id\":<number>,\"method\":\"<name>\",\"args\":[...]}"));
    ::shutdown(connection->fd, SHUT_RD);  // ends the connection's reading loop
    return;
  }
  CallAnswer answer = ToCallAnswer(entry_.Answer(*call->method, call->ArgumentsIn(message)));
  // The arguments are read out of this text, so it must last until the call has returned. Its
  // memory is then given back before the answer is copied into a frame.
  message.clear();
  message.shrink_to_fit();
  // The answer of POST /call with the id in front; a result, which may be hundreds of megabytes, is not copied.
  const std::string prefix = "{\"id\":" + id->dump() + ",";
  // A large result is kept aside and the client gets a path to fetch it from. The connection is
  // recorded as its owner, so that Serve can have it forgotten when the connection ends.
  if (answer.result && parked_.IsLarge(answer.result->size())) {
    const std::string token = parked_.Keep(std::move(*answer.result), connection.get());
    connection->Queue(websocket::Opcode::kText, prefix + "\"ok\":true,\"fetch\":\"/answer/" + token + "\"}", "");
  } else if (answer.result) {
    connection->Queue(websocket::Opcode::kText, prefix + "\"ok\":true,\"result\":", answer.result->view(), "}");
  } else {
    // The failure text is a whole object whose opening brace the prefix already supplies. With id
    // 7, dropping the first character gives {"id":7,"ok":false,"error":"…"}.
    connection->Queue(websocket::Opcode::kText, prefix, std::string_view(answer.failure).substr(1));
  }
}

// Fills exactly `size` bytes or returns false. Small requests are met from the buffered piece: if
// 500 bytes came and 2 are wanted, 498 stay for the next call.
bool CallSocket::Receive(Connection& connection, char* into, std::size_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  while (size > 0) {
    const std::size_t held = connection.received.size() - connection.received_used;
    if (held > 0) {
      const std::size_t taken = std::min(held, size);
      std::memcpy(into, connection.received.data() + connection.received_used, taken);
      connection.received_used += taken;
      into += taken;
      size -= taken;
      continue;
    }
    bool readable = false;
    // Answers go out while this waits for input, so one thread serves both directions of the
    // socket.
    if (!connection.Pump(true, readable)) return false;
    if (!readable) continue;
    // Reached only when all held bytes are used, so overwriting the buffer loses nothing.
    connection.received.resize(kPiece);
    connection.received_used = 0;
    const ssize_t got = ::recv(connection.fd, connection.received.data(), kPiece, MSG_DONTWAIT);
    // After a failed read the size becomes 0, so the next turn does not take the blank buffer for
    // data.
    connection.received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
  }
  return true;
}

void CallSocket::Drain(Connection& connection) {
  // Calls in flight still answer, and what was answered still goes out, before the socket goes away.
  for (;;) {
    {
      std::lock_guard lock(connection.mutex);
      if (connection.calls_in_flight == 0 && (connection.outgoing.empty() || connection.given_up)) return;
      // Nothing can be sent any more but calls still run, so the wait moves to the condition
      // variable below.
      if (connection.given_up) break;
    }
    bool readable = false;
    if (!connection.Pump(false, readable)) break;
  }
  std::unique_lock lock(connection.mutex);
  // Calls in flight may still shut down this descriptor. If it were closed before they end, its
  // number could already belong to another connection.
  connection.calls_done.wait(lock, [&] { return connection.calls_in_flight == 0; });
}

void CallSocket::Serve(int fd) {
  auto connection = std::make_shared<Connection>(fd, limits_);
  if (Handshake(*connection)) {
    websocket::MessageReader reader(
        [this, &connection](char* into, std::size_t size) { return Receive(*connection, into, size); },
        kMaxMessageBytes);
    for (;;) {
      auto next = reader.Next();
      if (!next.ok()) {
        connection->Queue(websocket::Opcode::kClose, "",
                          websocket::ClosePayload(websocket::CloseCodeFor(next.error()), next.error().text));
        break;
      }
      // An empty result means the input ended without a further message, so there is nothing to
      // reply to.
      if (!*next) break;
      websocket::Message& message = **next;
      if (message.opcode == websocket::Opcode::kClose) {
        connection->Queue(websocket::Opcode::kClose, "", websocket::ClosePayload(websocket::kCloseNormal, ""));
        break;
      }
      if (message.opcode == websocket::Opcode::kPing) {
        connection->Queue(websocket::Opcode::kPong, "", message.payload);
        continue;
      }
      if (message.opcode == websocket::Opcode::kPong) continue;
      if (message.opcode == websocket::Opcode::kBinary) {
        connection->Queue(websocket::Opcode::kClose, "",
                          websocket::ClosePayload(websocket::kCloseUnsupported, "text messages only"));
        break;
      }
      {
        // Counted before the call is handed over; otherwise Drain could find zero while a call
        // still waits for a thread.
        std::lock_guard lock(connection->mutex);
        ++connection->calls_in_flight;
      }
      auto call = [this, connection, text = std::move(message.payload)]() mutable {
        Answer(connection, std::move(text));
        std::lock_guard lock(connection->mutex);
        // Lowered after Answer has queued its frame, so Drain sees either the running call or its
        // answer and does not leave between the two.
        if (--connection->calls_in_flight == 0) connection->calls_done.notify_all();
        // A second wake besides the one from Queue: Drain may be waiting for the count to fall,
        // and the first wake can be used up before it does.
        const std::uint64_t one = 1;
        (void)!::write(connection->wake, &one, sizeof one);
      };
      // No thread to be had for it: the call runs here, holding back only this socket's next message.
      if (auto refused = calls_.Enqueue(std::move(call))) refused();
    }
  }
  Drain(*connection);
  // Comes after Drain, when no call is left that could keep another answer for this connection.
  parked_.ForgetOwner(connection.get());
  {
    // The entries go before the close, or Stop could shut down a number the system has already
    // given to a new socket.
    std::lock_guard lock(open_mutex_);
    open_fds_.erase(fd);
    handshaking_.erase(fd);
  }
  ::close(fd);
}

// The callback reads the length in place, so a text of perhaps hundreds of megabytes is not copied
// to learn its size.
std::optional<std::size_t> CallSocket::ParkedSize(const std::string& token) {
  return parked_.Peek(token, [](const JsonBuffer& text) { return text.size(); });
}

std::optional<JsonBuffer> CallSocket::TakeParked(const std::string& token) { return parked_.Take(token); }

}  // namespace qv::headless
