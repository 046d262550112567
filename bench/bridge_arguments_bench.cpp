// Large arguments into the bridge, against peers measured in the same run:
//   - GenerateResultExcelFile with 100,000 rows × 20 columns, and × 40, through quelvorin-headless (POST
//     /call, the file saved), against the same workbook written from rows already in memory (FillResultSheet
//     from parsed objects, as the writer bench does); and the host's peak memory during the call against the
//     body (the peak is reset just before the call through /proc/PID/clear_refs);
//   - the host's peak memory while it refuses the argument lists that would take too much to decode (a
//     million short texts, empty rows, empty fields of a row, empty lists in a cell), against the same body
//     taken for a method that does not exist, and against the decoding budget (4x the body + 1 MiB);
//   - decoding alone: the same body read row by row into the result sheet's cells, against node's
//     JSON.parse of the same text;
//   - a 5,000-row × 20-field custom-field chunk decoded into its records: the heap it takes against its body;
//   - eight concurrent senders of single rows at 0 ms (a loopback stand-in answering at once), through the
//     host as it tunes its heap, against the same host with the single malloc arena it used to keep.
// Elapsed times, the quickest of each measurement's runs; the ratios are printed at the end. This process
// restarts itself with the host's heap first (platform/huge_page_heap.h), so in-process peers run on it too.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_entry.h"
#include "app/call_arguments.h"
#include "app/method_adapter.h"
#include "host_figures.h"
#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "support/fake_https.h"
#include "support/headless_process.h"
#include "support/over_budget_arguments.h"
#include "workbook/result_row_cells.h"
#include "workbook/result_workbook.h"

namespace {

using qv::bench::Figures;
using qv::bench::KeepLargest;
using qv::bench::KeepQuickest;
using qv::bench::Since;
using qv::bench::StatusKilobytes;

constexpr int kRows = 100000;
constexpr int kColumns = 20;  // the custom-field chunk's, and the result workbook's unless a case says
constexpr int kWideColumns = 40;

std::vector<std::string> Headers(int columns = kColumns) {
  std::vector<std::string> headers;
  for (int c = 0; c < columns; ++c) headers.push_back("column_" + std::to_string(c));
  return headers;
}

// The result page's rows as it sends them: numbers, texts, booleans and a printed list.
std::string RowsText(int columns) {
  const auto headers = Headers(columns);
  qv::JsonBuffer out;
  out.Append('[');
  for (int r = 0; r < kRows; ++r) {
    if (r > 0) out.Append(',');
    out.Append('{');
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out.Append(',');
      qv::AppendJsonString(out, headers[c]);
      out.Append(':');
      switch (c % 5) {
        case 0: qv::AppendJsonInteger(out, r); break;
        case 1: qv::AppendJsonString(out, "value " + std::to_string(r + c)); break;
        case 2: qv::AppendJsonBool(out, (r + c) % 2 == 0); break;
        case 3: qv::AppendJsonDouble(out, r * 0.25); break;
        default: qv::AppendJsonString(out, c == 4 ? "sent" : "text"); break;
      }
    }
    out.Append('}');
  }
  out.Append(']');
  return out.str();
}

// The call's arguments: the headers, then the rows. Made once for each width.
const std::string& Body(int columns = kColumns) {
  static std::map<int, std::string> bodies;
  auto [at, fresh] = bodies.emplace(columns, std::string());
  if (fresh) {
    qv::JsonBuffer out;
    out.Append('[');
    qv::WriteArray(out, Headers(columns));
    out.Append(',');
    at->second = out.str() + RowsText(columns) + "]";
  }
  return at->second;
}

// A figure's name for the workbook of `columns` columns: the 20-column one keeps its plain name.
std::string Named(const char* name, int columns) {
  return columns == kColumns ? name : std::string(name) + " x" + std::to_string(columns);
}

// The host's peak resident memory starts again from what it holds now.
void ResetPeak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

double MegabytesOf(int pid, const char* field) { return static_cast<double>(StatusKilobytes(pid, field)) / 1024; }

std::string OutputPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_WriterFromRowsInMemory(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  qv::Json arguments = qv::Json::parse(Body(columns));
  const std::vector<qv::Json> rows = std::move(arguments[1].get_ref<qv::Json::array_t&>());
  arguments = nullptr;
  const auto headers = Headers(columns);
  const std::string path = OutputPath("quelvorin-bench-arguments-writer.xlsx");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto writer = qv::xlsx::XlsxWriter::Create(qv::xlsx::XlsxWriter::Mode::kConstantMemory);
    if (!writer.ok()) return state.SkipWithError("creating the writer failed");
    qv::Status status = qv::FillResultSheet(**writer, headers, rows);
    if (status.ok()) status = (*writer)->SaveAs(path);
    (void)(*writer)->Close();
    if (!status.ok()) return state.SkipWithError(status.error_text().c_str());
    KeepQuickest(Named("writer", columns), Since(start));
  }
  Figures()[Named("writer file bytes", columns)] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_WriterFromRowsInMemory)->Arg(kColumns)->Arg(kWideColumns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThroughHeadlessHost(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  qv::test::HeadlessProcess host;
  if (!host.ready()) return state.SkipWithError("quelvorin-headless did not start");
  const std::string path = OutputPath("quelvorin-bench-arguments-host.xlsx");
  const std::string saved = "{\"ok\":true,\"result\":" + qv::ToJsonText(path).str() + "}";  // names the file
  auto client = host.Client();
  client->set_read_timeout(600, 0);
  client->set_write_timeout(600, 0);
  for (auto _ : state) {
    std::filesystem::remove(path);
    auto queued = client->Post("/dialog", "{\"path\":" + qv::ToJsonText(path).str() + "}", "application/json");
    if (!queued || queued->status != 200) return state.SkipWithError("queueing the dialog answer failed");
    ResetPeak(host.pid());
    Figures().emplace(Named("host before MB", columns), MegabytesOf(host.pid(), "VmRSS"));
    const auto start = std::chrono::steady_clock::now();
    auto answer = client->Post("/call/GenerateResultExcelFile", Body(columns), "application/json");
    const double seconds = Since(start);
    if (!answer || answer->status != 200 || answer->body != saved) {
      return state.SkipWithError(answer ? answer->body.substr(0, 200).c_str() : "the call failed");
    }
    if (!std::filesystem::exists(path)) return state.SkipWithError("no workbook was saved");
    KeepQuickest(Named("headless", columns), seconds);
    KeepQuickest(Named("host peak MB", columns), MegabytesOf(host.pid(), "VmHWM"));
  }
  Figures()[Named("host file bytes", columns)] = static_cast<double>(std::filesystem::file_size(path));
  host.Stop();
}
BENCHMARK(BM_ThroughHeadlessHost)->Arg(kColumns)->Arg(kWideColumns)->Unit(benchmark::kMillisecond)->Iterations(3);

// The refusals must not cost what they refuse: the host's peak while it reads and refuses each list, the
// largest of the runs, against its peak while it takes the same body for a method that does not exist (which
// it refuses unread): what the host costs to take a body at all, apart from decoding it. Each call goes to a
// fresh host, so that none reuses the memory another one took.
double PeakAboveStartMB(const qv::test::OverBudgetCall& call, const std::string& method, const char* expected,
                        double* seconds) {
  qv::test::HeadlessProcess host;
  if (!host.ready()) return -1;
  auto client = host.Client();
  ResetPeak(host.pid());
  const double before = MegabytesOf(host.pid(), "VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto answer = client->Post("/call/" + method, call.arguments, "application/json");
  if (seconds != nullptr) *seconds = Since(start);
  if (!answer || answer->body.find(expected) == std::string::npos) return -1;
  // The peak may read a little below what was resident just before (pages given back meanwhile).
  const double above = std::max(MegabytesOf(host.pid(), "VmHWM"), before) - before;
  host.Stop();
  return above;
}

void BM_OverBudgetArgumentsRefused(benchmark::State& state) {
  const std::vector<qv::test::OverBudgetCall> calls = qv::test::OverBudgetCalls();
  for (auto _ : state) {
    for (const qv::test::OverBudgetCall& call : calls) {
      double seconds = 0;
      const double refusing = PeakAboveStartMB(call, call.method, "too large to decode", &seconds);
      const double taking = PeakAboveStartMB(call, "NoSuchMethod", "unknown method", nullptr);
      if (refusing < 0 || taking < 0) return state.SkipWithError(("refusing " + call.shape + " failed").c_str());
      KeepLargest("refusal above MB " + call.shape, refusing);
      KeepLargest("body alone above MB " + call.shape, taking);
      KeepQuickest("refusal " + call.shape, seconds);
      Figures()["refusal body MB " + call.shape] = static_cast<double>(call.arguments.size()) / (1024.0 * 1024.0);
    }
  }
}
BENCHMARK(BM_OverBudgetArgumentsRefused)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeRowsAlone(benchmark::State& state) {
  const auto headers = Headers();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qv::JsonReader reader(Body());
    qv::ResultRowCells cells(headers);
    size_t rows = 0;
    double checksum = 0;
    (void)reader.EnterList();
    (void)reader.NextElement();
    std::vector<std::string> read_headers;
    (void)qv::ReadValue(reader, read_headers);
    (void)reader.NextElement();
    const qv::JsonDecodeStatus status = qv::ReadList(reader, [&](size_t) {
      qv::JsonDecodeStatus read = cells.Read(reader);
      checksum += cells.cells()[0].number;
      ++rows;
      return read;
    });
    const bool whole = !reader.NextElement() && reader.AtEnd();
    KeepQuickest("decode", Since(start));
    benchmark::DoNotOptimize(checksum);
    if (!status.ok() || !whole || rows != kRows) return state.SkipWithError("the rows did not decode");
  }
}
BENCHMARK(BM_DecodeRowsAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NodeJsonParse(benchmark::State& state) {
  const std::string path = OutputPath("quelvorin-bench-arguments-body.json");
  std::ofstream(path, std::ios::binary) << Body();
  const std::string script =
      "const t=require('fs').readFileSync(process.argv[1],'utf8');let best=1e9;"
      "for(let i=0;i<5;i++){const s=process.hrtime.bigint();const v=JSON.parse(t);"
      "const e=Number(process.hrtime.bigint()-s)/1e9;if(v[1].length!==" +
      std::to_string(kRows) + ")process.exit(1);best=Math.min(best,e)}console.log(best)";
  for (auto _ : state) {
    FILE* pipe = popen(("node -e \"" + script + "\" '" + path + "'").c_str(), "r");
    double seconds = -1;
    if (pipe != nullptr) {
      if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
      pclose(pipe);
    }
    if (seconds <= 0) return state.SkipWithError("node did not parse the body");
    KeepQuickest("node", seconds);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_NodeJsonParse)->Unit(benchmark::kMillisecond)->Iterations(1);

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_CustomFieldChunkDecoded(benchmark::State& state) {
  constexpr int kChunkRows = 5000;
  qv::JsonBuffer body;
  body.Append('[');
  qv::Credentails credential;
  credential.Name = "Plant";
  qv::WriteValue(body, credential);
  body.Append(",[");
  for (int r = 0; r < kChunkRows; ++r) {
    if (r > 0) body.Append(',');
    qv::DataRow row;
    row.RowID = r + 1;
    for (int c = 0; c < kColumns; ++c) {
      qv::DatasourceField field;
      field.ColumnNumber = c + 1;
      field.FieldName = "Field_" + std::to_string(c);
      field.FieldType = c % 5 == 4 ? "boolean" : "string";
      field.FieldValue = c % 5 == 4 ? "true" : "PART-" + std::to_string(r * 7 + c);
      row.Inputs.push_back(field);
    }
    qv::WriteValue(body, row);
  }
  body.Append("],");
  qv::StandardObject object;
  object.StandardObjectName = "part";
  qv::WriteValue(body, object);
  body.Append(']');
  const std::string text = body.str();
  for (auto _ : state) {
    ::malloc_trim(0);
    const size_t before = HeapInUse();
    // The bridge's own budget: the chunk must not be refused.
    qv::CallArguments arguments(text, qv::kDecodingBudgetFactor * text.size() + (size_t{1} << 20));
    qv::Credentails read_credential;
    std::vector<qv::DataRow> rows;
    qv::StandardObject read_object;
    bool ok = arguments.Next() && qv::method_adapter_detail::ReadArgument(arguments.reader(), read_credential).ok();
    ok = ok && arguments.Next() && qv::method_adapter_detail::ReadArgument(arguments.reader(), rows).ok();
    ok = ok && arguments.Next() && qv::method_adapter_detail::ReadArgument(arguments.reader(), read_object).ok();
    arguments.Finish();
    if (!ok || arguments.failed() || arguments.count() != 3 || rows.size() != kChunkRows) {
      return state.SkipWithError(arguments.reader().over_budget() ? "the chunk was refused as too large to decode"
                                                                  : "the chunk did not decode");
    }
    KeepLargest("chunk decoded MB", static_cast<double>(HeapInUse() - before) / (1024.0 * 1024.0));
  }
  Figures()["chunk body MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CustomFieldChunkDecoded)->Unit(benchmark::kMillisecond)->Iterations(3);

// Eight threads each sending single rows to the test environment, through a host whose heap is tuned as it
// tunes it itself (`tunables` empty) or as given.
double SendersRowsPerSecond(const char* tunables, int senders_count = 8) {
  qv::test::FakeHttps plex;
  plex.OnReplies("POST", "/api/datasources/31/execute", {{200, R"({"outputs":[]})"}});
  if (tunables != nullptr) ::setenv("GLIBC_TUNABLES", tunables, 1);
  qv::test::HeadlessProcess::Settings settings;
  settings.arguments = {"--plex-host", plex.Host(), "--plex-test-host", plex.Host(), "--ca-file",
                        qv::test::FakeHttps::CaFile()};
  qv::test::HeadlessProcess host(settings);
  ::unsetenv("GLIBC_TUNABLES");
  if (!host.ready()) return -1;
  auto created = host.Call("CreateCredential",
                           R"([{"name":"Plant","user_name":"u","password":"p","api_type":"Data Source"}])");
  if (!created.ok) return -1;
  const int kSenders = senders_count;
  constexpr int kRowsEach = 400;
  const std::string row = R"({"row_id":4,"inputs":[{"name":"Qty","type":"int","nullable":true,"field_value":"5"}]})";
  const std::string arguments = "[" + row + ",{\"id\":" + created.result + "},{\"id\":31}]";
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      auto client = host.Client();
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);  // else each request waits out a delayed acknowledgement
      for (int i = 0; i < kRowsEach; ++i) {
        auto answer = client->Post("/call/SendTransactionToTest", arguments, "application/json");
        if (!answer || answer->status != 200 || answer->body.find("\"sent\":true") == std::string::npos) ++failures;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  const double seconds = Since(start);
  host.Stop();
  if (failures.load() > 0) return -1;
  return kSenders * kRowsEach / seconds;
}

void BM_EightSendersAtZeroLatency(benchmark::State& state) {
  for (auto _ : state) {
    const double tuned = SendersRowsPerSecond(nullptr);
    KeepLargest("one sender tuned", SendersRowsPerSecond(nullptr, 1));
    const double one_arena = SendersRowsPerSecond("glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1");
    if (tuned < 0 || one_arena < 0) return state.SkipWithError("sending failed");
    KeepLargest("senders tuned", tuned);
    KeepLargest("senders one arena", one_arena);
  }
}
BENCHMARK(BM_EightSendersAtZeroLatency)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qv::bench::RunBenchmarksOnTheHostsHeap(argc, argv);
  const auto& f = Figures();
  auto has = [&](const std::string& name) { return f.count(name) > 0; };
  const double body_mb = static_cast<double>(Body().size()) / (1024.0 * 1024.0);
  for (const int columns : {kColumns, kWideColumns}) {
    auto at = [&](const char* name) { return f.at(Named(name, columns)); };
    const double mb = static_cast<double>(Body(columns).size()) / (1024.0 * 1024.0);
    std::printf("\nGenerateResultExcelFile, %d rows x %d columns, a body of %.1f MB; quickest elapsed times:\n", kRows,
                columns, mb);
    if (has(Named("writer", columns))) std::printf("  writer from rows in memory: %.3f s\n", at("writer"));
    if (has(Named("headless", columns)) && has(Named("writer", columns))) {
      std::printf("  through quelvorin-headless, request to answer, saved: %.3f s = %.2fx the writer (target <= 1.3x)\n",
                  at("headless"), at("headless") / at("writer"));
    }
    if (has(Named("host peak MB", columns))) {
      std::printf("  host peak memory during the call: %.0f MB (%.0f MB before it) = %.2fx the body (target <= 2.5x)\n",
                  at("host peak MB"), at("host before MB"), at("host peak MB") / mb);
    }
  }
  std::printf("\nArguments refused as too large to decode, through quelvorin-headless (largest peak above the host's "
              "start of the runs, each in a fresh host), against the same body taken for a method that does not exist;\n"
              "target: decoding's share within the budget, 4x the body + 1 MiB:\n");
  for (const qv::test::OverBudgetCall& call : qv::test::OverBudgetCalls()) {
    if (!has("refusal above MB " + call.shape)) continue;
    const double above = f.at("refusal above MB " + call.shape);
    const double body_alone = f.at("body alone above MB " + call.shape);
    const double mb = f.at("refusal body MB " + call.shape);
    const double budget = 4 * mb + 1;
    std::printf("  %s (%s), a body of %.1f MB: refused in %.3f s; host peak %.0f MB above its start = %.2fx the body; "
                "the body alone %.0f MB; decoding's share %.1f MB = %.2fx the budget of %.1f MB (target <= 1x)\n",
                call.method.c_str(), call.shape.c_str(), mb, f.at("refusal " + call.shape), above, above / mb,
                body_alone, above - body_alone, (above - body_alone) / budget, budget);
  }
  if (has("decode") && has("node")) {
    std::printf("  decoding alone: %.3f s (%.0f MB/s); node's JSON.parse %.3f s: %.2fx its speed (target >= 1x)\n",
                f.at("decode"), body_mb / f.at("decode"), f.at("node"), f.at("node") / f.at("decode"));
  }
  if (has("chunk decoded MB")) {
    std::printf("  custom-field chunk of 5,000 rows x 20: body %.1f MB, decoded %.1f MB = %.2fx (target <= 3x)\n",
                f.at("chunk body MB"), f.at("chunk decoded MB"), f.at("chunk decoded MB") / f.at("chunk body MB"));
  }
  if (has("senders tuned")) {
    std::printf("  eight senders at 0 ms: %.0f rows/s as the host tunes its heap (target >= 4,000), %.0f rows/s with "
                "one malloc arena\n",
                f.at("senders tuned"), f.at("senders one arena"));
    std::printf("  one sender at 0 ms: %.0f rows/s\n", f.at("one sender tuned"));
  }
  return 0;
}
