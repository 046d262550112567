// The standard log: one stamped line per call, whatever the logged values hold.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace qv {
namespace {

// Gives back only what reached standard error during the call, so it is empty while the log is
// sent elsewhere or dropped.
std::string Logged(std::string_view message) {
  ::testing::internal::CaptureStderr();
  Log(message);
  return ::testing::internal::GetCapturedStderr();
}

TEST(Log, WritesOneStampedLinePerCallWithControlCharactersEscaped) {
  struct Case {
    // A std::string and not a C string, so that the zero byte in the third case counts as part of
    // the message.
    std::string message;
    std::string written;
  } cases[] = {
      {"Saved C:/plans/week 12.xlsx", "Saved C:/plans/week 12.xlsx"},
      {"file a.xlsx\n2026/12/15 10:00:00 Application shutting down...",
       "file a.xlsx\\n2026/12/15 10:00:00 Application shutting down..."},
      {std::string("cr\r tab\t nul") + '\0' + " esc\x1b del\x7f", "cr\\r tab\\t nul\\x00 esc\\x1b del\\x7f"},
      {"Größe: 5 €", "Größe: 5 €"},  // UTF-8 passes unchanged
  };
  // The dot does not match a line break, so a break left unescaped inside the message fails the
  // whole match.
  static const std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  for (const auto& c : cases) {
    // Kept in a variable because the match below holds iterators into it.
    std::string out = Logged(c.message);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, stamped)) << out;
    EXPECT_EQ(match[1], c.written);
  }
}

// A program may send the log elsewhere, or nowhere, and back; standard output is not touched.
TEST(Log, GoesWhereTheProgramSendsItAndNowhereWhenDropped) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  SetLogStream(file);
  EXPECT_EQ(Logged("to the file"), "");
  SetLogStream(nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Logged("dropped"), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Put back before the file is closed, so that neither the next call nor a later test logs to a
  // closed stream.
  SetLogStream(stderr);
  EXPECT_NE(Logged("back on standard error").find(" back on standard error\n"), std::string::npos);

  // A stream that was written to must be repositioned before it is read.
  std::rewind(file);
  char text[256] = {};
  const size_t read = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const std::string written(text, read);
  EXPECT_NE(written.find(" to the file\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("dropped"), std::string::npos) << written;
  EXPECT_EQ(written.find("back on"), std::string::npos) << written;
}

}  // namespace
}  // namespace qv
