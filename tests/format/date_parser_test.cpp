/*
 * Checks how written dates and times become RFC 3339 text, and which texts are refused. Accepted
 * dates go through DateTextToRFC3339 and refused ones through ParseDateTime, which gives either a
 * parsed value or an error text. FormatRFC3339 is also tested alone, on values given directly.
 * NormalizeTimeOfDay handles a time without a date and is stricter: it takes 24-hour times with
 * seconds and nothing else.
 */
#include "format/date_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Shared by the date and the time-of-day tables; in the latter the second member holds just
// HH:MM:SS.
struct DateCase {
  const char* input;
  const char* rfc3339;
};

TEST(DateParserTest, ReadsTheCommonWrittenFormsIntoRfc3339) {
  // A text without a time gets midnight, and one without an offset gets Z. Fractions are cut, not
  // rounded: 10:30:00.987654321 stays at second 00. Numeric dates are read month first, so
  // 03/04/2024 is 4 March, with dots as well. Two-digit years turn at 69: 68 gives 2068 and 69
  // gives 1969. On the 12-hour clock 12:00:00 AM is hour 0 and 12:30 pm stays hour 12.
  const DateCase cases[] = {
      // Year first.
      {"2024-01-15", "2024-01-15T00:00:00Z"},
      {"2024/1/5", "2024-01-05T00:00:00Z"},
      {"2024.12.31", "2024-12-31T00:00:00Z"},
      {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
      {"2024-01-15T10:30:00.987654321Z", "2024-01-15T10:30:00Z"},
      {"2024-01-15t10:30:00+05:30", "2024-01-15T10:30:00+05:30"},
      {"2024-01-15 10:30:00-0800", "2024-01-15T10:30:00-08:00"},
      {"2024-01-15 10:30 -03", "2024-01-15T10:30:00-03:00"},
      {"2024-01-15T10:30:00+00:00", "2024-01-15T10:30:00Z"},
      {"2024-01-15 10:30:00 UTC", "2024-01-15T10:30:00Z"},
      {"2024-01-15 10:30:00 GMT+01:00", "2024-01-15T10:30:00+01:00"},
      // Year first, ISO 8601's basic form.
      {"20240115", "2024-01-15T00:00:00Z"},
      {"20240229", "2024-02-29T00:00:00Z"},
      {"20240115T103000Z", "2024-01-15T10:30:00Z"},
      {"20240115T103000", "2024-01-15T10:30:00Z"},
      {"20240115t1030", "2024-01-15T10:30:00Z"},
      {"20240115T10", "2024-01-15T10:00:00Z"},
      {"20240115T103000.5+0530", "2024-01-15T10:30:00+05:30"},
      {"20240115T103000,25-08", "2024-01-15T10:30:00-08:00"},
      {" 20240115T235959Z ", "2024-01-15T23:59:59Z"},
      // Numeric, month first.
      {"1/15/2024", "2024-01-15T00:00:00Z"},
      {"03/04/2024", "2024-03-04T00:00:00Z"},
      {"3.4.2024", "2024-03-04T00:00:00Z"},
      {"12-31-2024", "2024-12-31T00:00:00Z"},
      {"2/29/2024", "2024-02-29T00:00:00Z"},
      {"1/15/24", "2024-01-15T00:00:00Z"},
      {"1/15/68", "2068-01-15T00:00:00Z"},
      {"1/15/69", "1969-01-15T00:00:00Z"},
      {"1/15/99", "1999-01-15T00:00:00Z"},
      {"1/15/2024 13:45", "2024-01-15T13:45:00Z"},
      {"1/15/2024 1:45 PM", "2024-01-15T13:45:00Z"},
      {"1/15/2024 12:00:00 AM", "2024-01-15T00:00:00Z"},
      {"1/15/2024 12:30 pm", "2024-01-15T12:30:00Z"},
      {"1/15/2024 3 p.m.", "2024-01-15T15:00:00Z"},
      {"1/15/2024 9:05:07AM", "2024-01-15T09:05:07Z"},
      // Month names.
      {"January 2, 2006", "2006-01-02T00:00:00Z"},
      {"Jan 2 2006", "2006-01-02T00:00:00Z"},
      {"2 Jan 2006", "2006-01-02T00:00:00Z"},
      {"02-Jan-2006", "2006-01-02T00:00:00Z"},
      {"15-Jan-24", "2024-01-15T00:00:00Z"},
      {"Jan-02-2006", "2006-01-02T00:00:00Z"},
      {"Sept. 3rd, 2024", "2024-09-03T00:00:00Z"},
      {"DECEMBER 25 2024 6:00 PM", "2024-12-25T18:00:00Z"},
      {"Monday, January 2, 2006 3:04:05 PM", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 GMT", "2006-01-02T15:04:05Z"},
      {"Mon, 02 Jan 2006 15:04:05 -0700", "2006-01-02T15:04:05-07:00"},
      {"  1/15/2024  ", "2024-01-15T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto result = DateTextToRFC3339(c.input);
    // The result holds a value only on success, so this has to stop the test before the
    // dereference below.
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error_text();
    EXPECT_EQ(*result, c.rfc3339) << c.input;
  }
}

TEST(DateParserTest, RefusesImpossibleAndUnreadableValuesWithAReason) {
  // Nothing is reinterpreted to make it fit: 13/01/2024 is not retried day first, and mixed
  // separators as in 1/15-2024 are refused. A lone hour needs am or pm after a separated date, so
  // 1/15/2024 10 fails where 3 p.m. passes, although the compact 20240115T10 is accepted. Offset
  // hours stop below 24 and offset minutes below 60.
  const char* refused[] = {
      "",            "   ",          "next Tuesday",      "2/30/2024",          "2/29/2023",
      "13/01/2024",  "0/10/2024",    "1/32/2024",         "2024-13-01",         "2024-02-30",
      "1/15/2024 25:00", "1/15/2024 10:60", "1/15/2024 10:00:60", "1/15/2024 13:00 PM", "1/15/2024 0:30 AM",
      "1/15/202",    "1/15/20245",   "1/15",              "Jan 15",             "Jan 15 10:30",
      "2024-01-15T10:00:00+24:00",   "2024-01-15T10:00:00+0560", "2024-01-15 10:00 EST", "2024-01-15Z",
      "1/15-2024",   "2024-01/15",   "abc",               "1.5",                "1/15/2024 10",
      "Mon",         "Funday, 1/15/2024", "1/15/2024 10:5",
      // Compact forms: impossible values, other digit counts, and parts that do not belong to them.
      "20241301",    "20240230",     "20230229",          "20240115T240000",    "20240115T106000",
      "20240115T103060", "20240115T1", "20240115T103",    "20240115T10300",     "20240115T1030000",
      "2024011",     "202401150",    "240115",            "20240115 103000",    "20240115T10:30:00",
      "20240115T",   "20240115Z",    "20240115T103000.",  "20240115T103000+2400",
  };
  for (const char* input : refused) {
    auto result = ParseDateTime(input);
    // The streamed part is evaluated only when the expectation fails, which is when a value
    // exists, so value() is not called on a refused text.
    EXPECT_FALSE(result.ok()) << "accepted: \"" << input << "\" as " << FormatRFC3339(result.value());
    if (!result.ok()) {
      EXPECT_FALSE(result.error_text().empty()) << input;
    }
  }
}

// The wording is compared exactly because it reaches the user: the data-source body prints the
// reason inside its line about a date it could not parse.
TEST(DateParserTest, ReasonsNameWhatIsWrong) {
  EXPECT_EQ(ParseDateTime("13/01/2024").error_text(), "month 13 out of range");
  EXPECT_EQ(ParseDateTime("2/30/2024").error_text(), "day 30 out of range for month 2 of 2024");
  EXPECT_EQ(ParseDateTime("1/1/2024 25:00").error_text(), "hour 25 out of range");
  EXPECT_EQ(ParseDateTime("").error_text(), "empty value");
  EXPECT_EQ(ParseDateTime("1/1/2024 x").error_text(), "unexpected text \"x\" after the date");
  EXPECT_EQ(ParseDateTime("20241301").error_text(), "month 13 out of range");
  EXPECT_EQ(ParseDateTime("20240115T250000").error_text(), "hour 25 out of range");
  EXPECT_EQ(ParseDateTime("20240115T103").error_text(), "a compact time must have two, four or six digits");
}

TEST(DateParserTest, FormatsOffsetsAsSignedHoursAndMinutes) {
  // The last number is the offset in minutes east of UTC. 330 is 5 hours 30, written +05:30, and
  // -570 is 9 hours 30 behind, written -09:30; zero is written as Z. Years are padded to four
  // digits, so 999 becomes 0999.
  EXPECT_EQ(FormatRFC3339({2024, 1, 15, 0, 0, 0, 0}), "2024-01-15T00:00:00Z");
  EXPECT_EQ(FormatRFC3339({999, 1, 15, 23, 59, 59, 330}), "0999-01-15T23:59:59+05:30");
  EXPECT_EQ(FormatRFC3339({2024, 1, 15, 1, 2, 3, -570}), "2024-01-15T01:02:03-09:30");
}

TEST(TimeOfDayTest, ReadsTwentyFourHourTimesWithSecondsOnly) {
  // The hour may have one digit or two and is padded to two; a fraction is dropped.
  const DateCase accepted[] = {
      {"7:30:00", "07:30:00"}, {"07:30:00", "07:30:00"}, {"7:30:00.25", "07:30:00"},
      {"0:00:00", "00:00:00"}, {"23:59:59", "23:59:59"},
  };
  for (const auto& c : accepted) {
    auto result = NormalizeTimeOfDay(c.input);
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error_text();
    EXPECT_EQ(*result, c.rfc3339) << c.input;
  }
  // Minutes and seconds need two digits, so 7:3:00 fails. A leading space fails as well, although
  // the date parser accepts spaces around its text.
  for (const char* input : {"07:30", "7:30:00 PM", "24:00:00", "7:60:00", "7:30:60", "7:3:00", "7:30:00.", "",
                            "123:00:00", " 7:30:00"}) {
    EXPECT_FALSE(NormalizeTimeOfDay(input).ok()) << input;
  }
}

}  // namespace
}  // namespace qv
