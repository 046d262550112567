// The loopback HTTP server of quelvorin-headless: the embedded front-end, the bridge (/call, and the call
// socket announced by /call-socket), the event stream (/events) and the scripted dialogs (/dialog, /dialogs).
// Listens on 127.0.0.1 only; every request must name this server in its Host header and, but for the
// page's own script and styles, carry the run's token: in the X-Quelvorin-Token header, or in the address
// where a browser cannot add a header (the page itself, /events). Never in a cookie: a browser sends the
// cookies of 127.0.0.1 to every loopback port, so any other local server the browser visits would get it. A call's answer is sent from the
// method table's own JSON text, wrapped in its envelope on the way out: never copied, never parsed again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_entry.h"
#include "headless/call_socket.h"
#include "headless/headless_shell.h"
#include "platform/error_or.h"
#include "platform/json.h"

namespace qv::headless {

class GuardedHttpServer;

class Server {
 public:
  Server(HeadlessShell& shell, BridgeEntry entry, std::string token);
  ~Server();

  // Binds 127.0.0.1:`port` (0: any free port) and returns the bound port.
  ErrorOr<int> Bind(int port);
  // Serves until Stop(); returns once every request in flight has finished.
  void Run();
  // Any thread: stops accepting, ends the event streams, lets calls in flight finish.
  void Stop();

 private:
  void Route();
  enum class Access { kRefused, kToken, kPublic };
  Access Allowed(const void* request, int port) const;

  HeadlessShell& shell_;
  BridgeEntry entry_;
  std::string token_;
  int port_ = 0;
  int listen_socket_ = -1;
  std::atomic<bool> returned_{false};
  std::unique_ptr<GuardedHttpServer> http_;
  std::unique_ptr<CallSocket> call_socket_;
  int call_socket_port_ = 0;
};

// A fresh random token: 32 bytes as 64 hex digits.
std::string RandomToken();

}  // namespace qv::headless
