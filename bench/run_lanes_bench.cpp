// quelvorin-run send of 400 rows to a loopback HTTPS stand-in that answers every execute after 50 ms, over
// 1, 4 and 8 lanes, in one run: at that answer time one lane is bound by the latency, so the ratios show what
// the lanes win end to end (start-up, description, workbook read and check, journal and summary included).
// Output: rows/s each way (the best of the repetitions) and the ratios to one lane; targets 4 lanes >= 3.6x,
// 8 lanes >= 7x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "rate_ratio_reporter.h"
#include "run_command_setup.h"

namespace {

constexpr int kRows = 400;
constexpr auto kAnswerTime = std::chrono::milliseconds(50);
const char* const kAnswer = R"({"outputs":{"ResultCode":1},"errors":[],"transactionNo":"8e2c","rows":[]})";

qv::bench::RunCommandSetup& Prepared() {
  static qv::bench::RunCommandSetup* setup = [] {
    qv::bench::RunCommandSetup* made = qv::bench::MakeRunCommandSetup(kRows);
    made->server.On("POST", qv::bench::kRunExecutePath, [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(kAnswerTime);
      qv::test::FakeHttps::Send(response, {200, kAnswer});
    });
    return made;
  }();
  return *setup;
}

void SendOver(benchmark::State& state, int lanes) {
  qv::bench::RunCommandSetup& setup = Prepared();
  for (auto _ : state) {
    if (!qv::bench::RunSendCommand(setup, {"--lanes", std::to_string(lanes)})) {
      return state.SkipWithError("quelvorin-run send failed");
    }
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_OneLane(benchmark::State& state) { SendOver(state, 1); }
void BM_FourLanes(benchmark::State& state) { SendOver(state, 4); }
void BM_EightLanes(benchmark::State& state) { SendOver(state, 8); }
BENCHMARK(BM_OneLane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FourLanes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_EightLanes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::bench::RateRatioReporter reporter({
      {"rows_per_second", "rows/s", "BM_OneLane", "one lane", {"BM_FourLanes"}, "target >= 3.6"},
      {"rows_per_second", "rows/s", "BM_OneLane", "one lane", {"BM_EightLanes"}, "target >= 7"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
