// quelvorin-run send to a loopback HTTPS keep-alive server at no answer delay, against a bare libcurl loop
// posting the very bodies it sent (the peer), in one run, at 2,000 rows and at 20,000 (a real load's size:
// there the fixed cost of a run counts as it does for a user). Ours is the whole command as a scheduler
// runs it: start-up, the catalogue, the description, the workbook read and check, the journal (each row on
// record, the rows kept for resume) and the summary; that fixed cost alone is measured too, as the command
// sending a one-row workbook. Output: rows/s each way (the best of the repetitions) and their ratio at each
// size; target at least 0.9.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bare_curl_loop.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "rate_ratio_reporter.h"
#include "run_command_setup.h"

namespace {

const char* const kAnswer = R"({"outputs":{"ResultCode":1},"errors":[],"transactionNo":"8e2c","rows":[]})";

using Setup = qv::bench::RunCommandSetup;
const char* const kExecute = qv::bench::kRunExecutePath;

// A configuration folder with a credential whose catalogue holds data source 31, and a workbook of `kRows`
// rows; every execute is answered at once.
template <int kRows>
Setup& Prepared() {
  static Setup* setup = [] {
    Setup* made = qv::bench::MakeRunCommandSetup(kRows);
    made->server.OnReplies("POST", kExecute, {{200, kAnswer}});
    return made;
  }();
  return *setup;
}

bool RunSend(Setup& setup) { return qv::bench::RunSendCommand(setup); }

void Report(benchmark::State& state, int rows) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * rows, benchmark::Counter::kIsRate);
}

template <int kRows>
void BM_QuelvorinRunSend(benchmark::State& state) {
  Setup& setup = Prepared<kRows>();
  for (auto _ : state) {
    if (!RunSend(setup)) return state.SkipWithError("quelvorin-run send failed");
  }
  Report(state, kRows);
}
BENCHMARK_TEMPLATE(BM_QuelvorinRunSend, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK_TEMPLATE(BM_QuelvorinRunSend, 2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK_TEMPLATE(BM_QuelvorinRunSend, 20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The bodies of the first send quelvorin-run made (one is made when none was yet).
std::vector<std::string> SentBodies(Setup& setup, size_t rows) {
  auto collect = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : setup.server.Requests()) {
      if (request.path == kExecute && bodies.size() < rows) bodies.push_back(request.body);
    }
    return bodies;
  };
  std::vector<std::string> bodies = collect();
  if (bodies.size() < rows && RunSend(setup)) bodies = collect();
  return bodies;
}

// The peer: one libcurl handle posting the bodies quelvorin-run sent, one after another.
template <int kRows>
void BM_BareCurlLoop(benchmark::State& state) {
  Setup& setup = Prepared<kRows>();
  std::vector<std::string> bodies = SentBodies(setup, kRows);
  if (bodies.size() != kRows) return state.SkipWithError("no bodies to send");
  // The credential's user name and password are "u" and "p"; the stand-in reads no header.
  qv::bench::BareCurlPoster poster(qv::GetDataSourceURL(31, qv::Environment::kTest, qv::Credentails{}),
                                   qv::test::FakeHttps::CaFile());
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      if (!poster.Post(body.c_str())) return state.SkipWithError("a call failed");
      benchmark::DoNotOptimize(poster.answer().data());
    }
  }
  Report(state, kRows);
}
BENCHMARK_TEMPLATE(BM_BareCurlLoop, 2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK_TEMPLATE(BM_BareCurlLoop, 20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::bench::RateRatioReporter reporter(
      {{"rows_per_second", "rows/s", "BM_BareCurlLoop<2000>", "bare libcurl loop", {"BM_QuelvorinRunSend<2000>"},
        "target >= 0.9"},
       {"rows_per_second", "rows/s", "BM_BareCurlLoop<20000>", "bare libcurl loop", {"BM_QuelvorinRunSend<20000>"},
        "target >= 0.9"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  // One row a second is one second a run: the command's fixed cost, which the larger load spreads thinner.
  if (const double one_row = reporter.Best("BM_QuelvorinRunSend<1>"); one_row > 0) {
    std::printf("quelvorin-run send of one row (start-up, inputs, journal, summary): %.1f ms\n", 1000 / one_row);
  }
  benchmark::Shutdown();
  return 0;
}
