// quelvorin-run send of 2,000 rows to a loopback HTTPS keep-alive server at no answer delay, against a
// bare libcurl loop posting the very bodies it sent (the peer), in one run. Ours is the whole command as a
// scheduler runs it: start-up, the catalogue, the description, the workbook read and check, the journal
// (each row on record, the rows kept for resume) and the summary. Output: rows/s each way (the best of the
// repetitions) and their ratio; target at least 0.9.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "bare_curl_loop.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "rate_ratio_reporter.h"
#include "support/fake_https.h"
#include "support/fake_plex_client.h"
#include "support/temp_dir.h"
#include "workbook/xlsx_writer.h"

namespace {

constexpr int kRows = 2000;
const char* const kAnswer = R"({"outputs":{"ResultCode":1},"errors":[],"transactionNo":"8e2c","rows":[]})";
const char* const kExecute = "/api/datasources/31/execute";

struct Setup {
  qv::test::FakeHttps server;
  qv::test::TempDir folder;
  std::string config = folder.File("config").string();
  std::string workbook = folder.File("rows.xlsx").string();
};

// A configuration folder with a credential whose catalogue holds data source 31, and a 2,000-row workbook.
Setup& Prepared() {
  static Setup* setup = [] {
    auto* made = new Setup;
    made->server.OnReplies("GET", "/api/datasources/search", {{200, R"([{"id":31,"name":"Part Add"}])"}});
    made->server.OnReplies("GET", "/api/datasources/31",
                           {{200, R"({"id":31,"name":"Part Add","inputs":[{"name":"Part_No","type":"string"},
                                      {"name":"Qty","type":"int","nullable":true}]})"}});
    made->server.OnReplies("POST", kExecute, {{200, kAnswer}});
    if (!qv::test::PointPlexClientAt(made->server).ok()) std::abort();
    auto started = qv::StartUp(qv::StartupOptions{made->config});
    if (!started.ok()) std::abort();
    qv::Credentails plant;
    plant.Name = "Plant";
    plant.UserName = "u";
    plant.Password = "p";
    plant.ApiType = "Data Source";
    auto key = started->app->CreateCredential(plant);
    if (!key.ok()) std::abort();
    plant.Id = *key;
    if (!started->app->SyncMetaForCredential(plant).ok()) std::abort();
    qv::CloseDown(*started);

    auto writer = qv::xlsx::XlsxWriter::Create();
    if (!writer.ok()) std::abort();
    auto& sheet = **writer;
    (void)sheet.SetSheetName("Upload Template");
    (void)sheet.SetTextAt(0, 0, "Part_No");
    (void)sheet.SetTextAt(0, 1, "Qty");
    for (int i = 1; i <= kRows; ++i) {
      (void)sheet.SetTextAt(i, 0, "P-" + std::to_string(i));
      (void)sheet.SetNumberAt(i, 1, i);
    }
    if (!sheet.SaveAs(made->workbook).ok()) std::abort();
    return made;
  }();
  return *setup;
}

// Runs quelvorin-run send to its end; true when every row succeeded.
bool RunSend(Setup& setup) {
  std::vector<std::string> arguments = {QV_RUN_BINARY, "send", "--credential", "Plant", "--data-source", "31",
                                        "--workbook", setup.workbook, "--to", "test", "--quiet", "--config-dir",
                                        setup.config, "--plex-host", setup.server.Host(), "--plex-test-host",
                                        setup.server.Host(), "--ca-file", qv::test::FakeHttps::CaFile()};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(benchmark::State& state) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
}

void BM_QuelvorinRunSend(benchmark::State& state) {
  Setup& setup = Prepared();
  for (auto _ : state) {
    if (!RunSend(setup)) return state.SkipWithError("quelvorin-run send failed");
  }
  Report(state);
}
BENCHMARK(BM_QuelvorinRunSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The bodies of the first send quelvorin-run made (one is made when none was yet).
std::vector<std::string> SentBodies(Setup& setup) {
  auto collect = [&] {
    std::vector<std::string> bodies;
    for (const auto& request : setup.server.Requests()) {
      if (request.path == kExecute && bodies.size() < kRows) bodies.push_back(request.body);
    }
    return bodies;
  };
  std::vector<std::string> bodies = collect();
  if (bodies.size() < kRows && RunSend(setup)) bodies = collect();
  return bodies;
}

// The peer: one libcurl handle posting the bodies quelvorin-run sent, one after another.
void BM_BareCurlLoop(benchmark::State& state) {
  Setup& setup = Prepared();
  std::vector<std::string> bodies = SentBodies(setup);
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
  Report(state);
}
BENCHMARK(BM_BareCurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::bench::RateRatioReporter reporter({"rows_per_second", "rows/s", "BM_BareCurlLoop", "bare libcurl loop",
                                         {"BM_QuelvorinRunSend"}, "target >= 0.9"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
