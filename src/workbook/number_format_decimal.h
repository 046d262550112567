// The decimal digits of a number as a spreadsheet shows it: 15 significant digits, rounded half away from
// zero. Shared by General (number_format.cpp) and the rendering of format codes (number_format_render.cpp);
// nothing outside the number formats uses it.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::xlsx {

// A non-negative decimal: value = 0.digits × 10^point. `digits` has no leading or trailing zeros; empty
// means zero.
struct Decimal {
  std::string digits;
  int point = 0;
};

// |value| rounded to 15 significant digits. `stored`, when given, is the text the value was read from; its
// digits are used directly when that gives the same decimal, which spares converting to binary and back.
Decimal DecimalOf(double value, std::string_view stored);

// Rounds half away from zero to `decimals` digits after the point.
void RoundDecimal(Decimal& d, int decimals);

// The digits before the point, with the zeros up to the point; "" when the value is below 1.
std::string IntegerDigits(const Decimal& d);

// Exactly `count` digits after the point, zeros where `d` has none.
std::string FractionDigits(const Decimal& d, int count);

}  // namespace qv::xlsx
