#include "workbook/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>

#include "workbook/number_format_decimal.h"

namespace qv::xlsx {
namespace {

// |value| rounded to 15 significant digits, as a spreadsheet holds it for display.
Decimal ToDecimal15(double value) {
  Decimal d;
  value = std::fabs(value);
  if (value == 0 || !std::isfinite(value)) return d;
  char buf[40];
  // Shortest round-trip text; when it needs no more than 15 digits it is the 15-digit rounding too.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  // More than 15 significant digits (the point aside): take the 15-digit rounding instead (the same
  // correctly rounded text as printf's "%.14e", without the printf machinery).
  if (e > 16) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    text = std::string_view(buf, res.ptr - buf);
    e = text.find('e');
  }
  std::string& mantissa = d.digits;
  for (char c : text.substr(0, e))
    if (c != '.') mantissa.push_back(c);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
  d.point = exponent + 1;
  return d;
}

// The decimal of a number's stored text, rounded to 15 significant digits, when that gives exactly what
// ToDecimal15 gives for the value read from the text: always for a plain decimal of up to 15 significant
// digits (most amounts in a sheet), and for a longer one whose 16th digit is far enough from 5 that the
// difference between the text and its nearest double (under 0.12 of a unit in the 15th digit) cannot
// change how it rounds. Spares converting to binary and back. False for any other text.
bool DecimalFromStored(std::string_view stored, Decimal& d) {
  if (stored.empty() || stored.size() > 40) return false;  // short, so no value underflows or overflows
  char digits[40];
  size_t count = 0;
  int point = 0;
  bool seen_point = false, any = false;
  for (size_t i = stored[0] == '-' ? 1 : 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    if (count == 0 && c == '0') {
      if (seen_point) --point;  // a leading zero after the point moves the first digit right
      continue;
    }
    digits[count++] = c;
    if (!seen_point) ++point;
  }
  if (!any) return false;
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count > 15) {
    const char next = digits[15];
    if (next >= '3' && next <= '6') return false;
    count = 15;
    if (next >= '7') {
      size_t k = count;
      while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
      if (k == 0) {  // 999…9 became 1000…0: one digit more before the point
        digits[0] = '1';
        count = 1;
        ++point;
      } else {
        ++digits[k - 1];
      }
    }
    while (count > 0 && digits[count - 1] == '0') --count;
  }
  d.digits.assign(digits, count);
  d.point = count == 0 ? 0 : point;
  return true;
}

}  // namespace

Decimal DecimalOf(double value, std::string_view stored) {
  Decimal d;
  if (DecimalFromStored(stored, d)) return d;
  return ToDecimal15(value);
}

// Rounds half away from zero to `decimals` digits after the point.
void RoundDecimal(Decimal& d, int decimals) {
  int keep = d.point + decimals;
  if (keep >= static_cast<int>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.point = 0;
}

std::string IntegerDigits(const Decimal& d) {
  if (d.digits.empty() || d.point <= 0) return "";
  std::string s = d.digits.substr(0, std::min<size_t>(d.point, d.digits.size()));
  s.append(d.point - s.size(), '0');
  return s;
}

std::string FractionDigits(const Decimal& d, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    int idx = d.point + i;
    s.push_back(idx >= 0 && idx < static_cast<int>(d.digits.size()) ? d.digits[idx] : '0');
  }
  return s;
}

namespace {

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = static_cast<unsigned>((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at text[at] into `out`, moving `at` past them.
bool ReadDigits(std::string_view text, size_t& at, int count, int& out) {
  if (text.size() - at < static_cast<size_t>(count)) return false;
  out = 0;
  for (int k = 0; k < count; ++k) {
    const char c = text[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

// hh:mm[:ss[.fraction]] at text[at] as seconds of the day, moving `at` past it.
bool ReadTimeOfDay(std::string_view text, size_t& at, double& seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, at, 2, hour) || at >= text.size() || text[at++] != ':' || !ReadDigits(text, at, 2, minute)) {
    return false;
  }
  double fraction = 0;
  if (at < text.size() && text[at] == ':') {
    ++at;
    if (!ReadDigits(text, at, 2, second)) return false;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      double unit = 0.1;
      const size_t first = ++at;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, unit /= 10) fraction += (text[at] - '0') * unit;
      if (at == first) return false;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  seconds = hour * 3600.0 + minute * 60.0 + second + fraction;
  return true;
}

void AppendPadded(std::string& out, int64_t value, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const int size = static_cast<int>(res.ptr - buf);
  if (size < width) out.append(width - size, '0');
  out.append(buf, res.ptr);
}

}  // namespace

std::string FormatGeneral(double value, std::string_view stored) {
  if (std::isnan(value)) return "#NUM!";
  if (std::isinf(value)) return "#NUM!";
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, res.ptr);
  }
  Decimal d = DecimalOf(value, stored);
  if (d.digits.empty()) return "0";
  std::string out = value < 0 ? "-" : "";
  const int exponent = d.point - 1;
  // The exponent form takes over where the plain one would need more than the 15 digits General shows:
  // 16 digits before the point, or more than 15 after it (0.00000350685238956922 is 3.50685238956922E-06);
  // and always below 1E-09.
  const int places_after_point = static_cast<int>(d.digits.size()) - d.point;
  if (exponent >= 15 || exponent < -9 || places_after_point > 15) {
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    out += exponent < 0 ? "E-" : "E+";
    AppendPadded(out, std::abs(exponent), 2);
    return out;
  }
  std::string integer = IntegerDigits(d);
  out += integer.empty() ? "0" : integer;
  std::string fraction;
  for (int i = std::max(0, d.point); i < static_cast<int>(d.digits.size()); ++i) fraction.push_back(d.digits[i]);
  if (d.point < 0) fraction.insert(0, -d.point, '0');
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// Plain decimals of up to 15 digits (dates and most amounts among them) convert without the general
// parser: the digits as a whole number and a power of ten are both exact doubles, so one division gives
// the correctly rounded value.
bool ParseStoredNumber(std::string_view text, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* const first = p;
  uint64_t digits = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
  const ptrdiff_t whole_digits = p - first;
  ptrdiff_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    decimals = p - fraction;
    if (decimals == 0) p = end + 1;  // "5." is left to the general parser
  }
  if (p == end && whole_digits + decimals > 0 && whole_digits + decimals <= 15) {
    const double whole = static_cast<double>(digits);
    value = decimals > 0 ? whole / kPowersOfTen[decimals] : whole;
    if (negative) value = -value;
    return true;
  }
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool GeneralShowsAsWritten(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t int_digits = i - int_start;
  if (int_digits == 0 || int_digits > 15) return false;
  const bool int_zero = text[int_start] == '0';
  if (int_zero && int_digits > 1) return false;  // a leading zero
  size_t significant = int_zero ? 0 : int_digits;
  if (i == text.size()) return !(negative && int_zero);  // "-0" shows as 0
  if (text[i] != '.') return false;
  ++i;
  const size_t frac_start = i;
  size_t leading_zeros = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (significant == 0 && text[i] == '0') ++leading_zeros;
    else ++significant;
    ++i;
  }
  if (i != text.size() || i == frac_start || text.back() == '0') return false;
  // Below 1e-9, or past 15 places after the point, General switches to an exponent; above 15 digits it
  // rounds.
  return significant <= 15 && i - frac_start <= 15 && (!int_zero || leading_zeros <= 8);
}

bool SerialFromIsoText(std::string_view text, DateSystem system, double& serial) {
  size_t at = 0;
  double seconds = 0;
  if (text.size() >= 3 && (text[2] == ':' || text[0] == 'T')) {  // a time of day alone
    at = text[0] == 'T' ? 1 : 0;
    if (!ReadTimeOfDay(text, at, seconds) || at != text.size()) return false;
    serial = seconds / 86400.0;
    return true;
  }
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !ReadDigits(text, at, 2, month) ||
      at >= text.size() || text[at++] != '-' || !ReadDigits(text, at, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  int offset_minutes = 0;
  if (at < text.size()) {
    if (text[at++] != 'T' || !ReadTimeOfDay(text, at, seconds)) return false;
    if (at < text.size() && text[at] == 'Z') {
      ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      // The serial has no zone: an instant written with an offset is shown as the UTC time it names.
      const int sign = text[at++] == '-' ? -1 : 1;
      int hours = 0, minutes = 0;
      if (!ReadDigits(text, at, 2, hours)) return false;
      if (at < text.size()) {
        if (text[at] == ':') ++at;
        if (!ReadDigits(text, at, 2, minutes)) return false;
      }
      if (hours > 23 || minutes > 59) return false;
      offset_minutes = sign * (hours * 60 + minutes);
    }
    if (at != text.size()) return false;
  }
  int64_t days = DaysFromCivil(year, month, day);
  double day_seconds = seconds - offset_minutes * 60.0;
  const double shift = std::floor(day_seconds / 86400.0);
  days += static_cast<int64_t>(shift);
  day_seconds -= shift * 86400.0;
  // A date before the system's first day has no serial that shows it.
  if (system == DateSystem::k1904) {
    days -= DaysFromCivil(1904, 1, 1);
    if (days < 0) return false;
  } else {
    days -= DaysFromCivil(1899, 12, 31);
    if (days < 1) return false;
    if (days >= 60) ++days;  // the 1900 system counts a 29 February 1900 that never was
  }
  serial = static_cast<double>(days) + day_seconds / 86400.0;
  return serial <= 2958465.99999;
}

std::string_view BuiltInFormatCode(int64_t id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0_);(#,##0)";
    case 38: return "#,##0_);[Red](#,##0)";
    case 39: return "#,##0.00_);(#,##0.00)";
    case 40: return "#,##0.00_);[Red](#,##0.00)";
    case 41: return "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
  }
}

}  // namespace qv::xlsx
