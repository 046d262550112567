// Measuring our code and its baseline in pairs: each pair runs back to back and so sees the same state of
// a shared machine; the median of the pairs' ratios moves far less with other work than two separate
// measurements do.
#pragma once

#include <algorithm>
#include <ctime>
#include <vector>

namespace qv::bench {

class PairedRatios {
 public:
  // Runs `baseline`, then `ours` (callables returning something with ok()), and keeps the ratio of their
  // processor times. False, with nothing kept, when either failed.
  template <typename Baseline, typename Ours>
  bool Run(Baseline&& baseline, Ours&& ours) {
    std::clock_t start = std::clock();
    if (!baseline().ok()) return false;
    const double base = static_cast<double>(std::clock() - start);
    start = std::clock();
    if (!ours().ok()) return false;
    if (base > 0) ratios_.push_back(static_cast<double>(std::clock() - start) / base);
    return true;
  }

  // The median ratio of ours to the baseline, or 0 before any pair ran.
  double Median() {
    if (ratios_.empty()) return 0;
    std::sort(ratios_.begin(), ratios_.end());
    return ratios_[ratios_.size() / 2];
  }

 private:
  std::vector<double> ratios_;
};

}  // namespace qv::bench
