// The progress line: redrawn in place at most ten times a second on a terminal, and elsewhere a line per
// 5 % of the rows or per minute.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/progress.h"

namespace qv::run {
namespace {

// A FILE* whose text the test reads back.
class CapturedFile {
 public:
  CapturedFile() : file_(std::tmpfile()) {}
  ~CapturedFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, got);
    return text;
  }

 private:
  std::FILE* file_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(ProgressPrinterTest, LineNamesCountsRateAndTimeLeft) {
  EXPECT_EQ(ProgressPrinter::Line(200, 45, 5, 30'000),
            "50 of 200 rows (25 %), 45 succeeded, 5 failed, 100 rows/min, 0:01:30 left");
  EXPECT_EQ(ProgressPrinter::Line(200, 0, 0, 0), "0 of 200 rows (0 %), 0 succeeded, 0 failed, time left unknown");
  EXPECT_EQ(ProgressPrinter::Line(0, 0, 0, 10), "0 of 0 rows (100 %), 0 succeeded, 0 failed, time left unknown");
}

TEST(ProgressPrinterTest, TerminalRedrawsAtMostTenTimesASecond) {
  CapturedFile out;
  int64_t now = 0;
  ProgressPrinter printer(out.get(), true, 1000, "", [&] { return now; });
  // 1,000 rows over two seconds, one every 2 ms.
  for (int row = 1; row <= 1000; ++row) {
    now += 2;
    printer.Update(row, 0);
  }
  printer.Finish();
  const std::string text = out.Text();
  const size_t redraws = Count(text, "\r\x1b[K");
  EXPECT_EQ(redraws, 21u);  // the first row, then every 100 ms of the 2 s, and the last row
  EXPECT_EQ(Count(text, "\n"), 1u);  // one live line, ended once
  EXPECT_NE(text.find("\r\x1b[K1000 of 1000 rows (100 %), 1000 succeeded, 0 failed"), std::string::npos);
}

TEST(ProgressPrinterTest, LogGetsALinePerFivePercentOrMinute) {
  CapturedFile out;
  int64_t now = 0;
  ProgressPrinter printer(out.get(), false, 100, "step 1 (Parts): ", [&] { return now; });
  for (int row = 1; row <= 100; ++row) {
    now += 10;
    printer.Update(row, 0);
  }
  printer.Finish();
  std::string text = out.Text();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(Count(text, "\n"), 21u);  // the first row, then 5 %, 10 %, ... 100 %
  EXPECT_EQ(Count(text, "step 1 (Parts): "), 21u);

  // Slow rows: a line a minute even when 5 % takes longer.
  CapturedFile slow;
  now = 0;
  ProgressPrinter slow_printer(slow.get(), false, 10'000, "", [&] { return now; });
  for (int row = 1; row <= 100; ++row) {
    now += 6'000;  // 10 minutes for 1 % of the rows
    slow_printer.Update(row, 0);
  }
  EXPECT_EQ(Count(slow.Text(), "\n"), 10u);  // the first row, then one a minute
}

}  // namespace
}  // namespace qv::run
