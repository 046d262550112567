// The host's HTTP server with its connections kept in hand. The library gives every connection a thread
// from the moment it is accepted for as long as its client keeps sending something: thousands of clients
// that connect and say nothing, or a few hundred that send a header line every few seconds, held every
// thread, kept real calls waiting and made a stop wait behind them for ever.
//
// Here a connection holds a thread only while it sends a request and is answered. Connections between
// requests (and new ones that have sent nothing yet) wait in one poller, costing a descriptor each. A
// request's headers, counted from the moment its connection started waiting, must come within
// `header_time`, or the connection is closed. When every thread is busy and a connection has a request
// ready, the one sending its headers longest — one that never showed the token first — is closed to make
// room. Stop() closes every connection that is not being answered at once; those finish their answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "headless/connection_workers.h"

namespace qv::headless {

class GuardedHttpServer : public httplib::Server {
 public:
  struct Limits {
    std::chrono::milliseconds header_time{10'000};
    std::size_t threads = ConnectionWorkers::kDefaultLimit;
    std::size_t waiting_for_thread = 1024;  // ready connections beyond these are answered 503 and closed
    std::size_t idle = 8192;                // waiting connections beyond these close the oldest unproven one
  };

  GuardedHttpServer();
  explicit GuardedHttpServer(Limits limits);
  ~GuardedHttpServer() override;

  // From the pre-routing handler: the connection of the request being handled showed the token.
  static void MarkAuthorised();
  // Stops accepting and closes every connection not being answered; those finish their answer.
  void StopAndCloseIdle();
  // Connections open, and those of them that wait between requests (holding no thread).
  std::size_t OpenConnections() const;
  std::size_t WaitingConnections() const;

 private:
  struct Connection;
  class SocketStream;
  class AdoptingQueue;

  // Called (through the task queue, on the accepting thread) for every accepted socket: it starts waiting.
  bool process_and_close_socket(int sock) override;
  void Wait(const std::shared_ptr<Connection>& connection);
  void Poll();
  void Serve(const std::shared_ptr<Connection>& connection);
  void Close(const std::shared_ptr<Connection>& connection);  // with mutex_ held
  void CloseOneSlowSender();                                  // with mutex_ held
  void ShutdownPoller();

  static thread_local Connection* current_;  // the connection the calling thread serves

  const Limits limits_;
  std::atomic<bool> stopping_{false};
  int epoll_ = -1;
  int wake_ = -1;
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> waiting_;  // by descriptor
  std::list<std::shared_ptr<Connection>> served_;       // holding a thread
  std::thread poller_;
  ConnectionWorkers workers_;
};

}  // namespace qv::headless
