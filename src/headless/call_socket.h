// CallSocket: bridge calls over a WebSocket, on a second loopback port beside the HTTP one.
//
// A browser pays for every fetch (a request through its network service, headers, cookies, checks) several
// times what the host spends answering a small call; a page that sends 20,000 rows one by one spent most of
// its time there. Over one open WebSocket a call is one message each way.
//
// Handshake: GET /calls on 127.0.0.1:PORT or localhost:PORT, with the run's token (?token=, as a browser
// cannot add a header to it, or the X-Quelvorin-Token header), and, when an Origin is given (browsers always give one), the host's own page as origin.
// Anything else is answered 403 and closed.
// Messages: the client sends {"id":<number>,"method":"<name>","args":[…]}; the host answers each, in the
// order the calls finish, with {"id":<same>,"ok":true,"result":…} or {"id":<same>,"ok":false,"error":"…"}
// — the same answer POST /call/<name> gives, with the id in front. Calls of one connection run concurrently,
// each on a thread of its own, as calls over HTTP do. A call's answer waits in its socket's own queue, so a
// client that does not read its answers holds up no other socket's calls; one that lets more than
// `queued_answer_bytes` pile up, or reads nothing for `stall_time` while answers wait, is closed.
// A connection has `handshake_time` for its whole handshake. When every connection thread is taken, the
// connection longest in its handshake is closed to make room; when none is, the new one is refused (503).
// A result of kParkedAnswerBytes or more (a read workbook's rows) is answered {"id":<same>,"ok":true,
// "fetch":"/answer/<64 hex>"} instead: a browser takes a message of hundreds of megabytes over a WebSocket
// far more slowly than the same bytes over HTTP. The address serves the result's text once, to a request
// that carries the token like any other; it is forgotten when fetched or when its socket closes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/bridge_entry.h"
#include "app/one_time_answers.h"
#include "headless/connection_workers.h"
#include "platform/error_or.h"
#include "records/json_writer.h"

namespace qv::headless {

class CallSocket {
 public:
  struct Limits {
    std::size_t connections = ConnectionWorkers::kDefaultLimit;
    std::size_t calls = ConnectionWorkers::kDefaultLimit;
    std::size_t queued_answer_bytes = std::size_t{32} << 20;
    std::chrono::milliseconds stall_time{30'000};
    std::chrono::milliseconds handshake_time{10'000};
  };

  CallSocket(BridgeEntry entry, std::string token);
  CallSocket(BridgeEntry entry, std::string token, Limits limits);
  ~CallSocket();
  CallSocket(const CallSocket&) = delete;
  CallSocket& operator=(const CallSocket&) = delete;

  // Listens on 127.0.0.1, any free port; `page_port` is the HTTP port whose page may connect.
  ErrorOr<int> Bind(int page_port);
  // Accepts connections until Stop(); returns once every connection and call has ended.
  void Run();
  // Any thread: stops accepting and ends every connection; calls in flight finish first.
  void Stop();

  static constexpr std::size_t kParkedAnswerBytes = std::size_t{1} << 20;
  // The parked result with this token, handed over once; none when there is no such result (any more).
  std::optional<JsonBuffer> TakeParked(const std::string& token);
  // Whether a parked result with this token waits, and its size; it stays parked.
  std::optional<std::size_t> ParkedSize(const std::string& token);

 private:
  struct Connection;
  void Accept(int fd);
  void Serve(int fd);
  bool Handshake(Connection& connection);
  void Answer(const std::shared_ptr<Connection>& connection, std::string message);
  bool Receive(Connection& connection, char* into, std::size_t size);
  void Drain(Connection& connection);

  const Limits limits_;
  BridgeEntry entry_;
  std::string token_;
  int port_ = 0;
  int page_port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::mutex open_mutex_;
  std::set<int> open_fds_;
  std::map<int, std::chrono::steady_clock::time_point> handshaking_;  // with open_mutex_ held
  OneTimeAnswers<JsonBuffer> parked_{kParkedAnswerBytes};  // each kept for the connection whose call it answers
  ConnectionWorkers connections_;
  ConnectionWorkers calls_;
};

}  // namespace qv::headless
