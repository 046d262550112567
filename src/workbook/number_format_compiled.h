// A number format code parsed once, so that a sheet's many cells of the same style are shown without
// parsing the code again. Immutable after Compile(); safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workbook/number_format.h"

namespace qv::xlsx {

class CompiledFormat {
 public:
  enum class Kind {
    kLiteral,
    kYear, kMonth, kDay, kHour, kMinute, kSecond, kSubSecond, kAmPm,
    kElapsedHours, kElapsedMinutes, kElapsedSeconds,
    kIntDigit, kFracDigit, kPoint, kExpMark, kExpDigit, kFractionBar, kGeneral,
    kText,  // the @ of a text section: the cell's text
  };
  struct Token {
    Kind kind;
    int count;         // run length of a date letter; placeholder character for digits; '+' flag for kExpMark
    std::string text;  // literal text; AM/PM spelling; fixed denominator
  };
  struct Section {
    std::vector<Token> tokens;
    bool is_date = false;
    bool twelve_hour = false;
    int subsecond_digits = 0;
    int int_digits = 0;
    int frac_digits = 0;
    bool has_point = false;
    bool thousands = false;
    int scale_thousands = 0;
    int percent = 0;
    bool scientific = false;
    bool fraction = false;
    bool has_condition = false;
    std::string condition_op;
    double condition_value = 0;
    // The usual shape of a number section, literals around one run of integer placeholders (#s then 0s)
    // and an optional point with 0s after it (#,##0.00, $0.00, 0%): shown by a short path.
    bool plain = false;
    std::string before, after;  // the literals around the number
    int int_zeros = 0;          // integer digits always shown
  };

  // `shortcuts` off shows every section the long way; the two ways give the same texts, and tests
  // compare them.
  static CompiledFormat Compile(std::string_view code, bool shortcuts = true);

  // `stored`, when given, is the text the value was read from; a plain decimal text of up to 15
  // significant digits is then used as the value's digits directly. The result is the same either way.
  std::string Format(double value, DateSystem system, std::string_view stored = {}) const;
  bool IsDate() const;
  bool IsGeneral() const { return general_; }

  // The text a text cell shows: through the text section (the fourth section, or a last section holding
  // @), else the text as it is. A text section is never used for numbers.
  bool HasTextSection() const { return number_sections_ < sections_.size(); }
  std::string FormatText(std::string_view text) const;

  // The bytes the compiled format holds, for a reader that bounds what a workbook's styles may take.
  size_t MemoryUse() const;

 private:
  bool general_ = false;
  std::vector<Section> sections_;
  size_t number_sections_ = 0;  // the sections before the text section, if there is one
};

}  // namespace qv::xlsx
