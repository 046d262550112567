// quelvorin-headless as a real process: its ready line, access control, the bridge through the method
// table, and a clean end on SIGTERM or SIGINT.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_https.h"
#include "support/headless_process.h"

namespace qv {
namespace {

// Reads the host's database through a connection of its own, read-only, so counting neither
// creates the file nor changes it. A failure at opening, preparing or stepping returns -1, which
// no expected count equals, so an unreadable table cannot pass for an empty one. `table` goes into
// the SQL as it stands: pass a fixed name.
int64_t CountRows(const std::filesystem::path& database, const std::string& table) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    std::string sql = "SELECT COUNT(*) FROM " + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    // Finalizing null does nothing, so this also holds when the prepare failed. The close below
    // likewise runs after a failed open, since SQLite may hand back a handle even then.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// A newline at the end of the text adds no empty line, so back() is the last line printed. Empty
// text gives no lines, and callers must check for that before front() or back().
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(HeadlessProcess, PrintsTheReadyLineLastAndEndsCleanlyOnEachStopSignal) {
  // Each signal needs a host of its own, because Stop ends the process.
  for (int signal_number : {SIGTERM, SIGINT}) {
    test::HeadlessProcess host;
    ASSERT_TRUE(host.ready()) << host.StandardError();
    // regex_match must cover the whole line, so anything printed before or after the address fails
    // too. The token is exactly 64 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(host.ready_line(), std::regex(R"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})")));
    std::vector<std::string> out = Lines(host.StandardOutput());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "*** Pinged database successfully! ***");
    EXPECT_EQ(out.back(), host.ready_line());

    EXPECT_EQ(host.Stop(signal_number), 0) << host.StandardError();
    std::vector<std::string> log = test::LogMessages(host.StandardError());
    auto closing = std::find(log.begin(), log.end(), "Application is about to close.");
    ASSERT_NE(closing, log.end()) << host.StandardError();
    // The next message is read through closing + 1, so it must exist first. The two messages have
    // to be neighbours in the log, in this order.
    ASSERT_NE(closing + 1, log.end());
    EXPECT_EQ(*(closing + 1), "Application shutting down...");
  }
}

TEST(HeadlessProcess, EveryRequestNeedsTheTokenAndALoopbackHost) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  // Carries no token of its own; the requests below that need one add it by hand.
  httplib::Client anonymous("127.0.0.1", host.port());
  for (const char* path : {"/", "/dialogs", "/events", "/index.html"}) {
    auto response = anonymous.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 403) << path;
  }
  auto call = anonymous.Post("/call/GetCredentials", "[null,null]", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 403);
  // Only the name in the Host header is wrong here, as when an outside name is made to resolve to
  // 127.0.0.1. The port is the real one, so the refusal must come from the name.
  auto rebound = host.Client()->Get("/dialogs", {{"Host", "attacker.example:" + std::to_string(host.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);

  // The ready line's address opens the page, and leaves no cookie: one for 127.0.0.1 would be sent to every
  // other loopback server the browser visits. A cookie with the token opens nothing.
  auto page = anonymous.Get(host.ready_line().substr(host.ready_line().find("/?")));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_FALSE(page->has_header("Set-Cookie"));
  auto with_cookie = anonymous.Get("/dialogs", {{"Cookie", "qv_token=" + host.token()}});
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 403);
  auto with_header = anonymous.Get("/dialogs", {{"X-Quelvorin-Token", host.token()}});
  ASSERT_TRUE(with_header);
  EXPECT_EQ(with_header->status, 200);
  // An empty list, since no call has asked for a file dialog yet.
  EXPECT_EQ(with_header->body, "[]");
}

TEST(HeadlessProcess, BridgeRefusesUnknownMethodsAndUndecodableArgumentsWithoutRunningThem) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const auto database = host.config_dir() / "Quelvorin" / "quelvorin.db";
  // Must be 0 and not -1: this shows that the path and the table name are right, so the same count
  // at the end really means that nothing was saved.
  ASSERT_EQ(CountRows(database, "Credentials"), 0);

  // An unknown method is a 404, while a known method that refuses its arguments answers 200 with
  // ok false, as the cases below check.
  test::CallAnswer unknown = host.Call("NoSuchMethod", "[]");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(unknown.ok);

  // A well-formed credential, so that the case sending it twice can fail only on the number of
  // arguments.
  const std::string credential =
      R"({"name":"Plant A","colo_name":"","user_name":"u","password":"p","api_key":"","api_type":"Data Source"})";
  struct Case {
    const char* method;
    std::string arguments;
    const char* error_starts_with;
  } cases[] = {
      {"CreateCredential", "[]", "CreateCredential: "},
      {"CreateCredential", "[" + credential + "," + credential + "]", "CreateCredential: "},
      {"CreateCredential", R"([{"name":5}])", "CreateCredential: "},
      {"CreateCredential", R"(["Plant A"])", "CreateCredential: "},
      {"DeleteCredential", R"(["1"])", "DeleteCredential: "},
      {"DeleteCredential", R"([1.5])", "DeleteCredential: "},
      {"GetStandardObjects", R"([1,"true"])", "GetStandardObjects: "},
      {"GetDataSourceMetaData", R"([1,true])", "GetDataSourceMetaData: "},
  };
  for (const auto& c : cases) {
    test::CallAnswer answer = host.Call(c.method, c.arguments);
    EXPECT_EQ(answer.status, 200) << c.method << c.arguments;
    EXPECT_FALSE(answer.ok) << c.method << c.arguments;
    // rfind with position 0 looks at the start of the text only, so this is a starts-with test.
    EXPECT_EQ(answer.error.rfind(c.error_starts_with, 0), 0u) << answer.error;
    // The adapter's refusals, which it gives before calling the method; a method's own error has another form.
    const std::regex refusal(std::string(c.method) + R"(: (expected \d+ arguments?, got \d+|argument \d+: .+))");
    // Here the whole error must match, for example "CreateCredential: expected 1 argument, got 2".
    // The prefix check above would also let a method's own error through if it began with the
    // method's name.
    EXPECT_TRUE(std::regex_match(answer.error, refusal)) << "not refused by the adapter: " << answer.error;
  }
  EXPECT_EQ(CountRows(database, "Credentials"), 0);
  EXPECT_EQ(host.Stop(), 0);
}

// The result rows are written as the body is read; a fault after them (one argument too many, a text cut
// short) still fails the call with its usual text before any path is asked for, and the next call saves.
TEST(HeadlessProcess, ResultRowsWithAFaultAfterThemSaveNothing) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const auto target = host.config_dir() / "result.xlsx";
  auto client = host.Client();
  // One path is queued for four calls. A dialog with an empty queue is cancelled, so if a refused
  // call took the path, the good call at the end would write no file.
  auto queued = client->Post("/dialog", nlohmann::json{{"path", target.string()}}.dump(), "application/json");
  ASSERT_TRUE(queued && queued->status == 200);
  std::string rows = "[";
  // Builds {"a":0,"b":"x"} up to {"a":19999,"b":"x"}, with a comma before each row but the first.
  for (int i = 0; i < 20000; ++i) rows += (i ? "," : "") + std::string(R"({"a":)") + std::to_string(i) + R"(,"b":"x"})";
  rows += "]";
  const std::string headers = R"(["a","b"])";
  // The faults in turn: a third argument, a missing bracket at the end of the argument list, and a
  // number among the rows. For the last, substr drops the closing bracket of `rows`, so 7 follows
  // rows 0 to 19999 and is reported as element [20000].
  const struct Case {
    std::string arguments;
    const char* error;  // its start
  } cases[] = {
      {"[" + headers + "," + rows + ",0]", "GenerateResultExcelFile: expected 2 arguments, got 3"},
      {"[" + headers + "," + rows, "GenerateResultExcelFile: arguments: invalid JSON: "},
      {"[" + headers + "," + rows.substr(0, rows.size() - 1) + ",7]]",
       R"(GenerateResultExcelFile: argument 2: cannot decode "[20000]": expected object, got number)"},
  };
  for (const Case& c : cases) {
    test::CallAnswer refused = host.Call("GenerateResultExcelFile", c.arguments);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind(c.error, 0), 0u) << refused.error;
    // Checked after each refusal, so a partly written workbook would be tied to the case that left
    // it.
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  test::CallAnswer saved = host.Call("GenerateResultExcelFile", "[" + headers + "," + rows + "]");
  EXPECT_TRUE(saved.ok) << saved.error;
  EXPECT_TRUE(std::filesystem::is_regular_file(target));
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HeadlessProcess, ArgumentsNestedTooDeeplyAreRefusedAndTheHostKeepsServing) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const int levels = 90000;
  // The outer list and the rows list are still open when the 90000 brackets begin, so the nesting
  // reaches 90002 levels, far above the limit of 512. A reader that recursed once per level could
  // run out of stack here and take the host down.
  std::string deep = "[[\"c\"],[" + std::string(levels, '[') + std::string(levels, ']') + "]]";
  test::CallAnswer refused = host.Call("GenerateResultExcelFile", deep);
  EXPECT_EQ(refused.status, 200) << host.StandardError();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "GenerateResultExcelFile: arguments: invalid JSON: nested deeper than 512 levels");

  // Still alive, and nesting within the limit is read as before.
  test::CallAnswer listed = host.Call("GetCredentials", "[null,null]");
  EXPECT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(host.Stop(), 0) << host.StandardError();
}

// Reads until the peer closes; a host that never closes ends the read after 60 seconds instead of
// holding the test run.
std::string ReadUntilClosed(int fd) {
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  char buffer[4096];
  // recv gives 0 when the peer has closed and -1 on a timeout or an error. Both end the loop, and
  // whatever came before is returned. The timeout applies to each recv, not to the whole answer.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// Sends `head` and then `body_bytes` spaces on a fresh connection and returns the whole answer. Sending
// stops early if the host has already answered and closed.
std::string RawExchange(int port, const std::string& head, uint64_t body_bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // If connecting fails or the head does not go out in one send, the answer stays empty and the
  // caller's status check fails. The head should ask for "Connection: close", or reading the
  // answer waits for the timeout.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    const std::string chunk(1u << 20, ' ');
    for (uint64_t sent = 0; sent < body_bytes;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), body_bytes - sent));
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the test process.
      const ssize_t written = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      if (written <= 0) break;
      sent += static_cast<uint64_t>(written);
    }
    // Read even when sending broke off early: the host may have answered before the body was
    // complete.
    answer = ReadUntilClosed(fd);
  }
  ::close(fd);
  return answer;
}

TEST(HeadlessProcess, RefusesACallBodyAboveTheCapWithoutKeepingIt) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  // 256 MiB and one byte, 268435457 in all: the smallest body that is over the cap.
  const uint64_t length = (uint64_t{256} << 20) + 1;
  const std::string head = "POST /call/GetCredentials HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                           "\r\nX-Quelvorin-Token: " + host.token() +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n";
  const std::string answer = RawExchange(host.port(), head, length);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  EXPECT_TRUE(host.Call("GetCredentials", "[null,null]").ok);
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HeadlessProcess, AClientSlowToSendItsFirstRequestIsStillAnswered) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  // The body [null,null] is 11 bytes, matching Content-Length. "Connection: close" makes the host
  // end the connection after its answer, which is what ReadUntilClosed waits for.
  const std::string head = "POST /call/GetCredentials HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                           "\r\nX-Quelvorin-Token: " + host.token() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n[null,null]";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(host.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The connection is open but silent for three seconds. A host that gave up on it sooner would
  // make the send or the status check below fail.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find(R"({"ok":true)"), std::string::npos) << answer;
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HeadlessProcess, ChangesComeOnlyFromTheHostsOwnPage) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const auto database = host.config_dir() / "Quelvorin" / "quelvorin.db";
  const std::string port = std::to_string(host.port());
  const std::string credential = R"([{"name":"Forged","user_name":"u","password":"p","api_type":"Data Source"}])";

  // A page of another origin that got hold of the token still cannot act with it.
  httplib::Client browser("127.0.0.1", host.port());
  const std::string token = host.token();

  // The first five are refused: a wrong port, a null origin, or a Sec-Fetch-Site other than
  // same-origin, which counts even beside the right Origin. The last three are let in.
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"X-Quelvorin-Token", token}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {{{"X-Quelvorin-Token", token}, {"Origin", "http://localhost:1"}}, 403},
      {{{"X-Quelvorin-Token", token}, {"Origin", "null"}}, 403},
      {{{"X-Quelvorin-Token", token}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {{{"X-Quelvorin-Token", token}, {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://127.0.0.1:" + port}}, 403},
      {{{"X-Quelvorin-Token", token}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"X-Quelvorin-Token", token}, {"Origin", "http://localhost:" + port}}, 200},
      {{{"X-Quelvorin-Token", token}}, 200},  // a script: no Origin at all, but it has the token
  };
  int64_t made = 0;
  for (const auto& c : cases) {
    // The accepted cases send the same text/plain body, so a 403 comes from the headers and not
    // from the content type.
    auto forged = browser.Post("/call/CreateCredential", c.headers, credential, "text/plain");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, c.status) << forged->body;
    if (c.status == 200) ++made;
    // The count stays 0 through the five refusals, then goes 1, 2, 3. A refused request that still
    // saved its row would show here.
    EXPECT_EQ(CountRows(database, "Credentials"), made);
  }
  auto dialog = browser.Post("/dialog", {{"X-Quelvorin-Token", token}, {"Origin", "http://127.0.0.1:1"}},
                             R"({"path":"/tmp/x"})", "text/plain");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->status, 403);
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HeadlessProcess, ServiceHostOptionsAndEventsReachTheStream) {
  // The host options and --ca-file send the custom-field search to this server; its refusal makes the
  // program emit "ErrorMessage", which an open /events stream receives.
  test::FakeHttps connect;
  connect.OnReplies("POST", "/platform/custom-fields/v1/field-values/search", {{400, R"({"message":"bad"})"}});
  test::HeadlessProcess host({.arguments = {"--connect-test-host", connect.Host(), "--ca-file", test::FakeHttps::CaFile()}});
  ASSERT_TRUE(host.ready()) << host.StandardError();

  // Filled by the reader thread and searched by the test thread, always under `mutex`.
  std::string stream;
  std::mutex mutex;
  std::condition_variable changed;
  auto events_client = host.Client();
  // Get returns only when the stream ends, so it needs a thread of its own while the test makes
  // its call.
  std::thread reader([&] {
    events_client->Get("/events", [&](const char* data, size_t length) {
      std::lock_guard lock(mutex);
      stream.append(data, length);
      changed.notify_all();
      return true;
    });
  });
  // Searches everything received so far, so an event that came before the wait began still counts,
  // as does one split over several chunks. Gives false after 30 seconds.
  auto contains = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return stream.find(text) != std::string::npos; });
  };
  // The call must wait for this line: an event emitted before the stream is subscribed could be
  // missed.
  ASSERT_TRUE(contains(": subscribed\n\n"));

  test::CallAnswer answer = host.Call("GetChunkCurrentCustomFieldValues",
                                      R"([{"id":0}, false, [{"row_id":1}], {"standardObjectName":"Part"}])");
  // The call itself succeeds although the service answered 400; the failure is told through the
  // event.
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(contains("event: ErrorMessage\ndata: \"Invalid Primary Keys detected. Please check the keys and try "
                       "again.\"\n\n"));
  // Exactly one request: the refused search is not sent again.
  EXPECT_EQ(connect.RequestCount(), 1u);

  // Stop has to come before the join, because the reader is still inside Get until the stream
  // ends.
  EXPECT_EQ(host.Stop(), 0);  // ends the open stream too
  events_client->stop();
  reader.join();
}

TEST(HeadlessProcess, FileDialogsAnswerFromTheQueueAndAreListed) {
  test::HeadlessProcess host;
  ASSERT_TRUE(host.ready()) << host.StandardError();
  const auto target = host.config_dir() / "result.xlsx";
  auto client = host.Client();
  nlohmann::json queued = {{"path", target.string()}};
  auto response = client->Post("/dialog", queued.dump(), "application/json");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);

  const std::string arguments = R"([["a","b"],[{"a":1,"b":"x"}]])";
  test::CallAnswer saved = host.Call("GenerateResultExcelFile", arguments);
  EXPECT_TRUE(saved.ok) << saved.error;
  // The answer says where the workbook went, for the page to tell the user.
  EXPECT_EQ(saved.result, nlohmann::json(target.string()).dump());
  ASSERT_TRUE(std::filesystem::is_regular_file(target));
  // The size is taken now because the file is removed below; it is checked at the end.
  const auto written = std::filesystem::file_size(target);

  // Nothing queued: the dialog is cancelled and nothing is written.
  std::filesystem::remove(target);
  // The answer is left unchecked; what counts is that the file, just removed, does not come back.
  host.Call("GenerateResultExcelFile", arguments);
  EXPECT_FALSE(std::filesystem::exists(target));

  auto listed = client->Get("/dialogs");
  ASSERT_TRUE(listed);
  auto dialogs = nlohmann::json::parse(listed->body);
  // The cancelled dialog is listed as well as the answered one.
  ASSERT_EQ(dialogs.size(), 2u) << listed->body;
  for (const auto& dialog : dialogs) {
    EXPECT_EQ(dialog["kind"], "save");
    EXPECT_TRUE(dialog["title"].is_string());
    EXPECT_TRUE(dialog["default_name"].is_string());
    EXPECT_TRUE(dialog["filters"].is_array());
  }
  EXPECT_GT(written, 0u);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace qv
