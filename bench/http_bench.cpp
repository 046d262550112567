// 2,000 sequential execute calls to a loopback HTTPS keep-alive server, three ways, in one run:
//   - retryableHTTPClient: the request as CallPlexDataSource sends it, through the shared client (handle
//     pool, options set per call, retry loop);
//   - CallPlexDataSource: the same plus building the address and decoding the JSON answer;
//   - a bare libcurl loop: one easy handle set up once and performed 2,000 times (the peer).
// Output: calls/s per way (counter "calls_per_second") and the ratio of the client to the bare loop
// (target: at least 0.9).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "bare_curl_loop.h"
#include "plex/datasource_calls.h"
#include "rate_ratio_reporter.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "support/fake_https.h"
#include "support/fake_plex_client.h"

namespace {

constexpr int kCalls = 2000;
constexpr int64_t kDataSourceId = 42;
const char* const kBody = R"({"inputs":{"Part_No":"A-100","Revision":"B","Quantity":12.5,"Active":true}})";
const char* const kAnswer =
    R"({"outputs":{"ResultCode":0,"ResultError":false},"errors":[],"transactionNo":"8e2c","rows":[]})";

qv::test::FakeHttps& Server() {
  static qv::test::FakeHttps* server = [] {
    auto* made = new qv::test::FakeHttps;
    made->OnReplies("POST", "/api/datasources/42/execute", {{200, kAnswer}});
    return made;
  }();
  return *server;
}

void SetUpClient() {
  static bool done = [] {
    qv::InitHttpClient();
    if (!qv::test::PointPlexClientAt(Server()).ok()) std::abort();
    return true;
  }();
  (void)done;
}

qv::Credentails Credential() {
  qv::Credentails credential;
  credential.UserName = "plexuser";
  credential.Password = "s3cret";
  return credential;
}

void Report(benchmark::State& state) {
  state.counters["calls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCalls, benchmark::Counter::kIsRate);
}

void BM_RetryableClient(benchmark::State& state) {
  SetUpClient();
  qv::Credentails credential = Credential();
  qv::HttpRequest request{"POST",
                          qv::GetDataSourceURL(kDataSourceId, qv::Environment::kTest, credential),
                          {{"Authorization", "Basic cGxleHVzZXI6czNjcmV0"}, {"Content-Type", "application/json"}},
                          std::string(kBody)};
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto answer = qv::retryableHTTPClient(request, 3);
      if (!answer.ok() || answer->status != 200) return state.SkipWithError("a call failed");
      benchmark::DoNotOptimize(answer->body.data());
    }
  }
  Report(state);
}
BENCHMARK(BM_RetryableClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_CallPlexDataSource(benchmark::State& state) {
  SetUpClient();
  qv::Credentails credential = Credential();
  const std::string body = kBody;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      qv::PlexExecuteResult result = qv::CallPlexDataSource(credential, body, kDataSourceId, qv::Environment::kTest);
      if (result.error || !result.answer) return state.SkipWithError("a call failed");
      benchmark::DoNotOptimize(result.answer->size());
    }
  }
  Report(state);
}
BENCHMARK(BM_CallPlexDataSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The peer: what a hand-written loop over one libcurl handle costs for the same requests.
void BM_BareCurlLoop(benchmark::State& state) {
  SetUpClient();
  qv::bench::BareCurlPoster poster(qv::GetDataSourceURL(kDataSourceId, qv::Environment::kTest, Credential()),
                                   qv::test::FakeHttps::CaFile());
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (!poster.Post(kBody)) return state.SkipWithError("a call failed");
      benchmark::DoNotOptimize(poster.answer().data());
    }
  }
  Report(state);
}
BENCHMARK(BM_BareCurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::bench::RateRatioReporter reporter({"calls_per_second", "calls/s", "BM_BareCurlLoop", "bare libcurl loop",
                                         {"BM_RetryableClient", "BM_CallPlexDataSource"}, "target >= 0.9"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
