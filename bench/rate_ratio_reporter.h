// A console reporter for benchmarks that report a rate counter (rows/s, calls/s): it keeps the best rate
// of each benchmark over its repetitions and, after the run, prints each of ours against its peer's (one
// comparison or several, each with its own peer).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::bench {

struct RateComparison {
  std::string counter;            // the rate counter's name, e.g. "calls_per_second"
  std::string unit;               // how the rate reads, e.g. "calls/s"
  std::string peer;               // the peer benchmark's function name
  std::string peer_label;         // what the peer is, e.g. "bare libcurl loop"
  std::vector<std::string> ours;  // our benchmarks' function names
  std::string target;             // printed after the ratio when not empty, e.g. "target >= 0.9"
};

class RateRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RateRatioReporter(RateComparison comparison) : comparisons_{std::move(comparison)} {}
  explicit RateRatioReporter(std::vector<RateComparison> comparisons) : comparisons_(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto counter = run.counters.find(comparisons_.front().counter);
      if (counter == run.counters.end()) continue;
      double& best = best_[run.run_name.function_name];
      best = std::max(best, static_cast<double>(counter->second.value));
    }
  }

  // The best rate a benchmark reached, 0 when it did not run.
  double Best(const std::string& name) const {
    auto found = best_.find(name);
    return found == best_.end() ? 0 : found->second;
  }

  void PrintRatios() const {
    for (const RateComparison& comparison : comparisons_) PrintRatios(comparison);
  }

 private:
  void PrintRatios(const RateComparison& comparison) const {
    const RateComparison& comparison_ = comparison;
    auto peer = best_.find(comparison_.peer);
    if (peer == best_.end() || peer->second <= 0) return;
    const char* unit = comparison_.unit.c_str();
    const std::string target = comparison_.target.empty() ? "" : " (" + comparison_.target + ")";
    for (const std::string& ours : comparison_.ours) {
      auto found = best_.find(ours);
      if (found == best_.end()) continue;
      std::printf("%s: %.0f %s, %s: %.0f %s, ratio %.3f%s\n", ours.c_str(), found->second, unit,
                  comparison_.peer_label.c_str(), peer->second, unit, found->second / peer->second, target.c_str());
    }
  }

  std::vector<RateComparison> comparisons_;
  std::map<std::string, double> best_;
};

}  // namespace qv::bench
