#include "workbook/number_format.h"
#include "workbook/number_format_compiled.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qv::xlsx {
namespace {

struct Case {
  double value;
  const char* code;
  const char* shown;
  DateSystem system = DateSystem::k1900;
};

void ExpectShown(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.code, c.system), c.shown) << c.value << " under " << c.code;
  }
}

TEST(NumberFormat, GeneralShowsFifteenSignificantDigitsWithoutNoise) {
  ExpectShown({
      {0.1 + 0.2, "General", "0.3"},
      {1234567, "General", "1234567"},
      {-0.5, "", "-0.5"},
      {0.0001, "General", "0.0001"},
      {123456789012345, "General", "123456789012345"},
      {1e15, "General", "1E+15"},
      {1.5e20, "General", "1.5E+20"},
      {1e-10, "General", "1E-10"},
      {2.675, "General", "2.675"},
      {1.0 / 3.0, "General", "0.333333333333333"},
      {0, "General", "0"},
  });
}

// Below 1 the plain form stops where it would need more than 15 places after the point, as it stops
// past 15 digits before the point.
TEST(NumberFormat, GeneralTakesTheExponentFormPastFifteenPlaces) {
  ExpectShown({
      {3.5068523895692182E-6, "General", "3.50685238956922E-06"},
      {-3.5068523895692182E-6, "General", "-3.50685238956922E-06"},
      {0.000123456789012, "General", "0.000123456789012"},     // 15 places
      {0.0001234567890123, "General", "1.234567890123E-04"},    // 16 places
      {1.0 / 30.0, "General", "3.33333333333333E-02"},
      {0.1234567890123456, "General", "0.123456789012346"},
      {0.000001, "General", "0.000001"},
      {1.5e-9, "General", "0.0000000015"},
      {3.5068523895692182E-6, "0.00", "0.00"},                  // only General switches
  });
}

// Values whose shortest text needs 16 or 17 digits go through the 15-digit rounding, carries included.
TEST(NumberFormat, GeneralRoundsLongValuesToFifteenDigits) {
  ExpectShown({
      {0.1 + 0.7, "General", "0.8"},
      {2.0 / 3.0, "General", "0.666666666666667"},
      {-2.0 / 3.0, "General", "-0.666666666666667"},
      {-1.0 / 3.0 * 1e6, "General", "-333333.333333333"},
      {123456789.123456789, "General", "123456789.123457"},
      {0.9999999999999996, "General", "1"},
      {-99999999999999.98, "General", "-100000000000000"},
      {999999999999999.9, "General", "1E+15"},
      {1.2345678901234567e-9, "General", "1.23456789012346E-09"},
      {1e-10 / 3.0, "General", "3.33333333333333E-11"},
      {-1e300 / 3.0, "General", "-3.33333333333333E+299"},
      {1.0 / 3.0, "0.000E+00", "3.333E-01"},
  });
}

// A reader shows a stored number's text as it stands when GeneralShowsAsWritten says so: that claim must
// agree with converting the text and formatting the value, for every text it makes.
TEST(NumberFormat, GeneralShowsAsWrittenOnlyWhatGeneralWouldShow) {
  struct Claim {
    const char* text;
    bool as_written;
  };
  for (const Claim& c : std::vector<Claim>{
           {"0", true}, {"7", true}, {"-12.5", true}, {"0.5", true}, {"123456789012345", true},
           {"0.000000001", true}, {"-0.000123456789012345", false}, {"-0.000123456789012", true}, {"99999.9999999999", true},
           {"1234567890123456", false},  // 16 digits: rounded, and past the plain range
           {"1.00000000000001", true}, {"1.000000000000001", false}, {"0.0000000001", false},
           {"-0", false}, {"007", false}, {"1.50", false}, {"1.", false}, {".5", false}, {"+1", false},
           {"1E3", false}, {"1e-3", false}, {"", false}, {"-", false}, {"1.2.3", false}, {" 1", false},
       }) {
    EXPECT_EQ(GeneralShowsAsWritten(c.text), c.as_written) << c.text;
  }
  std::mt19937 random(11);
  std::uniform_int_distribution<int> digit(0, 9), length(0, 17), shape(0, 3);
  int claimed = 0;
  for (int k = 0; k < 200000; ++k) {
    std::string text = shape(random) == 0 ? "-" : "";
    for (int n = length(random) + 1; n > 0; --n) text.push_back(static_cast<char>('0' + digit(random)));
    if (shape(random) != 0) {
      text.push_back('.');
      if (shape(random) == 0) text.append(static_cast<size_t>(digit(random)), '0');
      for (int n = length(random) + 1; n > 0; --n) text.push_back(static_cast<char>('0' + digit(random)));
    }
    if (!GeneralShowsAsWritten(text)) continue;
    ++claimed;
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    ASSERT_TRUE(res.ec == std::errc() && res.ptr == text.data() + text.size()) << text;
    ASSERT_EQ(FormatGeneral(value), text);
  }
  EXPECT_GT(claimed, 10000);  // the generator reaches the claim often enough to test it
}

// Plain number sections (#,##0.00 and the like) are shown by a short path; it must agree with the long
// one for every value, including rounding carries, padding zeros, grouping and the sign rules.
TEST(NumberFormat, PlainSectionsShowTheSameByTheShortPath) {
  const std::vector<const char*> codes = {"0",        "0.00",       "#,##0",      "#,##0.00",  "0%",
                                          "0.0%",     "$#,##0.00",  "#,##0.00 \"kg\"", "000,000.0", "#.000",
                                          "0.",       "#,##0;(#,##0)", "0.00;-0.00;\"zero\"", "##0.0", "[Red]#,##0.00"};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> scale(-6, 16);
  std::vector<double> values = {0, 0.5, 0.005, 0.995, 2.675, 999.995, 999999.5, -0.004, -1234.5, 1e15, 123456789012.345};
  for (int k = 0; k < 3000; ++k) {
    const double value = unit(random) * std::pow(10.0, scale(random));
    values.push_back(k % 3 == 0 ? -value : value);
  }
  for (const char* code : codes) {
    const CompiledFormat shortcut = CompiledFormat::Compile(code);
    const CompiledFormat long_way = CompiledFormat::Compile(code, false);
    for (double value : values) {
      ASSERT_EQ(shortcut.Format(value, DateSystem::k1900), long_way.Format(value, DateSystem::k1900))
          << value << " under " << code;
    }
  }
}

// The quick conversion of stored texts must accept and refuse what the general parser does, and give the
// very same double.
TEST(NumberFormat, StoredNumbersConvertAsTheGeneralParserConverts) {
  std::mt19937 random(9);
  const std::string alphabet = "0123456789012345678901234567890123456789.-e";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 19);
  std::vector<std::string> texts = {"", "-", ".", "-.", ".5", "-.5", "5.", "1e5", "007", "-0", "-0.0",
                                    "999999999999999", "9999999999999999", "0.000000000000001", "1.5.2", "--1"};
  for (int k = 0; k < 100000; ++k) {
    std::string text;
    for (size_t n = length(random); n > 0; --n) text.push_back(alphabet[pick(random)]);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), expected);
    const bool general = res.ec == std::errc() && res.ptr == text.data() + text.size();
    double quick = 0;
    ASSERT_EQ(ParseStoredNumber(text, quick), general) << text;
    if (general) {
      ASSERT_EQ(std::signbit(quick), std::signbit(expected)) << text;
      ASSERT_EQ(quick, expected) << text;
    }
  }
}

// A reader passes the stored text along with the value: whatever that text is, the shown text must be the
// one the value alone gives.
TEST(NumberFormat, TheStoredTextChangesNothingShown) {
  const std::vector<const char*> codes = {"#,##0.00", "0%", "0.00E+00", "# ?/?", "#,##0,", "[>=100]0;0.000",
                                          "0.00;(0.00)", "00.#", "$#,##0.00_);($#,##0.00)", "0.0 General"};
  std::vector<CompiledFormat> formats;
  for (const char* code : codes) formats.push_back(CompiledFormat::Compile(code));
  auto check = [&](const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(FormatGeneral(value, text), FormatGeneral(value)) << text << " under General";
    for (size_t k = 0; k < codes.size(); ++k) {
      EXPECT_EQ(formats[k].Format(value, DateSystem::k1900, text), formats[k].Format(value, DateSystem::k1900))
          << text << " under " << codes[k];
    }
    return !::testing::Test::HasFailure();
  };
  // Long texts that round up through a run of nines, or sit near the middle between two 15-digit values.
  for (const std::string text : {"9999999999999997", "0.99999999999999991", "-99999999.999999987", "1.0000000000000049",
                                 "1.0000000000000051", "2.6749999999999998", "123456789012345.7", "0.30000000000000004",
                                 "4.984999999999999"}) {
    check(text);
  }
  std::mt19937 random(3);
  std::uniform_int_distribution<int> digit(0, 9), length(0, 18), shape(0, 4);
  for (int k = 0; k < 20000; ++k) {
    std::string text = shape(random) == 0 ? "-" : "";
    for (int n = length(random); n >= 0; --n) text.push_back(static_cast<char>('0' + digit(random)));
    if (shape(random) != 0) {
      text.push_back('.');
      for (int n = length(random); n >= 0; --n) text.push_back(static_cast<char>('0' + digit(random)));
    }
    if (!check(text)) break;
  }
}

TEST(NumberFormat, BuiltInNumberFormats) {
  ExpectShown({
      {1234.5, "0", "1235"},
      {1.005, "0.00", "1.01"},  // rounded in decimal, as shown, not in binary
      {1234567.891, "#,##0", "1,234,568"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {0.256, "0%", "26%"},
      {0.256, "0.00%", "25.60%"},
      {12345.678, "0.00E+00", "1.23E+04"},
      {0.001234, "0.00E+00", "1.23E-03"},
      {12345, "##0.0E+0", "12.3E+3"},
      {-5, "#,##0 ;(#,##0)", "(5)"},
      {42, "@", "42"},
  });
  EXPECT_EQ(BuiltInFormatCode(14), "m/d/yyyy");
  EXPECT_EQ(FormatNumber(45000, BuiltInFormatCode(14), DateSystem::k1900), "3/15/2023");
  EXPECT_EQ(FormatNumber(0.75, BuiltInFormatCode(18), DateSystem::k1900), "6:00 PM");
  EXPECT_EQ(FormatNumber(1.5, BuiltInFormatCode(46), DateSystem::k1900), "36:00:00");
  EXPECT_EQ(BuiltInFormatCode(200), "");
}

// The built-in codes are Excel's: 47 shows minutes, seconds and tenths; 37 to 40 leave room for the
// parenthesis of a negative amount after a positive one.
TEST(NumberFormat, BuiltInCodesAreExcels) {
  struct BuiltInCase {
    int64_t id;
    double value;
    const char* shown;
  };
  const BuiltInCase cases[] = {
      {47, 90.0 / 86400, "01:30.0"},
      {47, 0.123456, "57:46.6"},
      {37, 1234, "1,234 "},
      {37, -1234, "(1,234)"},
      {38, 1234, "1,234 "},
      {38, -1234, "(1,234)"},
      {39, 1234.5, "1,234.50 "},
      {39, -1234.5, "(1,234.50)"},
      {40, 1234.5, "1,234.50 "},
      {40, -1234.5, "(1,234.50)"},
  };
  for (const BuiltInCase& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, BuiltInFormatCode(c.id), DateSystem::k1900), c.shown) << c.id << " " << c.value;
  }
}

TEST(NumberFormat, CustomNumberCodes) {
  ExpectShown({
      {123, "000000", "000123"},
      {5551234, "000-0000", "555-1234"},
      {1234.5, "#,##0,\"K\"", "1K"},
      {0.5, "0.0#", "0.5"},
      {3, "0.0#", "3.0"},
      {0.5, "#.##", ".5"},
      {5, "\"$\"#,##0.00", "$5.00"},
      {5, "[$€-407] #,##0.00", "€ 5.00"},
      {-3, "0;(0)", "(3)"},
      {0, "0;(0);\"zero\"", "zero"},
      {-0.001, "0", "-0"},
      {150, "[>100]\"big\";\"small\"", "big"},
      {50, "[>100]\"big\";\"small\"", "small"},
      {7, "0_);[Red](0)", "7 "},
      {7, "\\#0", "#7"},
      {0.5, "# ?/?", " 1/2"},
      {1.75, "# ?/4", "1 3/4"},
      {-1234.5, "General;[Red]-General", "-1234.5"},
  });
}

// A space's width (_), a fill (*) and an escape (\) each take one whole character, also one of two to
// four bytes, in number, date and text sections, and in the splitting of sections.
TEST(NumberFormat, MarksTakeWholeCharactersOfAnyLength) {
  ExpectShown({
      {1234.5, "_-* #,##0.00\\ _\u20ac_-;\\-* #,##0.00\\ _\u20ac_-", " 1,234.50   "},
      {-1234.5, "_-* #,##0.00\\ _\u20ac_-;\\-* #,##0.00\\ _\u20ac_-", "-1,234.50   "},
      {12.34, "#,##0.0\\ _\u20bd", "12.3  "},
      {5, "\\\u20ac0.00", "\u20ac5.00"},
      {7, "0*\u20ac", "7"},
      {7, "0*\U0001F600", "7"},
      {7, "0_\u00e9", "7 "},
      {-7, "0\\\u20ac;(0)\\\u20ac", "(7)\u20ac"},
      {45356, "d\\\u00e9mmm yyyy", "5\u00e9Mar 2024"},
      {7, "0_\u20ac;0_\u20ac;0_\u20ac;_\u20ac@_\u20ac", "7 "},
  });
  const CompiledFormat text = CompiledFormat::Compile("0;0;0;_\u20ac@*\u20ac\\\u20bd");
  EXPECT_EQ(text.FormatText("abc"), " abc\u20bd");
}

// Commas after the last digit placeholder divide by a thousand each, after the decimals too.
TEST(NumberFormat, TrailingCommasScaleByThousands) {
  ExpectShown({
      {2500000, "0.0,,\"M\"", "2.5M"},
      {12200000, "0.0,,", "12.2"},
      {2500000, "#,##0,,\"M\"", "3M"},
      {1234567, "0.00,,,", "0.00"},
      {2500, "0.0,\"K\"", "2.5K"},
      {12000, "#,", "12"},
  });
}

// Fractions as spreadsheets lay them out: a 0 whole part is kept, ? pads with spaces on either side of
// the bar, and a whole number blanks the fraction's places. (Compared with LibreOffice Calc.)
TEST(NumberFormat, FractionsKeepTheirPlaces) {
  ExpectShown({
      {0.5, "0 ?/?", "0 1/2"},
      {0.5, "# ?/?", " 1/2"},
      {0.5, "? ?/?", "  1/2"},
      {1.5, "0 ?/?", "1 1/2"},
      {-1.5, "0 ?/?", "-1 1/2"},
      {-0.25, "0 ?/?", "-0 1/4"},
      {0.25, "0 ?\?/??", "0  1/4 "},
      {2.25, "# ?\?/??", "2  1/4 "},
      {0.3333, "# ?\?/??", "  1/3 "},
      {12.34, "# ??\?/???", "12  17/50 "},
      {5, "# ?\?/??", "5      "},
      {0, "# ?/?", "0    "},
      {0.999, "# ?/?", "1    "},
      {2, "0 ?/4", "2   "},
      {1.75, "0 ?/4", "1 3/4"},
      {0.5, "?/?", "1/2"},
      {1.5, "?/?", "3/2"},
      {3, "?/?", "3/1"},
      {0, "?/?", "0/1"},
      {0.5, "#/#", "1/2"},
      {0.25, "0 0/0", "0 1/4"},
      {0.5, "0 #/##", "0 1/2"},
      {0.5, "# ?/? \"u\"", " 1/2 u"},
  });
}

// A text cell shows through the text section: the fourth, or a last one holding @; a number never does.
TEST(NumberFormat, TextSectionsShowTextsAndNeverNumbers) {
  struct TextCase {
    const char* text;
    const char* code;
    const char* shown;
  };
  const TextCase cases[] = {
      {"abc", "\"pre \"@\" post\"", "pre abc post"},
      {"abc", "\"t:\"@", "t:abc"},
      {"abc", ";;;", ""},
      {"abc", "0;-0;0;[Red]@", "abc"},
      {"abc", "0;-0;0;\"x\"@\"y\"@", "xabcyabc"},
      {"abc", "_(@_)", " abc "},
      {"abc", "0;-0;0", "abc"},
      {"abc", "0.00", "abc"},
      {"abc", "General", "abc"},
      {"abc", "@", "abc"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(CompiledFormat::Compile(c.code).FormatText(c.text), c.shown) << c.text << " under " << c.code;
  }
  ExpectShown({
      {5, "\"t:\"@", "5"},
      {-5, "\"t:\"@", "-5"},
      {5, ";;;", ""},
      {5, "@", "5"},
      {5, "0.0;-0.0;0;\"t:\"@", "5.0"},
  });
}

// A value that rounds to zero keeps its sign: the section, and a single section's minus, follow the
// value, not the rounded text.
TEST(NumberFormat, ANegativeValueShownAsZeroKeepsItsSign) {
  ExpectShown({
      {-0.001, "0.00", "-0.00"},
      {-0.4, "0", "-0"},
      {-0.001, "#,##0.00", "-0.00"},
      {-0.001, "\"$\"0.00", "-$0.00"},
      {-0.001, "0.0%", "-0.1%"},
      {-0.001, "0.00;(0.00)", "(0.00)"},
      {-0.001, "0;-0;\"zero\"", "-0"},
      {-0.0, "0.00", "0.00"},
  });
}

TEST(NumberFormat, DatesAndTimes) {
  ExpectShown({
      {45356, "m/d/yyyy", "3/5/2024"},
      {45356, "dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
      {45356, "d-mmm-yy", "5-Mar-24"},
      {45356, "mmmmm", "M"},
      {45657.5729166667, "yyyy-mm-dd hh:mm:ss", "2024-12-31 13:45:00"},
      {0.378472222222222, "h:mm AM/PM", "9:05 AM"},
      {0.878472222222222, "hh:mm a/p", "09:05 p"},
      {0.5, "h:mm:ss am/pm", "12:00:00 pm"},
      {1.25, "[h]:mm:ss", "30:00:00"},
      {0.0423611111111111, "[mm]:ss", "61:00"},
      {0.123456, "mm:ss.00", "57:46.60"},
      {0.99998, "hh:mm:ss", "23:59:58"},
      {0.9999999, "yyyy-mm-dd hh:mm:ss", "1900-01-01 00:00:00"},  // rounds up into the next day
      {45356, "[$-409]d-mmm-yy;@", "5-Mar-24"},
      {45356, "yyyy\\-mm\\-dd", "2024-03-05"},
  });
}

TEST(NumberFormat, DateSystems) {
  ExpectShown({
      {59, "yyyy-mm-dd", "1900-02-28"},
      {60, "yyyy-mm-dd", "1900-02-29"},  // the day the 1900 system counts although it never was
      {61, "yyyy-mm-dd", "1900-03-01"},
      {1, "yyyy-mm-dd", "1900-01-01"},
      {0, "m/d/yyyy", "1/0/1900"},
      {0, "yyyy-mm-dd", "1904-01-01", DateSystem::k1904},
      {43894, "yyyy-mm-dd", "2024-03-05", DateSystem::k1904},
      {-1, "yyyy-mm-dd", "-1"},  // no date before the epoch: shown as a number
  });
}

// The 1904 system shows a negative date or time as its magnitude after a minus (Excel's way of showing
// negative durations); the 1900 system shows none. Weekdays of serials 1 to 59 follow the 1900 system's
// count, which takes 1900 for a leap year: serial 1 is a Sunday there.
TEST(NumberFormat, NegativeTimesIn1904AndWeekdaysOfEarly1900) {
  ExpectShown({
      {-0.25, "h:mm", "-6:00", DateSystem::k1904},
      {-0.25, "[h]:mm", "-6:00", DateSystem::k1904},
      {-1.5, "yyyy-mm-dd hh:mm", "-1904-01-02 12:00", DateSystem::k1904},
      {-0.25, "h:mm;\"minus \"h:mm", "minus 6:00", DateSystem::k1904},
      {-0.25, "h:mm", "-0.25"},
      {0, "dddd", "Saturday"},
      {1, "dddd", "Sunday"},
      {1, "ddd d mmm yyyy", "Sun 1 Jan 1900"},
      {59, "dddd", "Tuesday"},
      {60, "dddd", "Wednesday"},
      {61, "dddd", "Thursday"},
      {45356, "dddd", "Tuesday"},
      {0, "dddd", "Friday", DateSystem::k1904},
  });
}

// Cells of type "d" hold ISO 8601 text; the serial they stand for is what their number format shows.
TEST(NumberFormat, IsoDateTextsGiveTheSerialsOfTheirDateSystem) {
  struct IsoCase {
    const char* text;
    double serial_1900;  // -1: not a date either system shows
    double serial_1904;
  };
  const std::vector<IsoCase> cases = {
      {"2024-03-05", 45356, 43894},
      {"2024-03-05T18:00:00", 45356.75, 43894.75},
      {"2024-03-05T18:00:00Z", 45356.75, 43894.75},
      {"2024-03-05T13:45:30.5", 45356 + 49530.5 / 86400, 43894 + 49530.5 / 86400},
      {"2024-03-05T01:00:00+02:00", 45355 + 23.0 / 24, 43893 + 23.0 / 24},  // UTC is the day before
      {"2024-03-05T22:00:00-0300", 45357 + 1.0 / 24, 43895 + 1.0 / 24},
      {"2024-03-05T12:00", 45356.5, 43894.5},
      {"1900-01-01", 1, -1},
      {"1900-02-28", 59, -1},
      {"1900-03-01", 61, -1},  // after the 29 February 1900 that the 1900 system counts
      {"1904-01-01", 1462, 0},
      {"9999-12-31", 2958465, 2957003},
      {"09:05:00", 9.0 / 24 + 5.0 / 1440, 9.0 / 24 + 5.0 / 1440},
      {"T18:00", 0.75, 0.75},
      {"1899-12-31", -1, -1},
      {"2024-02-30", -1, -1},
      {"2024-13-01", -1, -1},
      {"2024-03-05T24:00:00", -1, -1},
      {"2024-3-5", -1, -1},
      {"20240305", -1, -1},
      {"2024-03-05 18:00:00", -1, -1},
      {"2024-03-05T18:00:00+", -1, -1},
      {"2024-03-05T18:00:00.", -1, -1},
      {"not a date", -1, -1},
      {"", -1, -1},
  };
  for (const IsoCase& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto [system, expected] : {std::pair{DateSystem::k1900, c.serial_1900}, std::pair{DateSystem::k1904, c.serial_1904}}) {
      double serial = -1;
      const bool read = SerialFromIsoText(c.text, system, serial);
      EXPECT_EQ(read, expected >= 0) << (system == DateSystem::k1900 ? "1900" : "1904");
      if (read && expected >= 0) {
        EXPECT_NEAR(serial, expected, 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace qv::xlsx
