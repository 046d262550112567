// The early-return helpers: what QV_TRY and QV_TRY_VALUE hand up, what they leave unevaluated after a
// failure, and QV_MUST's abort with its one logged line.
#include "platform/error_or.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

ErrorOr<std::string> Read(bool succeed) {
  if (!succeed) return Error{"disk full"};
  return std::string("abc");
}

Status Check(bool succeed) {
  if (!succeed) return Error{"disk full"};
  return {};
}

ErrorOr<size_t> LengthNoPrefix(bool succeed) {
  std::string text = QV_TRY_VALUE(Read(succeed));
  return text.size();
}

ErrorOr<size_t> LengthLiteralPrefix(bool succeed) {
  std::string text = QV_TRY_VALUE(Read(succeed), "Measure: reading: ");
  return text.size();
}

ErrorOr<size_t> LengthBuiltPrefix(bool succeed) {
  const std::string sheet = "Week 12";
  std::string text = QV_TRY_VALUE(Read(succeed), "Measure: " + sheet + ": ");
  return text.size();
}

ErrorOr<size_t> LengthAfterCheck(bool succeed) {
  constexpr const char* kPrefix = "Measure: checking: ";
  QV_TRY(Check(succeed), kPrefix);
  return size_t{0};
}

// A Status function takes the value form too: its failure is the wrapped error, its success falls through.
Status AppendLength(bool succeed, std::vector<size_t>& lengths) {
  lengths.push_back(QV_TRY_VALUE(Read(succeed), "Append: ").size());
  return {};
}

TEST(QvTry, HandsUpTheValueOrTheErrorWithItsPrefix) {
  struct Case {
    const char* name;
    ErrorOr<size_t> (*measure)(bool);
    size_t value;
    std::string error;  // with the prefix, as the caller sees it
  } cases[] = {
      {"no prefix", LengthNoPrefix, 3, "disk full"},
      {"literal prefix", LengthLiteralPrefix, 3, "Measure: reading: disk full"},
      {"built prefix", LengthBuiltPrefix, 3, "Measure: Week 12: disk full"},
      {"constant prefix, no value", LengthAfterCheck, 0, "Measure: checking: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorOr<size_t> passed = c.measure(true);
    ASSERT_TRUE(passed.ok()) << passed.error().text;
    EXPECT_EQ(*passed, c.value);
    ErrorOr<size_t> failed = c.measure(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, c.error);
  }

  std::vector<size_t> lengths;
  EXPECT_TRUE(AppendLength(true, lengths).ok());
  EXPECT_EQ(AppendLength(false, lengths).error_text(), "Append: disk full");
  EXPECT_EQ(lengths, std::vector<size_t>{3});
}

// Each expression runs once, and nothing after a failure runs at all.
TEST(QvTry, EvaluatesEachStepOnceAndStopsAtTheFirstFailure) {
  std::vector<std::string> ran;
  auto step = [&ran](std::string name, bool succeed) -> ErrorOr<std::string> {
    ran.push_back(name);
    if (!succeed) return Error{name + " failed"};
    return name;
  };
  auto steps = [&step](bool first, bool second) -> ErrorOr<std::string> {
    std::string a = QV_TRY_VALUE(step("first", first), "Steps: ");
    std::string b = QV_TRY_VALUE(step("second", second), "Steps: ");
    return a + "+" + b;
  };

  struct Case {
    bool first, second;
    std::vector<std::string> ran;
    std::string outcome;  // the value, or the error text
  } cases[] = {
      {true, true, {"first", "second"}, "first+second"},
      {true, false, {"first", "second"}, "Steps: second failed"},
      {false, true, {"first"}, "Steps: first failed"},
  };
  for (const Case& c : cases) {
    ran.clear();
    ErrorOr<std::string> outcome = steps(c.first, c.second);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(outcome.ok() ? *outcome : outcome.error().text, c.outcome);
  }
}

// The value is moved out, so a move-only value passes through.
TEST(QvTry, MovesAMoveOnlyValueOut) {
  auto make = [](int value) -> ErrorOr<std::unique_ptr<int>> { return std::make_unique<int>(value); };
  auto take = [&make]() -> ErrorOr<int> {
    std::unique_ptr<int> owned = QV_TRY_VALUE(make(42));
    return *owned;
  };
  ErrorOr<int> taken = take();
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, 42);
}

TEST(QvMust, GivesTheValueOfWhatSucceeded) {
  EXPECT_EQ(QV_MUST(Read(true)), "abc");
  QV_MUST(Check(true));
}

TEST(QvMustDeathTest, AbortsWithTheExpressionWhereItFailedAndTheError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(QV_MUST(Read(false)), R"(error_or_test\.cpp:[0-9]+: Read\(false\) failed: disk full)");
  EXPECT_DEATH(QV_MUST(Check(false)), R"(error_or_test\.cpp:[0-9]+: Check\(false\) failed: disk full)");
}

}  // namespace
}  // namespace qv
