// retryableHTTPClient against a real HTTPS server on loopback. Waits are recorded by an injected sleeper.
#include "plex/http_client.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "plex/plex_fixture.h"
#include "support/fake_https.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::FakeHttps;
using test::Reply;

// Base for the suites and single tests below that send through the client. The fixture supplies
// `server`, and Waits() gives the pauses the client asked for in whole seconds, so a case that
// backs off for 1, 2 and 4 seconds can check the exact sequence.
class RetryableClientTest : public PlexClientTest {
 protected:
  // The body is nullopt, not "": the client keeps these apart, since an empty string leaves with a
  // Content-Length header and nullopt leaves without one.
  HttpRequest Get(const std::string& path) { return HttpRequest{"GET", server.Url(path), {}, std::nullopt}; }
};

// One scripted exchange. Replies are served in order and the last one repeats once the list runs
// out, which is how the single 500 in FourServerErrorsFail answers four attempts. `retries` counts
// the attempts after the first, so 3 allows four attempts in total.
struct StatusCase {
  std::string name;
  std::vector<Reply> replies;
  int retries;
  int want_status;          // 0: an error is expected
  std::string want_error;   // "" when a status is expected
  // In seconds, one entry for each pause between two attempts, so a case that ends on its first
  // answer has none.
  std::vector<long long> want_waits;
  std::vector<std::string> want_logs;
};

class RetryOnStatusTest : public RetryableClientTest, public ::testing::WithParamInterface<StatusCase> {};

// One run ties four things together: the result, the pauses, the log lines and the number of
// requests that reached the server. A change to the backoff has to keep them in step, since each
// retry logs its line and waits before it sends again.
TEST_P(RetryOnStatusTest, RetriesThrottlingAndServerErrorsOnly) {
  const StatusCase& c = GetParam();
  server.OnReplies("GET", "/x", c.replies);
  LogCapture log;
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), c.retries);
  std::vector<std::string> lines = log.Lines();
  if (c.want_status != 0) {
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(got->status, c.want_status);
  } else {
    ASSERT_FALSE(got.ok());
    // The number in the error text counts attempts, not retries: with `retries` at 3 it reads
    // "after 4 retries", and with 0 it reads "after 1 retries".
    EXPECT_EQ(got.error().text, c.want_error);
  }
  EXPECT_EQ(Waits(), c.want_waits);
  EXPECT_EQ(lines, c.want_logs);
  // A pause lies between two attempts, so requests are pauses plus one: waits of -5 and 3 mean
  // three requests. A negative pause still counts as one.
  EXPECT_EQ(server.RequestCount(), c.want_waits.size() + 1);
}

// Statuses 429 and 500 to 599 are retried; 204, 401, 404 and 600 come back as they are. The wait
// doubles with the attempt number (1, 2, 4) unless Retry-After holds a usable number, which then
// replaces it up to 60 seconds: 120 becomes 60. A date or 0 is not usable, and the fallback
// follows the attempt, so a date on the second attempt gives 2 and not 1. A sign is accepted: "+3"
// waits 3, and "-5" is passed on as -5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryOnStatusTest,
    ::testing::Values(
        StatusCase{"ThreeTimes503Then200",
                   {503, 503, 503, {200, "ok"}},
                   3,
                   200,
                   "",
                   {1, 2, 4},
                   {"Received 503 status (attempt 1/4), retrying in 1s",
                    "Received 503 status (attempt 2/4), retrying in 2s",
                    "Received 503 status (attempt 3/4), retrying in 4s"}},
        StatusCase{"RetryAfterCappedAtOneMinute",
                   {Reply(429).Header("Retry-After", "120"), 200},
                   3,
                   200,
                   "",
                   {60},
                   {"Received 429 status (attempt 1/4), retrying in 1m0s"}},
        StatusCase{"RetryAfterSecondsUsed",
                   {502, Reply(503).Header("Retry-After", "7"), 200},
                   3,
                   200,
                   "",
                   {1, 7},
                   {"Received 502 status (attempt 1/4), retrying in 1s",
                    "Received 503 status (attempt 2/4), retrying in 7s"}},
        StatusCase{"RetryAfterDateFallsBackToPowerOfTwo",
                   {500, Reply(429).Header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"), 200},
                   3,
                   200,
                   "",
                   {1, 2},
                   {"Received 500 status (attempt 1/4), retrying in 1s",
                    "Received 429 status (attempt 2/4), retrying in 2s"}},
        StatusCase{"RetryAfterZeroFallsBackToPowerOfTwo",
                   {Reply(429).Header("Retry-After", "0"), 200},
                   3,
                   200,
                   "",
                   {1},
                   {"Received 429 status (attempt 1/4), retrying in 1s"}},
        StatusCase{"NegativeRetryAfterIsPrintedAndDoesNotWait",
                   {Reply(429).Header("Retry-After", "-5"), Reply(429).Header("Retry-After", "+3"), 200},
                   3,
                   200,
                   "",
                   {-5, 3},
                   {"Received 429 status (attempt 1/4), retrying in -5s",
                    "Received 429 status (attempt 2/4), retrying in 3s"}},
        StatusCase{"HugeRetryAfterIsCapped",
                   {Reply(503).Header("Retry-After", "99999999999999"), 200},
                   3,
                   200,
                   "",
                   {60},
                   {"Received 503 status (attempt 1/4), retrying in 1m0s"}},
        StatusCase{"FourServerErrorsFail",
                   {500},
                   3,
                   0,
                   "received 500 status after 4 retries",
                   {1, 2, 4},
                   {"Received 500 status (attempt 1/4), retrying in 1s",
                    "Received 500 status (attempt 2/4), retrying in 2s",
                    "Received 500 status (attempt 3/4), retrying in 4s"}},
        StatusCase{"NoRetriesMeansOneAttempt", {429}, 0, 0, "received 429 status after 1 retries", {}, {}},
        StatusCase{"Status599IsRetried", {599, 200}, 3, 200, "", {1},
                   {"Received 599 status (attempt 1/4), retrying in 1s"}},
        StatusCase{"UnauthorizedIsNotRetried", {401, 200}, 3, 401, "", {}, {}},
        StatusCase{"NotFoundIsNotRetried", {404, 200}, 3, 404, "", {}, {}},
        StatusCase{"OtherSuccessIsReturned", {204, 200}, 3, 204, "", {}, {}},
        StatusCase{"Status600IsNotRetried", {600, 200}, 3, 600, "", {}, {}}),
    [](const auto& info) { return info.param.name; });

// The same reply script as above, but sent as a request that must not run twice, with the calls
// the listener should receive in order.
struct RefusalCase {
  std::string name;
  std::vector<Reply> replies;
  std::vector<std::pair<int, long long>> want_told;  // status, wait in milliseconds
};

class ThrottleListenerTest : public RetryableClientTest, public ::testing::WithParamInterface<RefusalCase> {};

// The first half checks what is told while the listener is in scope, the second that nothing is
// told once it has been destroyed.
TEST_P(ThrottleListenerTest, HearsEachRefusalForLoadWithItsWaitAndNothingElse) {
  const RefusalCase& c = GetParam();
  server.OnReplies("POST", "/execute", c.replies);
  std::vector<std::pair<int, long long>> told;
  {
    // The listener is tied to the block, so leaving the block is what ends it. It writes to `told`
    // by reference, which is why `told` is declared outside and outlives it.
    ScopedThrottleListener listening([&](int status, std::chrono::milliseconds wait) {
      told.emplace_back(status, wait.count());
    });
    LogCapture log;
    // The outcome is ignored because the cases end differently: a 429 is sent again until the 200
    // arrives, while a 500 or 503 ends the send with an error. This test looks just at what the
    // listener heard.
    SingleRunOutcome sent = SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3);
    (void)sent;
  }
  EXPECT_EQ(told, c.want_told);

  // Gone with its scope: a later request is heard by nobody.
  told.clear();
  // A 429 is told with or without Retry-After, as the cases below show, so silence here can come
  // only from the listener being gone.
  server.OnReplies("POST", "/execute", {429, 200});
  LogCapture log;
  EXPECT_TRUE(SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3).sent.ok());
  EXPECT_TRUE(told.empty());
}

// A 429 is told in either form: with Retry-After 3 as 3000 ms, without it as the client's own
// backoff of 1000 and then 2000 ms. A 503 is told only when it carries Retry-After, and then its
// 7000 ms is reported although no second attempt follows. A 500 is not told even with that header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottleListenerTest,
    ::testing::Values(
        RefusalCase{"TooManyRequestsWithRetryAfter", {Reply(429).Header("Retry-After", "3"), 200}, {{429, 3000}}},
        RefusalCase{"TooManyRequestsWithoutRetryAfterTellsTheClientsOwnWaits", {429, 429, 200}, {{429, 1000}, {429, 2000}}},
        RefusalCase{"UnavailableWithRetryAfterIsHeardThoughNotSentAgain",
                    {Reply(503).Header("Retry-After", "7"), 200},
                    {{503, 7000}}},
        RefusalCase{"UnavailableWithoutRetryAfterIsAFailureNotAThrottle", {503, 200}, {}},
        RefusalCase{"OtherServerErrorsAreNotThrottles", {Reply(500).Header("Retry-After", "7"), 200}, {}},
        RefusalCase{"AnAnswerIsNothingToHear", {200}, {}}),
    [](const auto& info) { return info.param.name; });

// With a listener shared by the whole process, the other thread's 429 would already have raised
// `told` to 1 by the first check.
TEST_F(RetryableClientTest, AListenerHearsOnlyTheRequestsOfItsOwnThread) {
  server.OnReplies("POST", "/execute", {429, 200, 429, 200});
  int told = 0;
  ScopedThrottleListener listening([&](int, std::chrono::milliseconds) { ++told; });
  LogCapture log;
  std::thread other([&] { EXPECT_TRUE(SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3).sent.ok()); });
  // Joining first does two jobs: the other thread uses up the first 429 and 200, leaving the
  // second pair for this thread, and `told` can be read without a race.
  other.join();
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3).sent.ok());
  EXPECT_EQ(told, 1);
}

// Listeners on one thread stack up instead of replacing each other. The first send is told to
// both, giving 1 and 1; after the inner scope closes, the second send raises just the outer count,
// giving 1 and 2.
TEST_F(RetryableClientTest, AnInnerListenerLeavesTheOuterOneHearingUntilItGoes) {
  server.OnReplies("POST", "/execute", {429, 200, 429, 200});
  int outer = 0, inner = 0;
  ScopedThrottleListener outer_listening([&](int, std::chrono::milliseconds) { ++outer; });
  LogCapture log;
  {
    ScopedThrottleListener inner_listening([&](int, std::chrono::milliseconds) { ++inner; });
    EXPECT_TRUE(SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3).sent.ok());
  }
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
  EXPECT_TRUE(SendRunningOnce(HttpRequest{"POST", server.Url("/execute"), {}, "{}"}, 3).sent.ok());
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 2);
}

TEST_F(RetryableClientTest, PostBodyAndHeadersAreSentUnchangedOnEveryAttempt) {
  server.OnReplies("POST", "/execute", {502, 502, {200, R"({"ok":true})"}});
  // The body holds non-ASCII bytes and a NUL in the middle, so code that treats it as a C string
  // would drop "tail". The literal is split before "e" because e is a hex digit and would
  // otherwise be read as part of the \x9f escape.
  const std::string body = std::string("{\"name\":\"Stra\xc3\x9f" "e\",\"n\":1}") + std::string(1, '\0') + "tail";
  HttpRequest request{"POST", server.Url("/execute?format=2"),
                      {{"Authorization", "Basic dTpw"}, {"Content-Type", "application/json"}}, body};
  ErrorOr<HttpResponse> got = retryableHTTPClient(request, 3);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->body, R"({"ok":true})");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The two 502 answers force three attempts, and each is compared in full, so a body that was
  // used up or a header list that was changed by the first attempt would show on the second.
  for (const auto& one : seen) {
    EXPECT_EQ(one.method, "POST");
    EXPECT_EQ(one.target, "/execute?format=2");
    EXPECT_EQ(one.body, body);
    EXPECT_EQ(one.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(one.Header("Content-Type"), "application/json");
    EXPECT_EQ(one.Header("Authorization"), "Basic dTpw");
    EXPECT_EQ(one.Header("Accept-Encoding"), "gzip");
    // Nothing of the client's own besides what HTTP needs.
    EXPECT_FALSE(one.HasHeader("User-Agent"));
    EXPECT_FALSE(one.HasHeader("Accept"));
    EXPECT_FALSE(one.HasHeader("Expect"));
  }
}

TEST_F(RetryableClientTest, GetWithoutContentTypeSendsNone) {
  server.OnReplies("GET", "/x", {200});
  ASSERT_TRUE(retryableHTTPClient(Get("/x"), 3).ok());
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
  EXPECT_FALSE(seen[0].HasHeader("Content-Length"));
  EXPECT_EQ(seen[0].body, "");
}

// A port on loopback with nothing listening.
int ClosedPort() {
  // The port in `address` stays 0, so bind lets the system pick a free one. As listen is not
  // called and the socket is closed before returning, a connection to that port is refused at once
  // instead of timing out.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  // Reads back the port the system chose, in network byte order, hence the ntohs on return.
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
  close(sock);
  return ntohs(address.sin_port);
}

// libcurl's connect failures say how long the attempt took ("after 9 ms"), which differs between attempts.
std::string WithoutElapsedTime(const std::string& text) {
  // Static so that the pattern is compiled once, not on each call.
  static const std::regex elapsed("after [0-9]+ ms");
  return std::regex_replace(text, elapsed, "after N ms");
}

// A transport failure follows the same 1, 2, 4 backoff as a retried status. Four attempts give
// three log lines, because the last failure is returned and not logged.
TEST_F(RetryableClientTest, RefusedConnectionIsRetriedWithGrowingWaitsThenFails) {
  const std::string url = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  LogCapture log;
  ErrorOr<HttpResponse> got = retryableHTTPClient(HttpRequest{"GET", url, {}, std::nullopt}, 3);
  std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text, StartsWith("HTTP request failed: Get \"" + url + "\": "));
  EXPECT_EQ(Waits(), (std::vector<long long>{1, 2, 4}));
  ASSERT_EQ(lines.size(), 3u);
  // The log lines carry the cause without the "HTTP request failed: " prefix of the returned
  // error, so the prefix is cut off before comparing. The elapsed time is masked on both sides.
  const std::string cause = WithoutElapsedTime(got.error().text.substr(std::string("HTTP request failed: ").size()));
  EXPECT_EQ(WithoutElapsedTime(lines[0]), "Request failed (attempt 1/4), retrying in 1s: " + cause);
  EXPECT_EQ(WithoutElapsedTime(lines[1]), "Request failed (attempt 2/4), retrying in 2s: " + cause);
  EXPECT_EQ(WithoutElapsedTime(lines[2]), "Request failed (attempt 3/4), retrying in 4s: " + cause);
}

// GET and POST alternate, so the connection has to survive a change of method as well as a plain
// repeat. One accepted connection for twenty requests shows that it did.
TEST_F(RetryableClientTest, SequentialCallsReuseOneConnection) {
  server.OnReplies("GET", "/x", {{200, "[]"}});
  server.OnReplies("POST", "/y", {{200, "{}"}});
  for (int i = 0; i < 20; ++i) {
    HttpRequest request = i % 2 == 0 ? Get("/x") : HttpRequest{"POST", server.Url("/y"), {}, "{}"};
    ErrorOr<HttpResponse> got = retryableHTTPClient(request, 3);
    ASSERT_TRUE(got.ok()) << got.error_text();
    ASSERT_EQ(got->status, 200);
  }
  EXPECT_EQ(server.RequestCount(), 20u);
  EXPECT_EQ(server.AcceptedConnections(), 1);
}

// A handle keeps its setup for the next request of the same shape: whatever shape came before on the
// connection, each request leaves as it was made (a body or none, its method, its headers and only those).
TEST_F(RetryableClientTest, EachRequestLeavesAsMadeWhateverWentBeforeOnTheConnection) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) server.OnReplies(method, "/z", {{200, "{}"}});
  const std::string url = server.Url("/z");
  // The order is the test. The POST bodies grow from 7 to 8 to 9 bytes, so a kept length would cut
  // the later ones. GET after POST shows a left-over body, the DELETE after the POST with
  // Authorization shows a left-over header, and two equal GETs in a row exercise the unchanged
  // setup.
  const std::vector<HttpRequest> requests = {
      {"POST", url, {{"Content-Type", "application/json"}}, R"({"n":1})"},
      {"POST", url, {{"Content-Type", "application/json"}}, R"({"n":22})"},
      {"GET", url, {}, std::nullopt},
      {"GET", url, {}, std::nullopt},
      {"POST", url, {{"Authorization", "Basic dTpw"}}, ""},
      {"DELETE", url, {}, std::nullopt},
      {"PUT", url, {{"X-Plex-Connect-Api-Key", "k"}}, "put"},
      {"GET", url, {{"X-Plex-Connect-Api-Key", "k"}}, std::nullopt},
      {"POST", url, {{"Content-Type", "application/json"}}, R"({"n":333})"},
  };
  for (const HttpRequest& request : requests) {
    // No retries, so each request reaches the server at most once and seen[i] lines up with
    // requests[i].
    ErrorOr<HttpResponse> got = retryableHTTPClient(request, 0);
    ASSERT_TRUE(got.ok()) << request.method << ": " << got.error_text();
  }
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const HttpRequest& sent = requests[i];
    EXPECT_EQ(seen[i].method, sent.method);
    EXPECT_EQ(seen[i].body, sent.body.value_or(""));
    // The POST with an empty string still has a body and must send Content-Length, while the GET
    // and DELETE requests with nullopt must not.
    EXPECT_EQ(seen[i].HasHeader("Content-Length"), sent.body.has_value());
    for (const char* name : {"Content-Type", "Authorization", "X-Plex-Connect-Api-Key"}) {
      // A header the request did not give is expected as "", which is what Header() returns for an
      // absent one. This catches a key or login carried over from an earlier request.
      auto given = std::find_if(sent.headers.begin(), sent.headers.end(), [&](const auto& h) { return h.first == name; });
      EXPECT_EQ(seen[i].Header(name), given == sent.headers.end() ? "" : given->second) << name;
    }
  }
  EXPECT_EQ(server.AcceptedConnections(), 1);
}

TEST_F(RetryableClientTest, ConcurrentCallsAllSucceedAndKeepConnectionsBounded) {
  server.OnReplies("GET", "/x", {{200, "[]"}});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 3);
        // Threads only count failures in an atomic; the checks follow after the join, on the
        // test's own thread.
        if (!got.ok() || got->status != 200 || got->body != "[]") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Six threads with ten calls each make 60. A silent retry would push the count above that, so
  // equality also shows that each call succeeded on its first attempt.
  EXPECT_EQ(server.RequestCount(), 60u);
  // One connection per thread at most; fewer is fine, since a thread may pick up a connection
  // another has finished with.
  EXPECT_LE(server.AcceptedConnections(), 6);
}

// The caller gets plain JSON and has no part in the compression: the client asks for gzip itself
// and unpacks before returning.
TEST_F(RetryableClientTest, GzipAnswerIsAskedForAndUnpacked) {
  const std::string json = R"([{"id":1,"name":"Customers_Get"},{"id":2,"name":"Parts_Get"}])";
  server.OnReplies("GET", "/x", {Reply(200, json).Gzip()});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 3);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->body, json);
  EXPECT_FALSE(got->body_error.has_value());
  EXPECT_EQ(server.Requests().at(0).Header("Accept-Encoding"), "gzip");
}

TEST_F(RetryableClientTest, UnpackedAnswerAboveTheCapFailsItsRead) {
  // One byte over the limit once unpacked, but small on the wire, so the cap must be applied to
  // the unpacked size. It is static so that the lambdas below can use it without capturing it and
  // it outlives the handler.
  static const std::string bomb = test::GzipCompress(std::string(kMaxAnswerBytes + 1, '0'));
  server.On("GET", "/x", [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_header("Content-Encoding", "gzip");
    response.set_content_provider(bomb.size(), "application/json", [](size_t offset, size_t length, httplib::DataSink& sink) {
      return sink.write(bomb.data() + offset, length);
    });
  });
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 3);
  // The status had arrived before the limit was hit, so the call counts as answered and the
  // trouble is reported in body_error. Callers therefore have to check body_error as well as ok().
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->status, 200);
  ASSERT_TRUE(got->body_error.has_value());
  EXPECT_THAT(*got->body_error, HasSubstr("larger than"));
  // What was unpacked before the stop may be kept, but not beyond the cap.
  EXPECT_LE(got->body.size(), kMaxAnswerBytes);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(RetryableClientTest, BodyCutShortIsAReadFailureNotATransportFailure) {
  server.On("GET", "/x", [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    // Announces 100 bytes. The provider is called at offset 0, writes 10, and is then called again
    // at offset 10, where it gives up.
    response.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // breaks the connection after ten of the hundred bytes
      return sink.write("{\"partial\"", 10);
    });
  });
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 3);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->body_error.has_value());
  EXPECT_EQ(got->body, "{\"partial\"");
  // No wait means no second attempt: once a status has come in, a broken body is handed to the
  // caller with the part that arrived, not retried like a refused connection.
  EXPECT_TRUE(Waits().empty());
}

TEST_F(RetryableClientTest, RedirectIsFollowedOverHttps) {
  server.OnReplies("GET", "/old", {Reply(302).Header("Location", "/new")});
  server.OnReplies("GET", "/new", {{200, "moved"}});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/old"), 3);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "moved");
}

// The target is the same host and port, so only the change of scheme can be the reason for the
// refusal.
TEST_F(RetryableClientTest, RedirectToPlainHttpIsRefused) {
  server.OnReplies("GET", "/old", {Reply(302).Header("Location", "http://" + server.Host() + "/new")});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/old"), 0);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text, StartsWith("HTTP request failed: "));
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(RetryableClientTest, CredentialsNeverFollowARedirectToAnotherHost) {
  // The same server under a second name. To the client it is another host, yet a request that did
  // follow the redirect would be recorded here and could be counted.
  const std::string elsewhere = "https://" + server.HostNamed("localhost") + "/new";
  // 307 keeps the method and body, so a followed redirect arrives at /new as a POST, the one
  // method answered there.
  server.OnReplies("POST", "/away", {Reply(307).Header("Location", elsewhere)});
  server.OnReplies("POST", "/near", {Reply(307).Header("Location", "/new")});
  server.OnReplies("POST", "/new", {{200, "arrived"}});
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    bool followed;
  } cases[] = {
      {"API key, other host", "/away", {{"X-Plex-Connect-Api-Key", "secret-key"}}, false},
      {"Basic login, other host", "/away", {{"authorization", "Basic dTpw"}}, false},
      {"API key, same host", "/near", {{"X-Plex-Connect-Api-Key", "secret-key"}}, true},
      {"no credentials, other host", "/away", {{"Content-Type", "application/json"}}, true},
  };
  for (const auto& c : cases) {
    // The server's record grows over the cases, so each case looks only at what was added after
    // this point.
    const size_t before = server.Requests().size();
    HttpRequest request{"POST", server.Url(c.path), c.headers, std::string(R"({"row":1})")};
    ErrorOr<HttpResponse> got = retryableHTTPClient(request, 0);
    const auto all = server.Requests();
    std::vector<test::SeenRequest> arrived(all.begin() + static_cast<long>(before), all.end());
    if (c.followed) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error_text();
      EXPECT_EQ(got->body, "arrived") << c.name;
      // The original request and the one to the new address; a refused redirect leaves just the
      // original.
      ASSERT_EQ(arrived.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text, "HTTP request failed: Post \"" + server.Url(c.path) + "\": redirected to another host (" +
                                      elsewhere + "); the request's credentials are not sent there")
          << c.name;
      EXPECT_EQ(arrived.size(), 1u) << c.name << ": the redirect was followed";
    }
  }
}

TEST_F(RetryableClientTest, EndlessRedirectsStopAfterTen) {
  server.OnReplies("GET", "/loop", {Reply(302).Header("Location", "/loop")});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/loop"), 0);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text, StartsWith("HTTP request failed: "));
  // The first request plus ten followed redirects; the eleventh redirect ends the call with an
  // error.
  EXPECT_EQ(server.RequestCount(), 11u);
}

TEST_F(RetryableClientTest, ProxyEnvironmentIsIgnored) {
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  // A proxy on a port where nobody listens: if one of these variables were honoured, the request
  // would fail instead of reaching the server.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  for (const char* name : names) setenv(name, dead_proxy.c_str(), 1);
  server.OnReplies("GET", "/x", {{200, "direct"}});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 0);
  // Cleared before the first assertion, because a failing ASSERT returns from the test and would
  // leave the variables set for the tests that follow.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(got.ok()) << got.error_text();
  EXPECT_EQ(got->body, "direct");
}

TEST_F(RetryableClientTest, ServerOutsideTheTrustedCasIsRefused) {
  ASSERT_TRUE(SetExtraCaFile("").ok());
  server.OnReplies("GET", "/x", {200});
  ErrorOr<HttpResponse> got = retryableHTTPClient(Get("/x"), 0);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text, StartsWith("HTTP request failed: Get \"" + server.Url("/x") + "\": "));
  EXPECT_THAT(got.error().text, HasSubstr("certificate"));
  // The handshake fails before HTTP begins, so the server sees no request at all.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// One store is read for every connection: it must still hold every CA of the system's bundle.
TEST_F(RetryableClientTest, ConnectionsTrustTheSystemsCasAndTheExtraOnes) {
  // libcurl reports the path of its default CA bundle here. It can be null in a build without one,
  // so that is checked before the file is opened.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(curl->cainfo, nullptr);
  std::ifstream bundle(curl->cainfo);
  size_t system_cas = 0;
  // Each certificate in a PEM file starts with this line, so counting the lines counts the CAs.
  for (std::string line; std::getline(bundle, line);) system_cas += line == "-----BEGIN CERTIFICATE-----" ? 1 : 0;
  ASSERT_GT(system_cas, 0u) << curl->cainfo;
  EXPECT_EQ(TrustedCaCount(), system_cas + 1);  // and the stand-in's CA
  ASSERT_TRUE(SetExtraCaFile("").ok());
  EXPECT_EQ(TrustedCaCount(), system_cas);
}

// Both names lead to the same server and the same trusted certificate, so the name is the one
// thing that can make the second call fail. The count of 1 is the good call alone.
TEST_F(RetryableClientTest, HostNameMustMatchTheCertificate) {
  server.OnReplies("GET", "/x", {200});
  // The certificate covers X.colo.localhost but not X.other.localhost, though both reach this server.
  ErrorOr<HttpResponse> good =
      retryableHTTPClient(HttpRequest{"GET", "https://" + server.HostNamed("a.colo.localhost") + "/x", {}, {}}, 0);
  ASSERT_TRUE(good.ok()) << good.error_text();
  ErrorOr<HttpResponse> bad =
      retryableHTTPClient(HttpRequest{"GET", "https://" + server.HostNamed("a.other.localhost") + "/x", {}, {}}, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(server.RequestCount(), 1u);
}

// The two failures have their own messages: a path that cannot be opened, and a file that opens
// but holds no certificate, for which /dev/null serves as an empty file.
TEST(SetExtraCaFileTest, RefusesMissingAndEmptyFiles) {
  EXPECT_EQ(SetExtraCaFile("/nonexistent/ca.pem").error_text(), "reading CA file /nonexistent/ca.pem: cannot open it");
  EXPECT_EQ(SetExtraCaFile("/dev/null").error_text(), "reading CA file /dev/null: no PEM certificate in it");
}

// Smaller units are written out even when zero once a larger one is present, so 3600 gives
// "1h0m0s", and 3661 splits into 3600, 60 and 1. The sign appears once, in front: -60 is "-1m0s".
TEST(FormatWaitTest, WritesGoDurations) {
  const std::pair<long long, const char*> cases[] = {{0, "0s"},      {1, "1s"},       {4, "4s"},
                                                     {59, "59s"},    {60, "1m0s"},    {61, "1m1s"},
                                                     {3600, "1h0m0s"}, {3661, "1h1m1s"}, {-5, "-5s"},
                                                     {-60, "-1m0s"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(FormatWait(std::chrono::seconds(seconds)), text) << seconds;
  }
}

}  // namespace
}  // namespace qv
