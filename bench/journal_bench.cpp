// The load journal's cost, in one run:
//   - sending: 2,000 rows through App::SendTransactionToTest to a loopback HTTPS keep-alive server, as the
//     upload page sends them (one at a time, each awaited), with the journal (every row written "sending" and
//     then answered, inside one open run) and without it (the peer), in pairs of one send each way. Target:
//     with the journal at least 0.9 x the rate without it, as the median of the pairs' ratios.
//   - the journal alone: the same rows handed to the journal as a send hands them over, without any request;
//     reported as CPU microseconds per row on the sending thread (us_per_row) and on all threads, the
//     writer's included (all_threads_us_per_row), with the wall time up to CloseRun's summary (which waits
//     for the writer) as the benchmark's time.
//   - history: a journal of 200 runs x 20,000 rows, read through the bridge as the Run History page reads it:
//     the list of runs (all, and filtered by name), and the largest run with its rows. Reported as times.
// Output: rows/s per send way (the best of each, their ratio) and the median of the pairs' ratios; the
// journal's microseconds per row; milliseconds per history read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/method_table.h"
#include "plex/host_settings.h"
#include "plex/http_client.h"
#include "platform/secret_box.h"
#include "store/schema.h"
#include "support/fake_https.h"
#include "support/fake_plex_client.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRows = 2000;
constexpr int kHistoryRuns = 200;
constexpr int kRowsPerRun = 20000;
constexpr int kSendPairs = 12;  // see BM_SendPairs
const char* const kAnswer = R"({"outputs":{"ResultCode":1},"errors":[],"transactionNo":"8e2c","rows":[]})";

qv::test::FakeHttps& Server() {
  static qv::test::FakeHttps* server = [] {
    auto* made = new qv::test::FakeHttps;
    made->OnReplies("POST", "/api/datasources/42/execute", {{200, kAnswer}});
    return made;
  }();
  return *server;
}

// An App over real database files in a temporary folder, with one stored credential and the journal.
struct Fixture {
  qv::test::TempDir folder;
  std::unique_ptr<qv::Database> main;
  std::unique_ptr<qv::Database> journal_database;
  std::unique_ptr<qv::Journal> journal;
  std::unique_ptr<qv::App> app;
  qv::Credentails credential;

  Fixture() {
    main = std::make_unique<qv::Database>(folder.File("quelvorin.db").string());
    journal_database = std::make_unique<qv::Database>(folder.File("quelvorin-journal.db").string(),
                                                      qv::JournalStore::kConnectionSetup);
    qv::SecretKey key;
    key.fill(5);
    qv::Models models;
    models.Credentails = qv::CredentialStore(
        main.get(), std::make_shared<qv::SecretBox>(std::make_unique<qv::FixedKeySource>(std::vector<qv::SecretKey>{key})));
    app = std::make_unique<qv::App>(std::move(models));
    if (!qv::schema::CreateCredentialsTable(*main).ok()) std::abort();
    credential.Name = "Plant";
    credential.UserName = "plexuser";
    credential.Password = "s3cret";
    credential.ApiType = "Data Source";
    auto id = app->Models.Credentails.InsertCredential(credential);
    if (!id.ok()) std::abort();
    credential.Id = *id;
    journal = std::make_unique<qv::Journal>(journal_database.get());
    if (!journal->StartUp().ok()) std::abort();
  }
};

void SetUpClient() {
  static bool done = [] {
    qv::InitHttpClient();
    if (!qv::test::PointPlexClientAt(Server()).ok()) std::abort();
    return true;
  }();
  (void)done;
}

qv::DataRow Row(int64_t row_id) {
  qv::DataRow row;
  row.RowID = row_id;
  for (const char* name : {"Part_No", "Revision", "Quantity", "Active"}) {
    qv::DatasourceField field;
    field.FieldName = name;
    field.FieldType = std::string(name) == "Quantity" ? "decimal" : "string";
    field.FieldValue = std::string(name) == "Quantity" ? "12.5" : "A-" + std::to_string(row_id);
    row.Inputs.push_back(field);
  }
  return row;
}

// The run a page opens around the benchmark's rows.
qv::RunOpening PartAddRun(const Fixture& fixture) {
  qv::RunOpening opening;
  opening.Kind = "data source";
  opening.CredentialKey = fixture.credential.Id;
  opening.DataSourceID = 42;
  opening.DataSourceName = "Part_Add";
  opening.RowCount = kRows;
  return opening;
}

// One way's send of the rows, as the upload page sends them; its rate in rows per second, or 0 when a send
// failed. With the journal the rows go inside one open run, and the time runs until CloseRun's summary
// (which waits for the writer to commit the run's last rows).
double SendRows(Fixture& fixture, bool with_journal, int rows) {
  fixture.app->RunJournal = with_journal ? fixture.journal.get() : nullptr;
  qv::DataSource source;
  source.DataSourceID = 42;
  source.DataSourceName = "Part_Add";
  const auto start = std::chrono::steady_clock::now();
  int64_t run_id = 0;
  if (with_journal) {
    auto opened = fixture.app->OpenRun(PartAddRun(fixture));
    if (!opened.ok()) return 0;
    run_id = *opened;
  }
  for (int i = 0; i < rows; ++i) {
    auto result = fixture.app->SendTransactionToTest(Row(i + 1), fixture.credential, source);
    if (!result.ok() || !*result || !(*result)->Sent) return 0;
  }
  if (with_journal && !fixture.app->CloseRun(run_id, false).ok()) return 0;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return rows / took.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct SendFigures {
  double best_with = 0;
  double best_without = 0;
  double median_pair_ratio = 0;
  int pairs = 0;
};
SendFigures send_figures;  // printed by main after the run

// The two ways in pairs, back to back over the same App, server and rows, which way goes first alternating
// (so neither always inherits the other's leftovers). The machine's speed drifts by a fifth over seconds
// here (a shared host): two ways measured apart, even interleaved, compare different machines, and their
// ratio swung from 0.83 to 1.05 between runs of unchanged code. A pair runs within a second on one machine;
// the median of the pairs' ratios is the figure the target is on. Each way's best is reported as well.
void BM_SendPairs(benchmark::State& state) {
  SetUpClient();
  Fixture fixture;
  // The keep-alive connection and the caches, before anything is measured.
  for (bool with_journal : {false, true}) {
    if (SendRows(fixture, with_journal, kRows / 10) == 0) return state.SkipWithError("a send failed");
  }
  std::vector<double> with, without, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kSendPairs; ++pair) {
      const bool journal_first = pair % 2 == 1;
      const double first = SendRows(fixture, journal_first, kRows);
      const double second = SendRows(fixture, !journal_first, kRows);
      if (first == 0 || second == 0) return state.SkipWithError("a send failed");
      with.push_back(journal_first ? first : second);
      without.push_back(journal_first ? second : first);
      ratios.push_back(with.back() / without.back());
    }
  }
  send_figures.best_with = *std::max_element(with.begin(), with.end());
  send_figures.best_without = *std::max_element(without.begin(), without.end());
  send_figures.median_pair_ratio = Median(ratios);
  send_figures.pairs = static_cast<int>(ratios.size());
  state.counters["with_rows_per_second"] = Median(with);
  state.counters["without_rows_per_second"] = Median(without);
  state.counters["median_pair_ratio"] = send_figures.median_pair_ratio;
}
BENCHMARK(BM_SendPairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The journal's own share of a send, on the send thread: attaching to the open run, the row on record
// "sending", then its answer, for the rows of one run (no request goes out).
void BM_JournalRowsOnly(benchmark::State& state) {
  Fixture fixture;
  const qv::Json answer = qv::Json::parse(kAnswer);
  qv::SendTarget target;
  target.CredentialKey = fixture.credential.Id;
  target.DataSourceID = 42;
  target.DataSourceName = "Part_Add";
  double process_seconds = 0;
  for (auto _ : state) {
    const double process_start = ProcessCpuSeconds();
    int64_t run_id = *fixture.journal->OpenRun(PartAddRun(fixture), qv::RunCredentialOf(fixture.credential));
    for (int i = 0; i < kRows; ++i) {
      qv::DataRow row = Row(i + 1);
      qv::SendScope scope = fixture.journal->Attach(target, 1);
      int64_t key =
          scope.BeginRow(row, R"({"Part_No": "A-1", "Revision": "A-1", "Quantity": 12.5, "Active": "A-1"})").value();
      scope.FinishRow(key, true, answer, "");
    }
    if (!fixture.journal->CloseRun(run_id, false).ok()) return state.SkipWithError("close failed");
    process_seconds += ProcessCpuSeconds() - process_start;
  }
  // Every thread's share, the writer's included: on a machine whose cores the send and its server already
  // fill, this is what the journal takes from the send rate.
  state.counters["all_threads_us_per_row"] =
      process_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRows);
  state.counters["us_per_row"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRows,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JournalRowsOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// ---- History ----

// 200 runs of 20,000 rows each, written in bulk (one transaction), the last run the largest by a few rows.
Fixture* history = nullptr;  // removed (with its files) when the program ends

Fixture& History() {
  static Fixture* fixture = [] {
    auto* made = new Fixture;
    qv::Database& db = *made->journal_database;
    qv::Status filled = db.Transaction([&]() -> qv::Status {
      for (int run = 1; run <= kHistoryRuns; ++run) {
        const bool production = run % 3 == 0;
        auto inserted = db.Exec(
            "INSERT INTO JournalRuns (kind, state, started_at, ended_at, credential_key, credential_name, colo_name, "
            "environment, data_source_id, data_source_name, routine_id, routine_name, steps, standard_object, "
            "workbook_file, row_count, success_count, error_count) VALUES ('data source', 'finished', "
            "$1, $1 + 60000, 1, 'Plant', '', $2, 42, $3, 0, '', '[]', '', 'parts.xlsx', $4, $4, 0)",
            {int64_t{1'800'000'000'000} + run * 1000, std::string(production ? "Production" : "Test"),
             "Part_Add_" + std::to_string(run % 17), int64_t{kRowsPerRun + (run == kHistoryRuns ? 5 : 0)}});
        if (!inserted.ok()) return inserted.error();
        auto rows = db.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2) "
            "INSERT INTO JournalRows (run_id, step, row_id, input_row, request_body, state, outcome, sent, answer, "
            "sent_at, answered_at) SELECT $1, 0, i, "
            "'{\"row_id\":' || i || ',\"inputs\":[{\"column_number\":0,\"name\":\"Part_No\",\"type\":\"string\","
            "\"required\":true,\"nullable\":false,\"field_value\":\"A-' || i || '\"},{\"column_number\":0,\"name\":"
            "\"Qty\",\"type\":\"int\",\"required\":false,\"nullable\":true,\"field_value\":\"' || (i % 50) || '\"}],"
            "\"outputs\":null,\"columns\":null}', "
            "'{\"Part_No\": \"A-' || i || '\",\"Qty\": ' || (i % 50) || '}', 'answered', 'success', 1, "
            "'{\"errors\":[],\"outputs\":{\"ResultCode\":1},\"rows\":[],\"transactionNo\":\"' || i || '\"}', 0, 0 "
            "FROM n",
            {int64_t{run}, int64_t{kRowsPerRun + (run == kHistoryRuns ? 5 : 0)}});
        if (!rows.ok()) return rows.error();
      }
      return {};
    });
    if (!filled.ok()) {
      std::fprintf(stderr, "filling the history: %s\n", filled.error().text.c_str());
      std::abort();
    }
    made->app->RunJournal = made->journal.get();
    history = made;
    return made;
  }();
  return *fixture;
}

// The calls one history action makes, each through the method table as the page's bridge makes it.
void CallThroughBridge(benchmark::State& state, const std::vector<std::pair<const char*, std::string>>& calls) {
  qv::App& app = *History().app;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& [method, arguments] : calls) {
      auto answer = qv::CallMethod(app, method, std::string_view(arguments));
      if (!answer.ok()) return state.SkipWithError(answer.error().text.c_str());
      bytes += answer->size();
    }
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ListRuns(benchmark::State& state) {
  CallThroughBridge(state, {{"GetRuns", R"([{"environment":null,"kind":null,"name":null}])"}});
}
void BM_ListRunsFiltered(benchmark::State& state) {
  CallThroughBridge(state, {{"GetRuns", R"([{"environment":"Production","kind":"data source","name":"add_1"}])"}});
}
void BM_OpenLargestRun(benchmark::State& state) {
  const std::string id = std::to_string(kHistoryRuns);
  CallThroughBridge(state, {{"GetRun", "[" + id + "]"}, {"GetRunRows", "[" + id + ",0]"}});
}
BENCHMARK(BM_ListRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_ListRunsFiltered)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_OpenLargestRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // Interleaving first, so that a flag given on the command line can still turn it off.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (send_figures.pairs > 0) {
    std::printf("BM_SendPairs: with the journal %.0f rows/s, without it %.0f rows/s (best of %d each), ratio %.3f\n",
                send_figures.best_with, send_figures.best_without, send_figures.pairs,
                send_figures.best_with / send_figures.best_without);
    std::printf("BM_SendPairs: median of %d pair ratios %.3f (target >= 0.9)\n", send_figures.pairs,
                send_figures.median_pair_ratio);
  }
  delete history;
  benchmark::Shutdown();
  return 0;
}
