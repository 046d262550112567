// quelvorin-headless against clients that hold connections open: thousands that connect and say nothing,
// and hundreds that send a header line now and then and never finish (on both of its ports). Real calls
// are still answered, the slow ones are cut off, and SIGTERM still ends the host.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the host closed `fd` (rather than leaving it open) within `limit`.
bool ClosedByHost(int fd, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  char buffer[512];
  while (Clock::now() < until) {
    pollfd wait{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
  }
  return false;
}

// As many descriptors as the hard limit allows: the test holds thousands of connections, the host as many.
std::size_t RaiseDescriptorLimit(std::size_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted && limit.rlim_max > limit.rlim_cur) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

TEST(SlowClients, NeitherSilentNorTricklingConnectionsStarveCallsOrHoldUpTheStop) {
  constexpr std::size_t kSilent = 2000;
  constexpr std::size_t kTrickling = 300;  // per port: more than the host's 256 connection threads
  const std::size_t descriptors = RaiseDescriptorLimit(2 * (kSilent + 2 * kTrickling) + 200);
  const std::size_t silent_count = std::min(kSilent, descriptors > 2 * kTrickling + 300 ? (descriptors - 2 * kTrickling - 300) / 2 : 0);
  ASSERT_GE(silent_count, 300u) << "too few descriptors for the test: " << descriptors;

  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  auto client = host.Client();
  auto announced = client->Get("/call-socket");
  ASSERT_TRUE(announced && announced->status == 200);
  const int socket_port = nlohmann::json::parse(announced->body).at("port").get<int>();

  std::vector<int> silent;
  for (std::size_t i = 0; i < silent_count; ++i) {
    const int fd = Connect(i % 2 == 0 ? host.port() : socket_port);
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  // Each starts a request (or a handshake) and then sends one more header line a second, for ever.
  std::vector<int> trickling;
  for (int port : {host.port(), socket_port}) {
    const std::string start = (port == host.port() ? "GET /dialogs HTTP/1.1\r\nHost: 127.0.0.1:"
                                                   : "GET /calls HTTP/1.1\r\nHost: 127.0.0.1:") +
                              std::to_string(port) + "\r\n";
    for (std::size_t i = 0; i < kTrickling; ++i) {
      const int fd = Connect(port);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
      trickling.push_back(fd);
    }
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (int fd : trickling) (void)::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Real calls are answered meanwhile, over HTTP and over the call socket.
  const auto asked = Clock::now();
  const test::CallAnswer answer = host.Call("GetCredentials", "[null,null]");
  const auto call_time = Clock::now() - asked;
  EXPECT_TRUE(answer.ok) << answer.status << " " << answer.error;
  const int page_socket = Connect(socket_port);
  const std::string handshake = "GET /calls?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(socket_port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ASSERT_EQ(::send(page_socket, handshake.data(), handshake.size(), MSG_NOSIGNAL), static_cast<ssize_t>(handshake.size()));
  timeval timeout{30, 0};
  ::setsockopt(page_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char head[13] = {};
  EXPECT_EQ(::recv(page_socket, head, 12, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(head), "HTTP/1.1 101") << "the page's socket is let in";

  // The trickling ones are cut off, however steadily they send.
  const auto cut_from = Clock::now();
  std::size_t cut = 0;
  for (int fd : trickling) cut += ClosedByHost(fd, std::chrono::seconds(60)) ? 1 : 0;
  const auto cut_time = Clock::now() - cut_from;
  EXPECT_EQ(cut, trickling.size());

  // A stop ends the host at once, the silent connections and the open page socket notwithstanding.
  const auto stop_from = Clock::now();
  ::kill(host.pid(), SIGTERM);
  const int status = host.WaitForExit(30);
  const auto stop_time = Clock::now() - stop_from;
  EXPECT_EQ(status, 0) << "the host did not end on SIGTERM";
  done = true;
  trickle.join();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::cout << "call answered in " << duration_cast<milliseconds>(call_time).count() << " ms, trickling cut within "
            << duration_cast<milliseconds>(cut_time).count() << " ms, stopped in "
            << duration_cast<milliseconds>(stop_time).count() << " ms (" << silent_count << " silent, "
            << trickling.size() << " trickling)\n";
  for (int fd : silent) ::close(fd);
  for (int fd : trickling) ::close(fd);
  ::close(page_socket);
}

// Under a limit of 150 tasks (threads count), more connections than threads can be had: the host refuses
// or holds back the excess and keeps serving instead of ending. Root is not held to the limit, so the host
// runs as another user. The limit counts every task of that user on the machine, so the user is one of this
// test's own, which no other process is: with nobody, another suite's processes ate into the host's 150.
TEST(SlowClients, UnderATaskLimitTheHostKeepsServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user under a task limit";
  test::TempDir folder;
  const auto config = folder.File("config");
  std::filesystem::create_directories(config);
  const uid_t kLoneUser = static_cast<uid_t>(3'000'000 + ::getpid() % 1'000'000);  // no account has it
  ASSERT_EQ(::chown(folder.path().c_str(), kLoneUser, kLoneUser), 0);
  ASSERT_EQ(::chown(config.c_str(), kLoneUser, kLoneUser), 0);
  test::HeadlessProcess::Settings settings;
  settings.config_dir = config;
  settings.before_start = [kLoneUser] {
    rlimit tasks{150, 150};
    if (::setgid(kLoneUser) != 0 || ::setuid(kLoneUser) != 0 || ::setrlimit(RLIMIT_NPROC, &tasks) != 0) ::_exit(126);
  };
  test::HeadlessProcess host(settings);
  ASSERT_TRUE(host.ready()) << host.StandardError();

  // 300 requests whose headers never end: each that gets a thread holds it until its headers' time is up.
  std::vector<int> trickling;
  const std::string start = "GET /dialogs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\n";
  for (int i = 0; i < 300; ++i) {
    const int fd = Connect(host.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    trickling.push_back(fd);
  }
  auto client = host.Client();
  client->set_read_timeout(60, 0);
  auto answer = client->Post("/call/GetCredentials", "[null,null]", "application/json");
  ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find(R"("ok":true)"), std::string::npos) << answer->body;
  for (int fd : trickling) ::close(fd);
  EXPECT_EQ(host.Stop(), 0) << host.StandardError();
}

}  // namespace
}  // namespace qv
