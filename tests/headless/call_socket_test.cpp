// The call socket over real sockets, with a raw WebSocket client: the handshake's checks, calls answered by
// id (concurrently), large and fragmented messages, and clients that break the protocol.
#include "headless/call_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "headless/server.h"
#include "headless/websocket.h"
#include "platform/json.h"

#include "support/one_way_gate.h"

namespace qv::headless {
namespace {

using namespace std::chrono_literals;

// A WebSocket client that writes exactly the bytes a test asks for.
class RawClient {
 public:
  // Connects at once over loopback. A refused connection is only recorded, so a test that cares
  // has to ask connected() before it writes.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each recv at twenty seconds, so a server that never answers shows up as a failed read
    // and not as a hanging test.
    timeval timeout{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Write(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  // Everything until the host closes the connection.
  std::string ReadRest() {
    std::string rest;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<std::size_t>(got));
    return rest;
  }

  // The answer's head (status line and headers).
  std::string ReadHead() {
    // One byte at a time, so that nothing after the blank line is consumed: frames sent right
    // behind the head stay in the socket for ReadFrame. If the connection ends or times out first,
    // the part that arrived is returned.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) head += c;
    return head;
  }

  // One client frame, masked (unless told otherwise) with a fixed mask.
  void SendFrame(websocket::Opcode opcode, std::string_view payload, bool fin = true, bool masked = true) {
    Write(Frame(opcode, payload, fin, masked));
  }
  // Sends one frame whole; false once the host closed the connection.
  bool TrySendFrame(websocket::Opcode opcode, std::string_view payload) {
    const std::string frame = Frame(opcode, payload, true, true);
    for (std::size_t sent = 0; sent < frame.size();) {
      const ssize_t wrote = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += static_cast<std::size_t>(wrote);
    }
    return true;
  }
  static std::string Frame(websocket::Opcode opcode, std::string_view payload, bool fin, bool masked) {
    std::string frame = websocket::FrameHeader(opcode, payload.size());
    if (!fin) frame[0] = static_cast<char>(frame[0] & 0x7F);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) {
      frame[1] = static_cast<char>(frame[1] | 0x80);
      frame.append(reinterpret_cast<const char*>(mask), 4);
      for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i & 3]));
    } else {
      frame += payload;
    }
    return frame;
  }

  // The next server frame; none when the connection ended.
  std::optional<websocket::Message> ReadFrame() {
    unsigned char head[2];
    if (!ReadExactly(reinterpret_cast<char*>(head), 2)) return std::nullopt;
    EXPECT_EQ(head[0] & 0x80, 0x80) << "server frames are whole";
    EXPECT_EQ(head[1] & 0x80, 0) << "server frames are not masked";
    std::uint64_t size = head[1] & 0x7F;
    // Up to 125 the second byte holds the length itself; 126 announces two more length bytes and
    // 127 eight, highest first. The bytes 0x01 0x2C give (1 << 8) | 44 = 300.
    if (size >= 126) {
      unsigned char extended[8];
      std::size_t bytes = size == 126 ? 2 : 8;
      if (!ReadExactly(reinterpret_cast<char*>(extended), bytes)) return std::nullopt;
      size = 0;
      for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
    }
    websocket::Message message{static_cast<websocket::Opcode>(head[0] & 0x0F), std::string(size, '\0')};
    if (size > 0 && !ReadExactly(message.payload.data(), size)) return std::nullopt;
    return message;
  }

 private:
  // recv may deliver less than was asked for, so this loops until the full size is there. An
  // orderly close, an error and the timeout all return false, which ReadFrame passes on as no
  // frame.
  bool ReadExactly(char* into, std::size_t size) {
    while (size > 0) {
      ssize_t got = ::recv(fd_, into, size, 0);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

using Gate = test::OneWayGate;

class CallSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeMethods methods;
    methods.has_method = [](std::string_view method) { return method == "Echo" || method == "Wait"; };
    methods.call = [this](std::string_view method, CallArguments& call) -> ErrorOr<JsonBuffer> {
    Json arguments = call.TakeRest();
      if (method == "Wait") {
        gate_.Wait();
        return JsonBuffer("\"released\"");
      }
      if (arguments.size() == 1 && arguments[0] == "fail") return Error{"Echo: asked to fail"};
      return JsonBuffer(arguments.dump());
    };
    server_ = std::make_unique<Server>(shell_, BridgeEntry(methods), token_);
    auto port = server_->Bind(0);
    ASSERT_TRUE(port.ok()) << port.error_text();
    page_port_ = *port;
    serving_ = std::thread([this] { server_->Run(); });
    httplib::Client client("127.0.0.1", page_port_);
    auto announced = client.Get("/call-socket", {{"X-Quelvorin-Token", token_}});
    ASSERT_TRUE(announced && announced->status == 200);
    socket_port_ = Json::parse(announced->body).at("port").get<int>();
    ASSERT_NE(socket_port_, page_port_);
  }
  void TearDown() override {
    gate_.Open();
    server_->Stop();
    serving_.join();
  }

  // A host_port of 0 stands for the socket's own port; another value changes only the Host header,
  // not where the client connects. Each extra header must bring its own line end, because the
  // blank line that closes the head follows directly.
  std::string Handshake(const std::string& target, const std::string& extra_headers, int host_port = 0) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_port ? host_port : socket_port_) +
           "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra_headers + "\r\n";
  }
  // Names the page's port and not the socket's, since the browser's origin is where the page was
  // loaded from.
  std::string PageOrigin() const { return "Origin: http://localhost:" + std::to_string(page_port_) + "\r\n"; }

  // A client past the handshake, as the page opens it: the token in the address and the page's origin.
  std::unique_ptr<RawClient> Open() {
    auto client = std::make_unique<RawClient>(socket_port_);
    client->Write(Handshake("/calls?token=" + token_, PageOrigin()));
    std::string head = client->ReadHead();
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    return client;
  }

  // Declared ahead of server_, which is built on it: members are destroyed in reverse order, so
  // the shell is still there when the server goes.
  HeadlessShell shell_;
  const std::string token_ = RandomToken();
  std::unique_ptr<Server> server_;
  std::thread serving_;
  int page_port_ = 0;
  int socket_port_ = 0;
  Gate gate_;
};

// The accept value is the Base64 form of a SHA-1 over the key and the protocol's fixed GUID. A
// known pair shows a mistake in any of these steps without a socket being involved.
TEST(WebSocket, AcceptKeyIsTheOneOfTheProtocolsExample) {
  EXPECT_EQ(websocket::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(CallSocketTest, OnlyTheHostsOwnPageWithTheTokenIsLetIn) {
  const std::string cookie = "Cookie: qv_token=" + token_ + "\r\n";
  const std::string header = "X-Quelvorin-Token: " + token_ + "\r\n";
  const std::string address = "/calls?token=" + token_;
  struct Case {
    const char* name;
    std::string request;
    bool accepted;
  };
  const Case cases[] = {
      {"token in the address and own page", Handshake(address, PageOrigin()), true},
      {"token header (a script)", Handshake("/calls", header), true},
      // A cookie of 127.0.0.1 reaches every loopback server: never a way in.
      {"cookie and own page", Handshake("/calls", cookie + PageOrigin()), false},
      {"token in the address, no origin (a script)", Handshake("/calls?token=" + token_, ""), true},
      {"no token", Handshake("/calls", PageOrigin()), false},
      {"another token", Handshake("/calls?token=" + std::string(64, '0'), PageOrigin()), false},
      {"another page's origin", Handshake(address, "Origin: http://127.0.0.1:1\r\n"), false},
      {"another site's origin", Handshake(address, "Origin: http://evil.example\r\n"), false},
      {"a foreign Host (rebinding)", Handshake(address, "", 1), false},
      {"another path", Handshake("/other", header), false},
      {"another protocol version",
       "GET /calls HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(socket_port_) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + header + "\r\n",
       false},
      {"no upgrade", "GET /calls HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(socket_port_) + "\r\n" + header + "\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(socket_port_);
    ASSERT_TRUE(client.connected());
    client.Write(c.request);
    std::string head = client.ReadHead();
    if (c.accepted) {
      EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
      EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    } else {
      EXPECT_EQ(head.rfind("HTTP/1.1 403 ", 0), 0u) << head;
    }
  }
}

// One connection carries all the messages. A failed call is an answer with ok set to false and
// does not close the socket: ids 8 to 10 fail, and the fragmented messages after them are still
// served.
TEST_F(CallSocketTest, CallsAreAnsweredByIdAsOverHttp) {
  auto client = Open();
  struct Case {
    std::string message;
    std::string answer;
  };
  // Answers are compared as text, so the order of the keys (id, ok, then result or error) is part
  // of what is checked.
  const Case cases[] = {
      {R"({"id":7,"method":"Echo","args":["a",1]})", R"({"id":7,"ok":true,"result":["a",1]})"},
      {R"({"id":8,"method":"Echo","args":["fail"]})", R"({"id":8,"ok":false,"error":"Echo: asked to fail"})"},
      {R"({"id":9,"method":"Nope","args":[]})", R"({"id":9,"ok":false,"error":"unknown method: Nope"})"},
      {R"({"id":10,"method":"Echo","args":{"not":"a list"}})",
       R"({"id":10,"ok":false,"error":"Echo: arguments must be a JSON list, got object"})"},
  };
  for (const Case& c : cases) {
    client->SendFrame(websocket::Opcode::kText, c.message);
    auto frame = client->ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, websocket::Opcode::kText);
    EXPECT_EQ(frame->payload, c.answer);
  }
  // Sizes that need the 16- and 64-bit length forms, and a message sent in fragments.
  for (std::size_t size : {200u, 70'000u}) {
    // 200 is above the 125 that fit into the header's second byte, and 70,000 is above the 65,535
    // that fit into two bytes. The echoed answer is about as long, so both directions use the
    // longer forms.
    std::string text(size, 'x');
    std::string message = R"({"id":11,"method":"Echo","args":[")" + text + R"("]})";
    // The first ten bytes are {"id":11," and no JSON on their own, so the server can answer only
    // after joining both fragments.
    client->SendFrame(websocket::Opcode::kText, message.substr(0, 10), /*fin=*/false);
    client->SendFrame(websocket::Opcode::kPing, "still there?");  // control frames may come between fragments
    client->SendFrame(websocket::Opcode::kContinuation, message.substr(10));
    // The pong has to come first: the call is not complete until the last fragment, while the ping
    // is answered as soon as it is read.
    auto pong = client->ReadFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, websocket::Opcode::kPong);
    EXPECT_EQ(pong->payload, "still there?");
    auto frame = client->ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"id":11,"ok":true,"result":[")" + text + R"("]})");
  }
}

// With the gate shut, id 1 cannot be answered. If calls ran one after the other, id 2 would be
// stuck behind it and the first read would time out.
TEST_F(CallSocketTest, ALongCallDoesNotHoldBackTheNextOne) {
  auto client = Open();
  client->SendFrame(websocket::Opcode::kText, R"({"id":1,"method":"Wait","args":[]})");
  client->SendFrame(websocket::Opcode::kText, R"({"id":2,"method":"Echo","args":["quick"]})");
  auto first = client->ReadFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, R"({"id":2,"ok":true,"result":["quick"]})");
  // Opened only after the quick answer was read, which fixes the order of the two answers.
  gate_.Open();
  auto second = client->ReadFrame();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, R"({"id":1,"ok":true,"result":"released"})");
}

TEST_F(CallSocketTest, ClientsThatBreakTheProtocolAreClosedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(RawClient&)> send;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"unmasked frame", [](RawClient& c) { c.SendFrame(websocket::Opcode::kText, "{}", true, false); },
       websocket::kCloseProtocolError},
      {"continuation without a message", [](RawClient& c) { c.SendFrame(websocket::Opcode::kContinuation, "x"); },
       websocket::kCloseProtocolError},
      {"binary message", [](RawClient& c) { c.SendFrame(websocket::Opcode::kBinary, "x"); },
       websocket::kCloseUnsupported},
      {"not a call", [](RawClient& c) { c.SendFrame(websocket::Opcode::kText, R"(["Echo"])"); },
       websocket::kCloseUnsupported},
      {"text that is not UTF-8",
       [](RawClient& c) { c.SendFrame(websocket::Opcode::kText, "{\"id\":1,\"method\":\"Echo\",\"args\":[\"\xC3\"]}"); },
       websocket::kCloseInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Open();
    c.send(*client);
    auto frame = client->ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, websocket::Opcode::kClose);
    ASSERT_GE(frame->payload.size(), 2u);
    EXPECT_EQ((static_cast<unsigned char>(frame->payload[0]) << 8) | static_cast<unsigned char>(frame->payload[1]),
              c.code);
    EXPECT_FALSE(client->ReadFrame()) << "the connection ends after the close frame";
  }
}

// A large result is kept for one fetch over HTTP, with the token, and forgotten with its socket.
TEST_F(CallSocketTest, ALargeResultIsFetchedOnceOverHttp) {
  httplib::Client http("127.0.0.1", page_port_);
  const std::string big(CallSocket::kParkedAnswerBytes, 'b');
  auto ask = [&](RawClient& client, int id) {
    client.SendFrame(websocket::Opcode::kText,
                     R"({"id":)" + std::to_string(id) + R"(,"method":"Echo","args":[")" + big + R"("]})");
    auto frame = client.ReadFrame();
    EXPECT_TRUE(frame);
    Json answer = Json::parse(frame ? frame->payload : "{}");
    EXPECT_EQ(answer.value("id", 0), id);
    EXPECT_EQ(answer.value("ok", false), true);
    EXPECT_FALSE(answer.contains("result")) << "a large result travels apart";
    return answer.value("fetch", std::string());
  };
  auto client = Open();
  const std::string address = ask(*client, 1);
  ASSERT_EQ(address.rfind("/answer/", 0), 0u) << address;
  auto refused = http.Get(address);  // no token
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // Asking whether it is there does not take it.
  auto asked = http.Head(address, {{"X-Quelvorin-Token", token_}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  auto fetched = http.Get(address, {{"X-Quelvorin-Token", token_}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, "[\"" + big + "\"]");
  auto again = http.Get(address, {{"X-Quelvorin-Token", token_}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404) << "served once";

  // The page closes its socket without fetching: once the socket has ended, the answer is gone. One fetch
  // tells, as a fetch would take an answer that is still there.
  const std::string unfetched = ask(*client, 2);
  client->SendFrame(websocket::Opcode::kClose, websocket::ClosePayload(websocket::kCloseNormal, ""));
  auto closed = client->ReadFrame();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->opcode, websocket::Opcode::kClose);
  EXPECT_FALSE(client->ReadFrame()) << "the socket ends after its close frame";
  auto late = http.Get(unfetched, {{"X-Quelvorin-Token", token_}});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);
}

// Stopping the host while a page holds its socket open (and a call is running) returns once the call is
// answered; the page gets the answer, then the end of the socket.
TEST_F(CallSocketTest, StopEndsOpenSocketsOnceTheirCallsAreAnswered) {
  auto client = Open();
  client->SendFrame(websocket::Opcode::kText, R"({"id":1,"method":"Wait","args":[]})");
  client->SendFrame(websocket::Opcode::kText, R"({"id":2,"method":"Echo","args":["running"]})");
  auto running = client->ReadFrame();  // the socket is served; the waiting call is in flight
  ASSERT_TRUE(running);
  EXPECT_EQ(running->payload, R"({"id":2,"ok":true,"result":["running"]})");

  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::thread stopper([&] {
    server_->Stop();
    serving_.join();
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  });
  gate_.Open();
  auto answer = client->ReadFrame();
  ASSERT_TRUE(answer) << "the call in flight is answered before the socket ends";
  EXPECT_EQ(answer->payload, R"({"id":1,"ok":true,"result":"released"})");
  EXPECT_FALSE(client->ReadFrame()) << "then the socket ends";
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return stopped; })) << "Stop never returned";
  }
  if (!stopped) std::abort();  // a stuck stop would hang every later test
  stopper.join();
  serving_ = std::thread([] {});
}

// A call socket of its own with small limits, and clients that misbehave.
class CallSocketLimitsTest : public ::testing::Test {
 protected:
  void Start(CallSocket::Limits limits) {
    BridgeMethods methods;
    methods.has_method = [](std::string_view method) { return method == "Echo"; };
    methods.call = [](std::string_view, CallArguments& call) -> ErrorOr<JsonBuffer> {
      return JsonBuffer(call.TakeRest().dump());
    };
    socket_ = std::make_unique<CallSocket>(BridgeEntry(methods), token_, limits);
    auto port = socket_->Bind(1);
    ASSERT_TRUE(port.ok()) << port.error_text();
    port_ = *port;
    running_ = std::thread([this] { socket_->Run(); });
  }
  void TearDown() override {
    if (socket_) socket_->Stop();
    if (running_.joinable()) running_.join();
  }
  std::string Handshake() const {
    return "GET /calls?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  }
  std::unique_ptr<RawClient> Open() {
    auto client = std::make_unique<RawClient>(port_);
    client->Write(Handshake());
    const std::string head = client->ReadHead();
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    return client;
  }
  // Answers `id` with an echo of "ping".
  static void ExpectEcho(RawClient& client, int id) {
    client.SendFrame(websocket::Opcode::kText, R"({"id":)" + std::to_string(id) + R"(,"method":"Echo","args":["ping"]})");
    auto frame = client.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":["ping"]})");
  }

  const std::string token_ = RandomToken();
  std::unique_ptr<CallSocket> socket_;
  std::thread running_;
  int port_ = 0;
};

// A client that sends calls and never reads the answers fills its own queue, not the host's call threads:
// another socket's calls are answered meanwhile, and the one that stopped reading is closed.
TEST_F(CallSocketLimitsTest, AClientThatStopsReadingHoldsUpNoOtherSocket) {
  CallSocket::Limits limits;
  limits.calls = 4;
  limits.queued_answer_bytes = std::size_t{4} << 20;
  Start(limits);
  auto deaf = Open();
  const std::string big(512 * 1024, 'd');
  for (int id = 1; id <= 64; ++id) {  // 32 MiB of answers, far more than the socket's buffers and the queue
    if (!deaf->TrySendFrame(websocket::Opcode::kText,
                            R"({"id":)" + std::to_string(id) + R"(,"method":"Echo","args":[")" + big + R"("]})")) {
      break;  // closed already
    }
  }
  auto other = Open();
  ExpectEcho(*other, 1);
  // The deaf client finds its socket closed: what it can still read ends before all 64 answers.
  int answers = 0;
  while (auto frame = deaf->ReadFrame()) ++answers;
  EXPECT_LT(answers, 64);
  ExpectEcho(*other, 2);
}

TEST_F(CallSocketLimitsTest, SocketsBeyondTheLimitAreRefusedAndOnesStuckInTheHandshakeMakeRoom) {
  CallSocket::Limits limits;
  limits.connections = 2;
  Start(limits);
  auto first = Open();
  RawClient silent(port_);  // connects and says nothing: it holds the second thread
  ASSERT_TRUE(silent.connected());
  auto second = Open();     // takes the silent one's place
  EXPECT_FALSE(silent.ReadFrame()) << "the connection that never shook hands is closed";
  ExpectEcho(*first, 1);
  ExpectEcho(*second, 1);

  RawClient third(port_);  // both threads serve real sockets now
  third.Write(Handshake());
  const std::string head = third.ReadHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 503 ", 0), 0u) << head;
  EXPECT_EQ(third.ReadRest(), "busy\n") << "refused, not left hanging";
}

// However slowly a handshake's bytes come, it has its time in all.
TEST_F(CallSocketLimitsTest, AHandshakeSentSlowlyIsCutOffAtItsTime) {
  CallSocket::Limits limits;
  limits.handshake_time = std::chrono::milliseconds(500);
  Start(limits);
  RawClient slow(port_);
  ASSERT_TRUE(slow.connected());
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    slow.Write("GET /calls?token=" + token_ + " HTTP/1.1\r\n");
    while (!closed) {
      if (::send(slow.fd(), "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(100ms);  // a header line every tenth of a second, for ever
    }
  });
  EXPECT_FALSE(slow.ReadFrame()) << "closed, never answered";
  closed = true;
  trickle.join();
  auto other = Open();
  ExpectEcho(*other, 1);
}

}  // namespace
}  // namespace qv::headless
