// Figures that the benchmarks against quelvorin-headless keep across their runs: the quickest time or the
// largest value of each measurement by name, printed with their ratios once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "platform/huge_page_heap.h"

namespace qv::bench {

inline std::map<std::string, double>& Figures() {
  static std::map<std::string, double> figures;
  return figures;
}

inline void KeepQuickest(const std::string& name, double seconds) {
  auto [at, fresh] = Figures().emplace(name, seconds);
  if (!fresh && seconds < at->second) at->second = seconds;
}

inline void KeepLargest(const std::string& name, double value) {
  auto [at, fresh] = Figures().emplace(name, value);
  if (!fresh && value > at->second) at->second = value;
}

inline double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/PID/status in kilobytes ("VmRSS", "VmHWM"), -1 when missing.
inline long StatusKilobytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Runs every benchmark of the program, on the heap the host runs on (in-process peers then compare the same
// work, not two ways of taking memory).
inline void RunBenchmarksOnTheHostsHeap(int& argc, char** argv) {
  RestartWithHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

}  // namespace qv::bench
