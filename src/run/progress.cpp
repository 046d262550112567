/*
 * Turns running success and failure counts into a progress line and decides when one is worth
 * writing. Update stores the counts and applies the terminal or the log schedule; Draw writes the
 * line and notes its time, step and row count, which later calls compare against. Finish comes
 * last and shows counts the schedule held back.
 */
#include "run/progress.h"

#include <chrono>

namespace qv::run {
namespace {

constexpr int64_t kTerminalRedrawMs = 100;
constexpr int64_t kLogLineMs = 60'000;

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hours are not wrapped into days: 90061 seconds give 25:01:01.
std::string Duration(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal, int64_t total, std::string label, Clock clock)
    : out_(out), terminal_(terminal), total_(total), label_(std::move(label)),
      clock_(clock ? std::move(clock) : Clock(SteadyMilliseconds)) {
  started_ = clock_();
}

std::string ProgressPrinter::Line(int64_t total, int64_t success, int64_t errors, int64_t elapsed_ms) {
  const int64_t done = success + errors;
  const int64_t percent = total > 0 ? done * 100 / total : 100;
  std::string line = std::to_string(done) + " of " + std::to_string(total) + " rows (" + std::to_string(percent) +
                     " %), " + std::to_string(success) + " succeeded, " + std::to_string(errors) + " failed";
  // Both values are divisors below, and no pace is known before the first row.
  if (done == 0 || elapsed_ms <= 0) return line + ", time left unknown";
  const int64_t per_minute = done * 60'000 / elapsed_ms;
  // Assumes the rows left go at the average pace so far: 50 of 200 rows in 30000 ms leave 150 *
  // 30000 / 50 / 1000 = 90 seconds, shown as 0:01:30.
  const int64_t left_seconds = (total - done) * elapsed_ms / done / 1000;
  return line + ", " + std::to_string(per_minute) + " rows/min, " + Duration(left_seconds) + " left";
}

void ProgressPrinter::Update(int64_t success, int64_t errors) {
  success_ = success;
  errors_ = errors;
  const int64_t now = clock_();
  const int64_t done = success + errors;
  if (terminal_) {
    if (last_drawn_ < 0 || now - last_drawn_ >= kTerminalRedrawMs || done == total_) Draw(now);
    return;
  }
  const int64_t step = total_ > 0 ? done * 20 / total_ : 20;
  // The step starts at -1, so the first call writes a line. Of 1000 rows, 49 done is still step 0
  // and 50 makes step 1.
  if (step > last_drawn_step_ || now - last_drawn_ >= kLogLineMs) Draw(now);
}

void ProgressPrinter::Draw(int64_t now) {
  const int64_t done = success_ + errors_;
  last_drawn_ = now;
  drawn_done_ = done;
  last_drawn_step_ = total_ > 0 ? done * 20 / total_ : 20;
  const std::string line = label_ + Line(total_, success_, errors_, now - started_);
  // "\r" and "erase to the end of the line": a shorter line leaves nothing of the longer one before it.
  if (terminal_) {
    std::fprintf(out_, "\r\x1b[K%s", line.c_str());
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
}

void ProgressPrinter::Finish() {
  if (finished_) return;
  finished_ = true;
  // Also draws when Update was never called, as for a send with no rows.
  if (last_drawn_ < 0 || drawn_done_ != success_ + errors_) Draw(clock_());
  if (terminal_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

}  // namespace qv::run
