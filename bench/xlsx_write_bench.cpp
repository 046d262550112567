// Writing a 100,000-row × 25-column result workbook (the result page's objects: numbers, texts, booleans
// and printed lists) through the result-workbook code, against a bare libxlsxwriter loop in constant-memory
// mode writing the same cells from values prepared in advance.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "format/json_text.h"
#include "paired_runs.h"
#include "workbook/result_workbook.h"

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 25;

// Processor seconds per workbook, for the ratio printed after the run.
double ours_seconds = 0;
double bare_seconds = 0;
double paired_ratio = 0;  // median of ours / bare over runs made in pairs

double PerIteration(std::clock_t start, benchmark::State& state) {
  return state.iterations() ? static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / state.iterations() : 0;
}

std::vector<std::string> Headers() {
  std::vector<std::string> headers;
  for (int c = 0; c < kColumns; ++c) headers.push_back("column_" + std::to_string(c));
  return headers;
}

const std::vector<qv::Json>& Objects() {
  static const std::vector<qv::Json> objects = [] {
    std::vector<qv::Json> rows;
    rows.reserve(kRows);
    const auto headers = Headers();
    for (int r = 0; r < kRows; ++r) {
      qv::Json object = qv::Json::object();
      for (int c = 0; c < kColumns; ++c) {
        switch (c % 5) {
          case 0: object[headers[c]] = r; break;
          case 1: object[headers[c]] = "value " + std::to_string(r + c); break;
          case 2: object[headers[c]] = (r + c) % 2 == 0; break;
          case 3: object[headers[c]] = r * 0.25; break;
          default: object[headers[c]] = c == 4 ? qv::Json::array({"first", "second"}) : qv::Json("text"); break;
        }
      }
      rows.push_back(std::move(object));
    }
    return rows;
  }();
  return objects;
}

std::string OutputPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// One result workbook written through the result-workbook code.
qv::Status WriteOurs(const std::vector<std::string>& headers, const std::string& path) {
  auto writer = qv::xlsx::XlsxWriter::Create(qv::xlsx::XlsxWriter::Mode::kConstantMemory);
  if (!writer.ok()) return writer.error();
  auto status = qv::FillResultSheet(**writer, headers, Objects());
  if (status.ok()) status = (*writer)->SaveAs(path);
  (void)(*writer)->Close();
  return status;
}

// The same cells as plain values, decided before the clock starts.
using Cell = std::variant<double, std::string, bool>;

const std::vector<std::vector<Cell>>& PlainCells() {
  static const std::vector<std::vector<Cell>> cells = [] {
    std::vector<std::vector<Cell>> rows;
    const auto headers = Headers();
    for (const auto& object : Objects()) {
      std::vector<Cell> row;
      for (const auto& h : headers) {
        const auto& v = object[h];
        if (v.is_boolean()) row.emplace_back(v.get<bool>());
        else if (v.is_number()) row.emplace_back(v.get<double>());
        else if (v.is_string()) row.emplace_back(v.get<std::string>());
        else row.emplace_back(qv::ValueText(v));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }();
  return cells;
}

// The same cells written by a bare libxlsxwriter loop.
qv::Status WriteBare(const std::vector<std::string>& headers, const std::string& path) {
  const auto& cells = PlainCells();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Quelvorin Result Download");
  for (int c = 0; c < kColumns; ++c) worksheet_write_string(ws, 0, c, headers[c].c_str(), nullptr);
  for (size_t r = 0; r < cells.size(); ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const Cell& cell = cells[r][c];
      if (const auto* d = std::get_if<double>(&cell)) worksheet_write_number(ws, r + 1, c, *d, nullptr);
      else if (const auto* s = std::get_if<std::string>(&cell)) worksheet_write_string(ws, r + 1, c, s->c_str(), nullptr);
      else worksheet_write_boolean(ws, r + 1, c, std::get<bool>(cell), nullptr);
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) return qv::Error{"workbook_close failed"};
  return qv::Ok();
}

// Writes the workbook once per iteration with `write` (ours or the bare loop) and keeps the processor
// seconds per workbook in `seconds`.
template <typename Write>
void TimeWrites(benchmark::State& state, const char* file_name, Write write, double& seconds) {
  const auto headers = Headers();
  Objects();
  PlainCells();  // both sets of values are made before the clock starts
  const std::string path = OutputPath(file_name);
  const std::clock_t start = std::clock();
  for (auto _ : state) {
    auto status = write(headers, path);
    if (!status.ok()) return state.SkipWithError(status.error_text().c_str());
  }
  seconds = PerIteration(start, state);
}

void BM_WriteResultWorkbook(benchmark::State& state) {
  TimeWrites(state, "quelvorin-bench-result.xlsx", WriteOurs, ours_seconds);
}
BENCHMARK(BM_WriteResultWorkbook)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BareLibxlsxwriterLoop(benchmark::State& state) {
  TimeWrites(state, "quelvorin-bench-bare.xlsx", WriteBare, bare_seconds);
}
BENCHMARK(BM_BareLibxlsxwriterLoop)->Unit(benchmark::kMillisecond)->MinTime(3);

// The bare loop and ours in pairs (see paired_runs.h).
void BM_OursAgainstBarePaired(benchmark::State& state) {
  const auto headers = Headers();
  Objects();
  PlainCells();
  const std::string ours_path = OutputPath("quelvorin-bench-result.xlsx");
  const std::string bare_path = OutputPath("quelvorin-bench-bare.xlsx");
  qv::bench::PairedRatios pairs;
  for (auto _ : state) {
    if (!pairs.Run([&] { return WriteBare(headers, bare_path); }, [&] { return WriteOurs(headers, ours_path); })) {
      return state.SkipWithError("writing failed");
    }
  }
  paired_ratio = pairs.Median();
  state.counters["median_ratio"] = paired_ratio;
}
BENCHMARK(BM_OursAgainstBarePaired)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ours_seconds > 0 && bare_seconds > 0) {
    std::printf("\nprocessor time per %d x %d result workbook: ours %.3f s, bare libxlsxwriter %.3f s: %.2fx\n", kRows,
                kColumns, ours_seconds, bare_seconds, ours_seconds / bare_seconds);
  }
  if (paired_ratio > 0) {
    std::printf("written in pairs: ours takes %.2fx the bare loop's time (median of the pairs)\n", paired_ratio);
  }
  return 0;
}
