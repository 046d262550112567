/*
 * Serves the HTTP library's connections so that an idle one holds no thread: a single poller
 * thread watches idle sockets with epoll and hands a readable one to a worker thread. With mutex_
 * held, a connection moves from waiting_ to served_ when the poller picks it up, and back when
 * Serve has answered it and it may stay open. Its header deadline starts when it begins to wait
 * and limits the reads until the headers are in. The poller calls into the workers while holding
 * mutex_, and Serve takes mutex_ itself, so the workers must be shut down without it.
 */
#include "headless/guarded_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "headless/access.h"

namespace qv::headless {

using Clock = std::chrono::steady_clock;

// Shared by the collection that lists it and the task that serves it. Destroying it does not close
// fd, so whoever takes it out of waiting_ or served_ for good must close the socket.
struct GuardedHttpServer::Connection {
  explicit Connection(int socket) : fd(socket) {}
  const int fd;
  std::atomic<bool> authorised{false};  // a request of it carried the token
  // The rest with the server's mutex held (or by the one thread serving it).
  bool reading = false;  // holding a thread, its request's headers not all in yet
  bool closing = false;  // shut down by the server; the thread serving it closes it
  // Counts the request being served too: at 1, that request is the last.
  std::size_t requests_left = 0;
  Clock::time_point since;     // started waiting for its (next) request
  Clock::time_point deadline;  // that request's headers are due by
  // Bytes read past the end of a request (the next one, sent without waiting for the answer).
  std::string buffer;
  // Bytes of buffer already handed out; the unread ones start here, and none are left when it
  // equals the buffer's size.
  std::size_t buffer_used = 0;
};

thread_local GuardedHttpServer::Connection* GuardedHttpServer::current_ = nullptr;

namespace {

// Joins the library's two-part time-outs for poll: 5 s and 300000 µs give 5300; a rest under 1000
// µs is dropped.
int Milliseconds(time_t seconds, time_t microseconds) {
  return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// On failure, or for a socket that is not IPv4, the text is empty and the port 0.
std::string PeerText(int fd, bool local, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = 0;
  if (got != 0 || address.ss_family != AF_INET) return "";
  const auto& in = reinterpret_cast<const sockaddr_in&>(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  port = ntohs(in.sin_port);
  return text;
}

// Called by the poller with mutex_ held, so the send must not block; a client that cannot take the
// answer at once goes without it.
void SendBusy(int fd) {
  (void)!::send(fd, kBusyAnswer.data(), kBusyAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

// A connection's socket as the library reads and writes it, with the header deadline in every read made
// before the request's headers are in.
class GuardedHttpServer::SocketStream : public httplib::Stream {
 public:
  SocketStream(const GuardedHttpServer& server, Connection& connection)
      : server_(server), connection_(connection) {}

  bool is_readable() const override { return Buffered() > 0 || WaitFor(POLLIN, ReadWait()); }
  bool is_writable() const override {
    if (!WaitFor(POLLOUT, Milliseconds(server_.write_timeout_sec_, server_.write_timeout_usec_))) return false;
    char byte;
    // Peeking leaves the byte for the next read. A result of 0 means the client has ended its
    // side, so the socket counts as not writable; having nothing to read yet is fine.
    const ssize_t peeked = ::recv(connection_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (Buffered() == 0) {
      if (!WaitFor(POLLIN, ReadWait())) return -1;
      // The buffer is empty here, so reading past it keeps the bytes in order.
      if (size >= kBufferSize) return Receive(ptr, size);  // a body: straight where it goes
      connection_.buffer.resize(kBufferSize);
      const ssize_t got = Receive(connection_.buffer.data(), kBufferSize);
      // Shrunk to what came, so Buffered() stays right: if 300 bytes arrive for a read of 1, 299
      // remain for later calls. After an end or an error it is 0.
      connection_.buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      connection_.buffer_used = 0;
      if (got <= 0) return got;
    }
    const std::size_t taken = std::min(size, Buffered());
    std::memcpy(ptr, connection_.buffer.data() + connection_.buffer_used, taken);
    connection_.buffer_used += taken;
    return static_cast<ssize_t>(taken);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const int wait = Milliseconds(server_.write_timeout_sec_, server_.write_timeout_usec_);
    // May send only part of the data and return that count. If the socket turns out to be full
    // after all, it waits again with the whole time-out.
    for (;;) {
      if (!WaitFor(POLLOUT, wait)) return -1;
      const ssize_t sent = ::send(connection_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = PeerText(connection_.fd, false, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = PeerText(connection_.fd, true, port);
  }
  int socket() const override { return connection_.fd; }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  std::size_t Buffered() const { return connection_.buffer.size() - connection_.buffer_used; }

  // How long a read may wait: the library's read time-out, and no later than the headers' deadline.
  int ReadWait() const {
    int wait = Milliseconds(server_.read_timeout_sec_, server_.read_timeout_usec_);
    // Each read gets only what is left until the deadline, so a client sending its headers byte by
    // byte gains no time. With a 5000 ms time-out and 1200 ms left it waits 1200; past the
    // deadline, 0. Once the headers are in, only the time-out counts.
    if (connection_.reading) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection_.deadline - Clock::now());
      wait = std::min<int>(wait, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    return wait;
  }

  bool WaitFor(short events, int milliseconds) const {
    // The end is fixed once, so a signal that interrupts poll does not lengthen the wait.
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      pollfd wait{connection_.fd, events, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      const int ready = ::poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  }

  ssize_t Receive(char* into, std::size_t size) {
    for (;;) {
      const ssize_t got = ::recv(connection_.fd, into, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

  const GuardedHttpServer& server_;
  Connection& connection_;
};

// Every accepted socket goes straight to the poller; threads are the server's own.
class GuardedHttpServer::AdoptingQueue : public httplib::TaskQueue {
 public:
  explicit AdoptingQueue(GuardedHttpServer& server) : server_(server) {}
  // Runs on the library's accepting thread; the task only registers the socket with the poller, so
  // accepting is not held up by a request.
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override { server_.ShutdownPoller(); }

 private:
  GuardedHttpServer& server_;
};

GuardedHttpServer::GuardedHttpServer() : GuardedHttpServer(Limits{}) {}

GuardedHttpServer::GuardedHttpServer(Limits limits)
    : limits_(limits), workers_(limits.threads, limits.waiting_for_thread) {
  new_task_queue = [this] { return new AdoptingQueue(*this); };
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  // Started last, as Poll uses both descriptors and needs the wake-up already registered.
  poller_ = std::thread([this] { Poll(); });
}

GuardedHttpServer::~GuardedHttpServer() {
  ShutdownPoller();
  ::close(epoll_);
  ::close(wake_);
}

// Marks the connection whose request this thread is serving; on a thread outside Serve it does
// nothing. The flag is atomic because it is set here without mutex_ while other threads compare
// it.
void GuardedHttpServer::MarkAuthorised() {
  if (current_ != nullptr) current_->authorised = true;
}

// Despite its name, this keeps the socket open: it wraps it and leaves it to the poller. A
// keep-alive count of 0 still allows one request.
bool GuardedHttpServer::process_and_close_socket(int sock) {
  auto connection = std::make_shared<Connection>(sock);
  connection->requests_left = std::max<std::size_t>(keep_alive_max_count_, 1);
  std::lock_guard lock(mutex_);
  Wait(connection);
  return true;
}

// Needs mutex_ held. Once stopping, it closes the connection instead, so none is added after the
// waiting ones were cleared.
void GuardedHttpServer::Wait(const std::shared_ptr<Connection>& connection) {
  if (stopping_) {
    ::close(connection->fd);
    return;
  }
  connection->reading = false;
  connection->since = Clock::now();
  connection->deadline = connection->since + limits_.header_time;
  if (waiting_.size() >= limits_.idle) {
    // Room for one more: the connection waiting longest goes, one that never showed the token first.
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      // false sorts before true, so a connection without the token goes before one with it,
      // however recent; among equals the earliest since goes.
      if (oldest == waiting_.end() || std::pair(it->second->authorised.load(), it->second->since) <
                                          std::pair(oldest->second->authorised.load(), oldest->second->since)) {
        oldest = it;
      }
    }
    Close(oldest->second);
    waiting_.erase(oldest);
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = connection->fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, connection->fd, &event);
  waiting_[connection->fd] = connection;
}

// Only for a connection that no thread is serving; the caller takes it out of waiting_.
void GuardedHttpServer::Close(const std::shared_ptr<Connection>& connection) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
  ::shutdown(connection->fd, SHUT_RDWR);
  ::close(connection->fd);
}

// Frees a thread when all are taken, choosing among connections whose headers are still coming in,
// in the same order as Wait. Requests already being answered are left alone. The socket is only
// shut down here: closing it would let its number be reused while its thread still reads from it.
void GuardedHttpServer::CloseOneSlowSender() {
  std::shared_ptr<Connection> slowest;
  for (const auto& connection : served_) {
    if (!connection->reading || connection->closing) continue;
    if (!slowest || std::pair(connection->authorised.load(), connection->since) <
                        std::pair(slowest->authorised.load(), slowest->since)) {
      slowest = connection;
    }
  }
  if (!slowest) return;
  slowest->closing = true;
  ::shutdown(slowest->fd, SHUT_RDWR);  // its thread sees the end and closes it
}

void GuardedHttpServer::Poll() {
  epoll_event events[64];
  while (!stopping_) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_.empty()) {
        auto first = std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
          return a.second->deadline < b.second->deadline;
        });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first->second->deadline - Clock::now());
        // The cast cuts off part of a millisecond, so one is added: with 0.6 ms left, a timeout of
        // 0 would wake the poller again and again before the deadline.
        timeout = static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
      }
    }
    const int ready = ::epoll_wait(epoll_, events, 64, timeout);
    if (ready < 0 && errno != EINTR) break;
    std::lock_guard lock(mutex_);
    // Checked again under the lock, as the stop may have come during the wait; a connection handed
    // over before it is in served_, where StopAndCloseIdle finds it.
    if (stopping_) break;
    for (int i = 0; i < ready; ++i) {
      auto found = waiting_.find(events[i].data.fd);
      if (found == waiting_.end()) continue;  // the wake-up, or one closed meanwhile
      std::shared_ptr<Connection> connection = found->second;
      waiting_.erase(found);
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->fd, nullptr);
      // Done before this connection joins served_, so it cannot be the one chosen. The thread that
      // comes free then takes it from the workers' waiting list.
      if (workers_.Busy() >= limits_.threads) CloseOneSlowSender();
      connection->reading = true;
      served_.push_back(connection);
      if (auto refused = workers_.Enqueue([this, connection] { Serve(connection); })) {
        // mutex_ has been held since the push, so the last entry is still this connection.
        served_.pop_back();
        SendBusy(connection->fd);
        Close(connection);
      }
    }
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second->deadline <= now) {
        Close(it->second);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void GuardedHttpServer::Serve(const std::shared_ptr<Connection>& connection) {
  current_ = connection.get();
  SocketStream stream(*this, *connection);
  for (;;) {
    bool client_closes = false;
    const bool last = connection->requests_left <= 1 || stopping_;
    // The library calls the function once the headers are read; from then on the header deadline
    // no longer applies and CloseOneSlowSender passes this connection over.
    const bool answered = process_request(stream, last, client_closes, [this, &connection](httplib::Request&) {
      std::lock_guard lock(mutex_);
      connection->reading = false;
    });
    --connection->requests_left;
    std::lock_guard lock(mutex_);
    const bool next = answered && !client_closes && !last && !stopping_ && !connection->closing;
    // These bytes have already left the socket, so epoll would not report them; the same thread
    // must go on, with a fresh deadline.
    if (next && connection->buffer_used < connection->buffer.size()) {
      // The next request is already here.
      connection->reading = true;
      connection->since = Clock::now();
      connection->deadline = connection->since + limits_.header_time;
      continue;
    }
    // Removed before the socket is closed and under the same lock, so no other thread can shut
    // down a number that has since been given to a new socket.
    served_.remove(connection);
    connection->buffer.clear();
    connection->buffer_used = 0;
    if (next) {
      Wait(connection);
    } else {
      ::shutdown(connection->fd, SHUT_RDWR);
      ::close(connection->fd);
    }
    break;
  }
  current_ = nullptr;
}

// Requests whose headers are in are answered to the end; waiting connections and those still
// sending headers are cut off. stopping_ comes first, so a connection finishing meanwhile is
// closed, not put back.
void GuardedHttpServer::StopAndCloseIdle() {
  stopping_ = true;
  stop();
  std::lock_guard lock(mutex_);
  for (auto& [fd, connection] : waiting_) Close(connection);
  waiting_.clear();
  for (const auto& connection : served_) {
    if (connection->reading && !connection->closing) {
      connection->closing = true;
      ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
}

// Can run more than once: by the library's queue and again by the destructor. The poller is joined
// first, so it hands out no more work; then the workers finish, without mutex_, which Serve needs
// to end.
void GuardedHttpServer::ShutdownPoller() {
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  if (poller_.joinable()) poller_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& [fd, connection] : waiting_) Close(connection);
    waiting_.clear();
  }
  workers_.Shutdown();
}

std::size_t GuardedHttpServer::OpenConnections() const {
  std::lock_guard lock(mutex_);
  // Moves between the two happen under this lock, so none is counted twice or missed.
  return waiting_.size() + served_.size();
}

std::size_t GuardedHttpServer::WaitingConnections() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace qv::headless
