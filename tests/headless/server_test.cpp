// The loopback server in-process, over real sockets, with a small dispatcher of its own: what the host adds
// to the method table (access control, event streams, scripted dialogs, concurrency) is tested here; the
// real program is driven in headless_process_test.cpp.
#include "frontend_assets/assets.h"
#include "headless/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/one_way_gate.h"

namespace qv::headless {
namespace {

using namespace std::chrono_literals;

using Gate = test::OneWayGate;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeMethods methods;
    methods.has_method = [](std::string_view method) { return method == "Echo" || method == "Wait"; };
    methods.call = [this](std::string_view method, CallArguments& call) -> ErrorOr<JsonBuffer> {
    Json arguments = call.TakeRest();
      if (method == "Wait") {
        waiting_.store(true);
        gate_.Wait();
        return JsonBuffer("\"released\"");
      }
      if (arguments.size() == 1 && arguments[0].is_string() && arguments[0] == "fail") {
        return Error{"Echo: asked to fail"};
      }
      return JsonBuffer(arguments.dump());
    };
    server_ = std::make_unique<Server>(shell_, BridgeEntry(methods), token_);
    auto port = server_->Bind(0);
    ASSERT_TRUE(port.ok()) << port.error_text();
    port_ = *port;
    serving_ = std::thread([this] { server_->Run(); });
  }

  void TearDown() override {
    // The gate comes first: a call still blocked in Wait could keep the server from finishing, and
    // the join would hang.
    gate_.Open();
    // StopEndsOpenEventStreams has already stopped the server when it gets here, so Stop has to
    // bear a second call.
    server_->Stop();
    serving_.join();
  }

  // Pass false when the test supplies its own credentials or wants none.
  httplib::Client Client(bool with_token = true) {
    httplib::Client client("127.0.0.1", port_);
    if (with_token) client.set_default_headers({{"X-Quelvorin-Token", token_}});
    // Turns a server that never answers into an empty result after 30 seconds, which the tests'
    // ASSERT_TRUE catches.
    client.set_read_timeout(30, 0);
    return client;
  }

  // An /events stream read on its own thread; Frames() are the complete frames seen so far.
  class EventReader {
   public:
    EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
      client_.set_read_timeout(30, 0);
      // Started in the constructor's body, not in the initializer list: the mutex, condition
      // variable and text are declared after thread_ and would not exist yet. The token is
      // captured by value because the thread may outlive the constructor's argument.
      thread_ = std::thread([this, token] {
        client_.Get("/events", {{"X-Quelvorin-Token", token}}, [this](const char* data, size_t length) {
          std::lock_guard lock(mutex_);
          text_.append(data, length);
          changed_.notify_all();
          return true;
        });
        std::lock_guard lock(mutex_);
        // Set however the Get ended, so that waiting tests wake at once instead of using up their
        // time limit.
        ended_ = true;
        changed_.notify_all();
      });
    }
    ~EventReader() {
      client_.stop();  // the stream stays open until the server stops; the test is done with it
      thread_.join();
    }

    // Waits until `count` event frames (beyond the greeting) arrived, or the stream ended.
    std::vector<std::string> WaitForFrames(std::size_t count) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 20s, [&] { return ended_ || FramesLocked().size() >= count; });
      return FramesLocked();
    }
    bool WaitSubscribed() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, 20s, [&] { return text_.find(": subscribed\n\n") != std::string::npos; });
    }
    bool WaitEnded() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, 20s, [&] { return ended_; });
    }

   private:
    // The caller has to hold mutex_, since the reading thread appends to text_.
    std::vector<std::string> FramesLocked() const {
      std::vector<std::string> frames;
      std::size_t start = 0;
      // A blank line ends a frame, and a tail without one is left for a later call. ":
      // subscribed\n\nevent: A\ndata: 1\n\nevent: B" yields the single frame "event: A\ndata: 1".
      for (std::size_t end; (end = text_.find("\n\n", start)) != std::string::npos; start = end + 2) {
        std::string frame = text_.substr(start, end - start);
        // Drops the greeting and other comment frames, which start with a colon.
        if (frame.rfind("event: ", 0) == 0) frames.push_back(frame);
      }
      return frames;
    }

    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
  };

  // Declared before server_, so it is destroyed after the server that uses it.
  HeadlessShell shell_;
  const std::string token_ = RandomToken();
  std::unique_ptr<Server> server_;
  std::thread serving_;
  int port_ = 0;
  Gate gate_;
  std::atomic<bool> waiting_{false};
};

TEST(ServerBacklog, ABurstOfConnectionsIsQueuedWhileNothingAcceptsThem) {
  HeadlessShell shell;
  // The call function can be null because has_method accepts no name and the server never runs.
  Server server(shell, BridgeEntry({[](std::string_view) { return false; }, nullptr}), RandomToken());
  auto port = server.Bind(0);
  ASSERT_TRUE(port.ok()) << port.error_text();
  // Not serving yet: every connection must wait in the listening socket's queue, none may be turned away.
  constexpr int kBurst = 64;
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(*port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kBurst; ++i) {
    // Non-blocking, so connect returns at once. A blocking connect would stall the test on the
    // first connection that found the queue full.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // All sockets stay open until the whole burst has been started, so the connections need their
    // places in the queue at the same time.
    sockets.push_back(fd);
  }
  int established = 0;
  for (int fd : sockets) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Becoming writable means that the attempt is over, not that it succeeded; SO_ERROR tells the
    // two apart. The 500 ms are shorter than the second or so after which Linux repeats a dropped
    // first packet, so a connection that got in on a second try is not counted.
    if (::poll(&waiting, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      ++established;
    }
    ::close(fd);
  }
  EXPECT_EQ(established, kBurst);
}

TEST(RandomToken, IsSixtyFourHexDigitsAndFreshEachTime) {
  std::string first = RandomToken(), second = RandomToken();
  EXPECT_EQ(first.size(), 64u);
  // npos means that no character lies outside the lowercase hex digits.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

TEST_F(ServerTest, RefusesRequestsWithoutTheTokenOrWithAForeignHost) {
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    httplib::Headers headers;
    int expected;
  } cases[] = {
      {"no token", {}, 403},
      {"wrong token", {{"X-Quelvorin-Token", std::string(64, '0')}}, 403},
      {"token prefix", {{"X-Quelvorin-Token", token_.substr(0, 32)}}, 403},
      {"foreign host", {{"X-Quelvorin-Token", token_}, {"Host", "evil.example:" + port}}, 403},
      {"right host, other port", {{"X-Quelvorin-Token", token_}, {"Host", "127.0.0.1:1"}}, 403},
      {"wrong cookie", {{"Cookie", "qv_token=" + std::string(64, 'a')}}, 403},
      {"header token", {{"X-Quelvorin-Token", token_}}, 200},
      {"localhost host", {{"X-Quelvorin-Token", token_}, {"Host", "localhost:" + port}}, 200},
      // Every other loopback server a browser visits is sent the cookies of 127.0.0.1: never a way in.
      {"cookie token", {{"Cookie", "other=1; qv_token=" + token_}}, 403},
  };
  for (const auto& c : cases) {
    auto client = Client(false);
    auto response = client.Post("/call/Echo", c.headers, "[1]", "application/json");
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.expected) << c.what;
    if (c.expected == 403) {
      EXPECT_EQ(response->body.find("\"ok\""), std::string::npos) << c.what;
    }
  }
}

// The token in the address opens only what a browser opens itself (the page, its event stream); it is never
// turned into a cookie, which would go to every other server on 127.0.0.1 the browser visits.
TEST_F(ServerTest, TokenInTheAddressOpensThePageAndItsEventsAndNeverBecomesACookie) {
  auto client = Client(false);
  auto refused = client.Get("/?token=" + std::string(64, '0'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto bare = client.Get("/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  // The address token is only for what a browser cannot add a header to, not for the bridge.
  for (const std::string& path : {"/call/Echo?token=" + token_, "/dialog?token=" + token_}) {
    auto call = client.Post(path.c_str(), "[1]", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 403) << path;
  }
  for (const std::string& path : {"/dialogs?token=" + token_, "/call-socket?token=" + token_}) {
    auto read = client.Get(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 403) << path;
  }

  auto page = client.Get("/?token=" + token_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_FALSE(page->has_header("Set-Cookie")) << page->get_header_value("Set-Cookie");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");

  // The event stream, which EventSource opens without headers: the status is all this needs.
  auto events_status = [&](const std::string& token) {
    int status = 0;
    client.Get(("/events?token=" + token).c_str(), httplib::Headers{},
               [&](const httplib::Response& response) {
                 status = response.status;
                 return false;
               },
               [](const char*, size_t) { return false; });
    return status;
  };
  EXPECT_EQ(events_status(token_), 200);
  EXPECT_EQ(events_status(std::string(64, '0')), 403);

  // The page's script and styles are the program's own files: loaded without the token, and nothing more.
  for (const EmbeddedAsset& asset : EmbeddedAssets()) {
    if (asset.path == "index.html") continue;
    auto file = client.Get("/" + std::string(asset.path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << asset.path;
    EXPECT_FALSE(file->has_header("Set-Cookie"));
  }
  auto missing = client.Get("/assets/none.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 403) << "without the token, only the program's own files are served";
  auto missing_with_token = Client().Get("/assets/none.js");
  ASSERT_TRUE(missing_with_token);
  EXPECT_EQ(missing_with_token->status, 404);
}

TEST_F(ServerTest, CallAnswersOkOrErrorAndUnknownMethodsAre404) {
  auto client = Client();
  // A method's error and unusable arguments are both answered with 200 and "ok":false; an unknown
  // name gives 404. In the malformed case "[1," has three characters, so the input ends at column
  // 4.
  struct Case {
    const char* path;
    const char* body;
    int status;
    std::string answer;
  } cases[] = {
      {"/call/Echo", R"([1,"two",null])", 200, R"({"ok":true,"result":[1,"two",null]})"},
      {"/call/Echo", R"(["fail"])", 200, R"({"ok":false,"error":"Echo: asked to fail"})"},
      {"/call/Echo", R"({"not":"a list"})", 200,
       R"({"ok":false,"error":"Echo: arguments must be a JSON list, got object"})"},
      {"/call/Echo", "[1,", 200,
       R"({"ok":false,"error":"Echo: arguments: invalid JSON: parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"})"},
      {"/call/NoSuchMethod", "[]", 404, R"({"ok":false,"error":"unknown method: NoSuchMethod"})"},
  };
  for (const auto& c : cases) {
    auto response = client.Post(c.path, c.body, "application/json");
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(response->body, c.answer) << c.path << " " << c.body;
  }
  // An answer of several slices goes out whole, its envelope around it.
  std::string big = "[\"";
  // Adds numbers until the text reaches 9 MiB. Because the numbers differ, a slice that was lost,
  // repeated or out of order would change the text.
  for (int i = 0; big.size() < (size_t{9} << 20); ++i) big += std::to_string(i) + ",";
  big += "\"]";
  auto response = client.Post("/call/Echo", big, "application/json");
  ASSERT_TRUE(response);
  // The 21 extra bytes are the envelope: 20 for {"ok":true,"result": and one for the closing
  // brace.
  EXPECT_EQ(response->get_header_value("Content-Length"), std::to_string(big.size() + 21));
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of 9 MiB.
  EXPECT_TRUE(response->body == R"({"ok":true,"result":)" + big + "}");
}

TEST_F(ServerTest, AnswersAreNeverCompressedWhateverTheClientAccepts) {
  auto client = Client();
  // Otherwise the client could unpack a compressed body and hide the compression from the
  // comparison below.
  client.set_decompress(false);
  // A long run of one letter shrinks very well, so a server that compressed at all would have
  // reason to do it here.
  const std::string big = "[\"" + std::string(100000, 'a') + "\"]";
  for (const char* accepted : {"gzip, deflate, br", "br", "gzip"}) {
    auto answer = client.Post("/call/Echo", {{"Accept-Encoding", accepted}}, big, "application/json");
    ASSERT_TRUE(answer) << accepted;
    EXPECT_FALSE(answer->has_header("Content-Encoding")) << accepted;
    EXPECT_EQ(answer->body, R"({"ok":true,"result":)" + big + "}") << accepted;
    auto page = client.Get("/index.html", {{"Accept-Encoding", accepted}});
    ASSERT_TRUE(page) << accepted;
    EXPECT_FALSE(page->has_header("Content-Encoding")) << accepted;
    EXPECT_NE(page->body.find("<html"), std::string::npos) << accepted;
  }
}

TEST_F(ServerTest, EventsReachEverySubscriberInEmissionOrder) {
  EventReader first(port_, token_), second(port_, token_);
  ASSERT_TRUE(first.WaitSubscribed());
  ASSERT_TRUE(second.WaitSubscribed());
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string value = R"({"row":)" + std::to_string(i) + "}";
    const char* name = i % 3 == 0 ? "ErrorMessage" : "CustomFieldResult";
    // The value is already JSON text and appears unchanged on the data line. The two names
    // alternate unevenly, 14 of one and 26 of the other, so order has to hold across names and not
    // just within one.
    shell_.Emit(name, value);
    expected.push_back(std::string("event: ") + name + "\ndata: " + value);
  }
  // Comparing whole lists checks number, order and content together.
  EXPECT_EQ(first.WaitForFrames(expected.size()), expected);
  EXPECT_EQ(second.WaitForFrames(expected.size()), expected);
}

TEST_F(ServerTest, ALongCallBlocksNeitherOtherCallsNorEvents) {
  EventReader events(port_, token_);
  ASSERT_TRUE(events.WaitSubscribed());
  // Needs its own thread because the Post does not return before the gate opens.
  auto long_call = std::async(std::launch::async, [this] { return Client().Post("/call/Wait", "[]", "application/json"); });
  while (!waiting_.load()) std::this_thread::yield();

  auto quick = Client().Post("/call/Echo", "[42]", "application/json");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, R"({"ok":true,"result":[42]})");
  shell_.Emit("ErrorMessage", R"("while waiting")");
  EXPECT_EQ(events.WaitForFrames(1), std::vector<std::string>{"event: ErrorMessage\ndata: \"while waiting\""});
  // A wait of zero just asks whether the call is done. It is not, so the quick call and the event
  // both got through while it was blocked.
  EXPECT_EQ(long_call.wait_for(0s), std::future_status::timeout);

  // Has to come before get(), which would otherwise wait for a call that nothing releases.
  gate_.Open();
  auto released = long_call.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->body, R"({"ok":true,"result":"released"})");
}

TEST_F(ServerTest, DialogsTakeQueuedAnswersInOrderThenCancel) {
  auto client = Client();
  // An empty path is a valid answer and takes a place in the queue like any other.
  for (const char* body : {R"({"path":"/tmp/first.xlsx"})", R"({"path":""})"}) {
    auto queued = client.Post("/dialog", body, "application/json");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 200);
  }
  // A wrong type, a list instead of an object, broken JSON and a missing path. None of them may
  // enter the queue, or the third dialog below would receive it.
  for (const char* bad : {R"({"path":5})", "[]", "{", R"({"file":"x"})"}) {
    auto refused = client.Post("/dialog", bad, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }

  DialogOptions save{"Save Template", "Parts.xlsx", {{"Excel Files (*.xlsx)", "*.xlsx"}}, true};
  DialogOptions open{"Open Routine", "", {{"JSON (*.json)", "*.json;*.JSON"}}, false};
  // Called on the test's thread, while the answer was queued by a request on a server thread.
  EXPECT_EQ(shell_.SaveFileDialog(save), "/tmp/first.xlsx");
  EXPECT_EQ(shell_.OpenFileDialog(open), "");   // queued ""
  EXPECT_EQ(shell_.OpenFileDialog(open), "");   // nothing queued: cancelled

  auto listed = client.Get("/dialogs");
  ASSERT_TRUE(listed);
  Json dialogs = Json::parse(listed->body);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0]["kind"], "save");
  EXPECT_EQ(dialogs[0]["title"], "Save Template");
  EXPECT_EQ(dialogs[0]["default_name"], "Parts.xlsx");
  // The raw string needs the delimiter j because the text contains )" after *.xlsx, which would
  // end a plain one.
  EXPECT_EQ(dialogs[0]["filters"], Json::parse(R"j([{"display_name":"Excel Files (*.xlsx)","pattern":"*.xlsx"}])j"));
  EXPECT_EQ(dialogs[1]["kind"], "open");
  EXPECT_EQ(dialogs[2]["filters"][0]["pattern"], "*.json;*.JSON");

  // Only the latest ones are kept.
  for (std::size_t i = 0; i < HeadlessShell::kDialogsKept; ++i) {
    // As many new dialogs as the list can hold, which pushes out the three from above.
    shell_.SaveFileDialog(DialogOptions{"Save " + std::to_string(i), "", {}, true});
  }
  Json kept = shell_.DialogsShown();
  ASSERT_EQ(kept.size(), HeadlessShell::kDialogsKept);
  // "Save 0" in front shows that exactly the three older entries were dropped.
  EXPECT_EQ(kept.front()["title"], "Save 0");
  EXPECT_EQ(kept.back()["title"], "Save " + std::to_string(HeadlessShell::kDialogsKept - 1));
}

TEST_F(ServerTest, StopEndsOpenEventStreams) {
  EventReader events(port_, token_);
  ASSERT_TRUE(events.WaitSubscribed());
  // Stopped while the reader is in the middle of its Get, whose return sets ended_. The reader's
  // own stop() comes later, in its destructor, so it cannot be what ended the stream.
  server_->Stop();
  EXPECT_TRUE(events.WaitEnded());
  shell_.Emit("ErrorMessage", "\"dropped\"");  // after close: nobody to receive it, nothing breaks
}

}  // namespace
}  // namespace qv::headless
