// ProgressPrinter: how far a send has got, for a person at a terminal or for a log.
//
// On a terminal it keeps one live line (rows done of total, percent, successes, errors, rows per minute,
// time left), redrawn in place at most ten times a second however fast rows go. Elsewhere (cron, a pipe, a
// file) it writes a whole line each time another 5 % of the rows is done or a minute has passed, so a log
// of a night's load stays short and still shows that the load moves.
//
// One thread only: the one that sends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qv::run {

class ProgressPrinter {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds, steady

  // `label` goes before every line ("" for none, "step 2 (Parts): ").
  ProgressPrinter(std::FILE* out, bool terminal, int64_t total, std::string label, Clock clock = {});

  // After each row: the counts so far.
  void Update(int64_t success, int64_t errors);
  // The send is over: the last counts shown, and a terminal's live line ended.
  void Finish();

  // The line for these counts at `elapsed_ms` since the start, without label; shown by Update.
  static std::string Line(int64_t total, int64_t success, int64_t errors, int64_t elapsed_ms);

 private:
  void Draw(int64_t now);

  std::FILE* out_;
  bool terminal_;
  int64_t total_;
  std::string label_;
  Clock clock_;
  int64_t started_ = 0;
  int64_t success_ = 0;
  int64_t errors_ = 0;
  int64_t last_drawn_ = -1;       // when the line was last written; -1 for never
  int64_t last_drawn_step_ = -1;  // the 5 % step of the rows done when it was
  int64_t drawn_done_ = -1;       // the rows done it showed
  bool finished_ = false;
};

}  // namespace qv::run
