// A 100,000-row × 20-column upload workbook's rows through the bridge, against the reader alone on the same
// file in the same run:
//   - reader alone: ReadCustomExcelFile's own work (open, read the sheet, rows of fields), in this process;
//   - encoding alone: those rows to JSON text written straight from the records, against the document tree
//     and its dump that the bridge used before (the bytes of both are compared, and must be the same);
//   - through quelvorin-headless: POST /call/ReadCustomExcelFile from the request to the last byte of the
//     reply (whose bytes are checked too), and the host's peak memory during the call against the reply's
//     size (the peak is reset just before the call through /proc/PID/clear_refs);
//   - in the real window under Xvfb: the bridge probe page (quelvorin-bridge-probe, QV_BRIDGE_PROBE) reads the
//     same workbook, timed in the page from the call to the rows parsed, and WebKit's web process's peak
//     memory over the run (bench/window_probe_run).
// Elapsed times, the quickest of each measurement's runs; the ratios are printed at the end. This process
// restarts itself with the host's heap in huge pages first (platform/huge_page_heap.h).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_workbook.h"
#include "host_figures.h"
#include "platform/shell.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "support/headless_process.h"
#include "workbook/custom_field_workbook.h"

namespace {

using qv::bench::Figures;
using qv::bench::KeepQuickest;
using qv::bench::Since;
using qv::bench::StatusKilobytes;

constexpr int kRows = 100000;
constexpr int kColumns = 20;

// Processor seconds of process `pid` so far (user and system).
double ProcessorSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ClockSeconds(std::clock_t start) { return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC; }

const std::string& Workbook() {
  static const std::string path = qv::bench::WriteUploadWorkbook("quelvorin-bench-bridge.xlsx", kRows, kColumns);
  return path;
}

// The custom-field object and fields the workbook's header names.
qv::StandardObject Object() {
  qv::StandardObject object;
  object.StandardObjectName = "part";
  object.StandardObjectLabel = "Part";
  return object;
}

std::vector<qv::FieldDefintion> Fields() {
  std::vector<qv::FieldDefintion> fields;
  for (int c = 0; c < kColumns; ++c) {
    qv::FieldDefintion field;
    field.FieldName = "Field_" + std::to_string(c);
    field.FieldTypeName = c % 5 == 4 ? "boolean" : "string";
    field.Constraints.Required = c == 0;
    fields.push_back(field);
  }
  return fields;
}

// Answers every open dialog with the workbook.
class WorkbookShell : public qv::Shell {
 public:
  std::string SaveFileDialog(const qv::DialogOptions&) override { return ""; }
  std::string OpenFileDialog(const qv::DialogOptions&) override { return Workbook(); }
  void Emit(std::string_view, std::string_view) override {}
};

qv::ErrorOr<std::vector<qv::DataRow>> ReadRows() {
  WorkbookShell shell;
  return qv::ReadCustomFieldRows(&shell, Object(), Fields());
}

const std::vector<qv::DataRow>& Rows() {
  static const std::vector<qv::DataRow> rows = [] {
    auto read = ReadRows();
    if (!read.ok()) {
      std::fprintf(stderr, "reading the workbook failed: %s\n", read.error_text().c_str());
      std::exit(1);
    }
    return std::move(read).value();
  }();
  return rows;
}

// The text the bridge answered with before: the tree of the rows, dumped.
std::string TreeText(const std::vector<qv::DataRow>& rows) {
  return qv::EncodeArray(rows).dump(-1, ' ', false, qv::OrderedJson::error_handler_t::replace);
}

qv::JsonBuffer Text(const std::vector<qv::DataRow>& rows) {
  qv::JsonBuffer out;
  qv::WriteArray(out, rows);
  return out;
}

void BM_ReaderAlone(benchmark::State& state) {
  Workbook();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processor = std::clock();
    auto rows = ReadRows();
    if (!rows.ok()) return state.SkipWithError(rows.error_text().c_str());
    KeepQuickest("reader", Since(start));
    KeepQuickest("reader cpu", ClockSeconds(processor));
  }
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EncodeTreeAndDump(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string text = TreeText(Rows());
    benchmark::DoNotOptimize(text.data());
    KeepQuickest("tree", Since(start));
  }
}
BENCHMARK(BM_EncodeTreeAndDump)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeText(benchmark::State& state) {
  const std::string expected = TreeText(Rows());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qv::JsonBuffer text = Text(Rows());
    KeepQuickest("text", Since(start));
    state.PauseTiming();
    if (text.view() != expected) return state.SkipWithError("the text differs from the tree's dump");
    Figures()["reply bytes"] = static_cast<double>(text.size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EncodeText)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a call over a plain socket answered.
struct RawAnswer {
  bool ok = false;    // status 200
  bool same = false;  // the body was the expected text, byte for byte
};

// One call over a plain socket, read in large pieces until the host closes the connection, each piece
// compared with the expected body as it arrives and then dropped: the client's own cost stays small beside
// the host's. (The library's client reads 4 kB at a time; and a client that kept the 200 MB it is sent
// spent as long taking fresh memory for it as the host spent sending it, so that the bench measured the
// client.)
RawAnswer RawCall(int port, const std::string& token, const std::string& path, const std::string& body,
                  std::string_view expected) {
  RawAnswer answer;
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return answer;
  }
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Quelvorin-Token: " + token +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string head;
  bool in_body = false, same = true;
  size_t matched = 0;
  std::vector<char> piece(size_t{1} << 20);
  for (ssize_t n; (n = ::recv(socket, piece.data(), piece.size(), 0)) > 0;) {
    std::string_view got(piece.data(), static_cast<size_t>(n));
    if (!in_body) {
      head.append(got);
      const size_t end_of_headers = head.find("\r\n\r\n");
      if (end_of_headers == std::string::npos) continue;
      in_body = true;
      got = std::string_view(head).substr(end_of_headers + 4);
    }
    same = same && expected.substr(std::min(matched, expected.size()), got.size()) == got;
    matched += got.size();
  }
  ::close(socket);
  answer.ok = head.rfind("HTTP/1.1 200", 0) == 0;
  answer.same = in_body && same && matched == expected.size();
  return answer;
}

void BM_ThroughHeadlessHost(benchmark::State& state) {
  const std::string expected = "{\"ok\":true,\"result\":" + Text(Rows()).str() + "}";
  qv::test::HeadlessProcess host;
  if (!host.ready()) return state.SkipWithError("quelvorin-headless did not start");
  qv::JsonBuffer arguments;
  arguments.Append('[');
  qv::WriteValue(arguments, Object());
  arguments.Append(',');
  qv::WriteArray(arguments, Fields());
  arguments.Append(']');
  auto client = host.Client();
  for (auto _ : state) {
    auto queued = client->Post("/dialog", "{\"path\":" + qv::ToJsonText(Workbook()).str() + "}", "application/json");
    if (!queued || queued->status != 200) return state.SkipWithError("queueing the dialog answer failed");
    { std::ofstream("/proc/" + std::to_string(host.pid()) + "/clear_refs") << "5"; }  // peak := now
    const long before = StatusKilobytes(host.pid(), "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t client_processor = std::clock();
    const double host_processor = ProcessorSeconds(host.pid());
    const RawAnswer answer =
        RawCall(host.port(), host.token(), "/call/ReadCustomExcelFile", arguments.str(), expected);
    const double seconds = Since(start);
    if (!answer.ok) return state.SkipWithError("the call failed");
    KeepQuickest("headless", seconds);
    KeepQuickest("headless cpu", ClockSeconds(client_processor) + ProcessorSeconds(host.pid()) - host_processor);
    const long peak = StatusKilobytes(host.pid(), "VmHWM");
    KeepQuickest("host peak MB", static_cast<double>(peak) / 1024);
    Figures()["host before MB"] = static_cast<double>(before) / 1024;
    if (!answer.same) return state.SkipWithError("the reply differs from the rows' text");
  }
  Figures()["full reply bytes"] = static_cast<double>(expected.size());
  host.Stop();
}
BENCHMARK(BM_ThroughHeadlessHost)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_InTheWindow(benchmark::State& state) {
  const char* probe = std::getenv("QV_BRIDGE_PROBE");
  if (probe == nullptr || !std::filesystem::exists(probe)) {
    return state.SkipWithError("quelvorin-bridge-probe not found (set QV_BRIDGE_PROBE)");
  }
  const std::string script = std::string(QV_BENCH_DIR) + "/window_probe_run";
  for (auto _ : state) {
    FILE* pipe = popen(("'" + script + "' '" + probe + "' '" + Workbook() + "'").c_str(), "r");
    double read_ms = -1, peak_kb = -1, rows = -1;
    if (pipe != nullptr) {
      if (std::fscanf(pipe, "%lf %lf %lf", &read_ms, &peak_kb, &rows) != 3) read_ms = -1;
      pclose(pipe);
    }
    if (read_ms < 0 || rows != kRows) return state.SkipWithError("the probe page did not read the workbook");
    state.SetIterationTime(read_ms / 1000);
    KeepQuickest("window", read_ms / 1000);
    KeepQuickest("web peak MB", peak_kb / 1024);
  }
}
BENCHMARK(BM_InTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qv::bench::RunBenchmarksOnTheHostsHeap(argc, argv);
  const auto& f = Figures();
  auto has = [&](const char* name) { return f.count(name) > 0; };
  std::printf("\n%d rows x %d columns, quickest elapsed times:\n", kRows, kColumns);
  if (has("reader")) std::printf("  reader alone (ReadCustomExcelFile's work, in process): %.3f s\n", f.at("reader"));
  if (has("tree") && has("text")) {
    std::printf("  encoding: tree and dump %.3f s, text written directly %.3f s: %.1fx faster (target >= 5x), "
                "%.0f MB, same bytes\n",
                f.at("tree"), f.at("text"), f.at("tree") / f.at("text"), f.at("reply bytes") / 1e6);
  }
  if (has("headless") && has("reader")) {
    std::printf("  through quelvorin-headless, request to last byte: %.3f s = %.2fx the reader alone (target <= 4x)\n",
                f.at("headless"), f.at("headless") / f.at("reader"));
  }
  if (has("headless cpu") && has("reader cpu")) {
    std::printf("  the same in processor time (a shared machine disturbs it less): reader %.3f s, host and client "
                "%.3f s = %.2fx\n",
                f.at("reader cpu"), f.at("headless cpu"), f.at("headless cpu") / f.at("reader cpu"));
  }
  if (has("host peak MB") && has("full reply bytes")) {
    const double reply_mb = f.at("full reply bytes") / (1024.0 * 1024.0);
    std::printf("  host peak memory during the call: %.0f MB (%.0f MB before it) for a reply of %.0f MB: %.2fx the "
                "reply (target <= 2x)\n",
                f.at("host peak MB"), f.at("host before MB"), reply_mb, f.at("host peak MB") / reply_mb);
  }
  if (has("window") && has("reader")) {
    std::printf("  in the window (probe page, call to rows parsed): %.3f s = %.2fx the reader alone (target <= 6x); "
                "web process peak memory %.0f MB\n",
                f.at("window"), f.at("window") / f.at("reader"), f.at("web peak MB"));
  }
  return 0;
}
