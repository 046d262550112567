// Reading a 100,000-row × 20-column workbook (text, integers, decimals, dates, booleans) into rows of
// displayed texts, against the time to only inflate the sheet's XML and against two peers measured in the
// same run: openpyxl in read-only mode and the npm xlsx package (sheet_to_json with displayed text).
// Peers are timed by their own scripts in processor seconds (start-up excluded): compare them with the CPU
// column of ours, which a machine shared with other work disturbs less than elapsed time. Every figure in
// the ratios printed at the end is the quickest of its runs.
// Last, the peak memory of one read in a fresh process, for this workbook and for one with the same rows
// but several times the sheet XML: reading memory follows the rows produced, not the XML.
// Run `npm install` in bench/ for the npm peer.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_workbook.h"
#include "paired_runs.h"
#include "workbook/xlsx_reader.h"
#include "workbook/zip_archive.h"

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 20;

// Processor seconds of the quickest read of each measurement, for the ratios printed after the run. The
// quickest is the one least disturbed by other work on a shared machine; ours and the inflate time are
// taken the same way, so their ratio stays fair.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

class QuickestRead {
 public:
  explicit QuickestRead(const char* name) : name_(name) {}
  void Start() { start_ = std::clock(); }
  void Stop() {
    const double seconds = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
    auto [at, fresh] = Seconds().emplace(name_, seconds);
    if (!fresh && seconds < at->second) at->second = seconds;
  }

 private:
  const char* name_;
  std::clock_t start_ = 0;
};

const std::filesystem::path& BenchDir() {
  static const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path();
  return dir;
}

std::string WriteWorkbook(const char* file_name, size_t formula_text) {
  return qv::bench::WriteUploadWorkbook(file_name, kRows, kColumns, formula_text);
}

// The workbook is written once per run.
const std::string& Workbook() {
  static const std::string path = WriteWorkbook("quelvorin-bench-read.xlsx", 0);
  return path;
}

// One read of the workbook into rows; the number of cells read, or an error.
qv::ErrorOr<size_t> ReadOnce(const std::string& path) {
  auto reader = qv::xlsx::XlsxReader::Open(path);
  if (!reader.ok()) return reader.error();
  auto rows = (*reader)->ReadRows("upload template");
  if (!rows.ok()) return rows.error();
  size_t cells = 0;
  for (const auto& row : *rows) cells += row.size();
  benchmark::DoNotOptimize(rows->data());
  return cells;
}

// Only inflating the sheet's XML, through the same archive code the reader uses.
qv::Status InflateOnce() {
  auto archive = qv::xlsx::ZipArchive::OpenFile(Workbook());
  if (!archive.ok()) return archive.error();
  size_t bytes = 0;
  QV_TRY((*archive)->Stream("xl/worksheets/sheet1.xml", uint64_t{1} << 32, [&](std::string_view chunk) {
    bytes += chunk.size();
    return qv::Ok();
  }));
  benchmark::DoNotOptimize(bytes);
  return qv::Ok();
}

void BM_ReadRows(benchmark::State& state) {
  Workbook();  // written before the clock starts
  size_t cells = 0;
  QuickestRead quickest("ours");
  for (auto _ : state) {
    quickest.Start();
    auto read = ReadOnce(Workbook());
    if (!read.ok()) return state.SkipWithError(read.error_text().c_str());
    cells = *read;
    quickest.Stop();
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_InflateSheetOnly(benchmark::State& state) {
  Workbook();
  QuickestRead quickest("inflate");
  for (auto _ : state) {
    quickest.Start();
    auto status = InflateOnce();
    if (!status.ok()) return state.SkipWithError(status.error_text().c_str());
    quickest.Stop();
  }
}
BENCHMARK(BM_InflateSheetOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

// Inflate and read in pairs (see paired_runs.h).
void BM_ReadAgainstInflatePaired(benchmark::State& state) {
  Workbook();
  qv::bench::PairedRatios pairs;
  for (auto _ : state) {
    if (!pairs.Run(InflateOnce, [] { return ReadOnce(Workbook()); })) {
      return state.SkipWithError("inflating or reading failed");
    }
  }
  Seconds()["paired ratio"] = pairs.Median();
  state.counters["median_ratio"] = pairs.Median();
}
BENCHMARK(BM_ReadAgainstInflatePaired)->Unit(benchmark::kMillisecond)->Iterations(15);

// Runs a peer script that prints the seconds its read took; the benchmark reports that time.
void RunPeer(benchmark::State& state, const char* name, const std::string& command) {
  Workbook();
  double quickest = -1;
  for (auto _ : state) {
    FILE* pipe = popen((command + " '" + Workbook() + "' 2>/dev/null").c_str(), "r");
    double seconds = -1;
    if (pipe) {
      if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
      pclose(pipe);
    }
    if (seconds < 0) return state.SkipWithError(("peer did not run: " + command).c_str());
    state.SetIterationTime(seconds);
    if (quickest < 0 || seconds < quickest) quickest = seconds;
  }
  Seconds()[name] = quickest;
}

void BM_PeerOpenpyxlReadOnly(benchmark::State& state) {
  RunPeer(state, "openpyxl", "/usr/bin/python3 '" + (BenchDir() / "xlsx_read_peer.py").string() + "'");
}
BENCHMARK(BM_PeerOpenpyxlReadOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_PeerNpmXlsx(benchmark::State& state) {
  RunPeer(state, "npm xlsx", "cd '" + BenchDir().string() + "' && node xlsx_read_peer.js");
}
BENCHMARK(BM_PeerNpmXlsx)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

// Peak memory: one read in a fresh process (this program started again with --peak-memory-of), so that
// nothing this process allocated before counts. The size of the sheet's XML is reported beside it.
constexpr const char* kPeakMemoryFlag = "--peak-memory-of=";

int PrintPeakMemoryOfOneRead(const std::string& path) {
  auto read = ReadOnce(path);
  if (!read.ok()) return 1;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);  // kilobytes
  return 0;
}

// Peak resident kilobytes of one read of `path` in a fresh process, or -1.
long PeakMemoryOfOneRead(const std::string& path) {
  const std::string command = "'/proc/" + std::to_string(getpid()) + "/exe' " + kPeakMemoryFlag + "'" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  long kilobytes = -1;
  if (pipe) {
    if (std::fscanf(pipe, "%ld", &kilobytes) != 1) kilobytes = -1;
    pclose(pipe);
  }
  return kilobytes;
}

double SheetXmlMegabytes(const std::string& path) {
  auto archive = qv::xlsx::ZipArchive::OpenFile(path);
  if (!archive.ok()) return 0;
  size_t bytes = 0;
  (void)(*archive)->Stream("xl/worksheets/sheet1.xml", uint64_t{1} << 32, [&](std::string_view chunk) {
    bytes += chunk.size();
    return qv::Ok();
  });
  return static_cast<double>(bytes) / 1e6;
}

void ReportPeakMemory() {
  const std::string padded = WriteWorkbook("quelvorin-bench-read-padded.xlsx", 1000);
  std::printf("  peak memory of one read (fresh process): %.0f MB of sheet XML: %.0f MB; the same rows from %.0f MB "
              "of sheet XML (long formulas): %.0f MB\n",
              SheetXmlMegabytes(Workbook()), static_cast<double>(PeakMemoryOfOneRead(Workbook())) / 1024,
              SheetXmlMegabytes(padded), static_cast<double>(PeakMemoryOfOneRead(padded)) / 1024);
  std::filesystem::remove(padded);
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).starts_with(kPeakMemoryFlag)) {
    return PrintPeakMemoryOfOneRead(std::string(argv[1] + std::strlen(kPeakMemoryFlag)));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = Seconds();
  if (s.count("ours")) {
    const double ours = s.at("ours");
    std::printf("\nprocessor time of the quickest read of %d rows x %d columns: ours %.3f s\n", kRows, kColumns, ours);
    for (const char* peer : {"openpyxl", "npm xlsx"})
      if (s.count(peer)) std::printf("  %-9s %.3f s: ours is %.1fx faster\n", peer, s.at(peer), s.at(peer) / ours);
    if (s.count("inflate"))
      std::printf("  inflate only %.3f s: ours takes %.1fx the inflate time\n", s.at("inflate"), ours / s.at("inflate"));
  }
  if (s.count("paired ratio"))
    std::printf("  inflate and read in pairs: ours takes %.2fx the inflate time (median of the pairs)\n",
                s.at("paired ratio"));
  if (s.count("ours")) ReportPeakMemory();
  return 0;
}
