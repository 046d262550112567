#include "workbook/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "workbook/number_format_compiled.h"

namespace qv::xlsx {
namespace {

// A non-negative decimal: value = 0.digits × 10^point. `digits` has no leading or trailing zeros; empty
// means zero.
struct Decimal {
  std::string digits;
  int point = 0;
};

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

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

struct DateParts {
  int year = 1900, month = 1, day = 1, weekday = 0;
  int64_t hour = 0, minute = 0, second = 0, subsecond = 0;  // subsecond in units of 10^-subsecond_digits
  int64_t total_seconds = 0;                                 // for elapsed [h] [m] [s]
};

// Splits a serial into calendar parts. Returns false for serials no spreadsheet shows as a date.
bool SplitSerial(double serial, DateSystem system, int subsecond_digits, DateParts& out) {
  if (!(serial >= 0) || serial > 2958465.99999) return false;
  int64_t scale = 1;
  for (int i = 0; i < subsecond_digits; ++i) scale *= 10;
  const int64_t units = std::llround(serial * 86400.0 * static_cast<double>(scale));
  const int64_t total_seconds = units / scale;
  out.subsecond = units % scale;
  out.total_seconds = total_seconds;
  const int64_t days = total_seconds / 86400;
  const int64_t secs = total_seconds % 86400;
  out.hour = secs / 3600;
  out.minute = secs / 60 % 60;
  out.second = secs % 60;
  if (system == DateSystem::k1904) {
    CivilFromDays(days - 24107, out.year, out.month, out.day);  // 1904-01-01 is day 0
    out.weekday = static_cast<int>(((days + 5) % 7 + 7) % 7);
    return true;
  }
  // Weekdays count on from serial 1 as a Sunday, through the 29 February 1900 that never was, so the
  // days before it are a day off the calendar's, as spreadsheets show them.
  out.weekday = static_cast<int>((days + 6) % 7);
  if (days == 0) {  // shown as 1900-01-00
    out.year = 1900, out.month = 1, out.day = 0;
  } else if (days == 60) {  // the 29 February 1900 that the 1900 system counts
    out.year = 1900, out.month = 2, out.day = 29;
  } else {
    int64_t real = days < 60 ? days + 1 : days;  // serial 1 is 1900-01-01
    CivilFromDays(real - 25569, out.year, out.month, out.day);
  }
  return true;
}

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
  if (exponent >= 15 || exponent < -9) {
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
  // Below 1e-9 General switches to an exponent; above 15 digits it rounds.
  return significant <= 15 && (!int_zero || leading_zeros <= 8);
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

// ---- Compilation ---------------------------------------------------------------------------------------

namespace {

using Token = CompiledFormat::Token;
using Kind = CompiledFormat::Kind;

bool IsPlaceholder(char c) { return c == '0' || c == '#' || c == '?'; }

// Splits a code into sections at ';' outside quotes, escapes and brackets.
std::vector<std::string_view> SplitSections(std::string_view code) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  bool quoted = false;
  int bracket = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      if (bracket > 0) --bracket;
    } else if (c == ';' && bracket == 0) {
      sections.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(code.substr(start));
  return sections;
}

// Whether a section shows a date or time: a date letter outside quotes, or an elapsed-time bracket.
bool SectionIsDate(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string_view inner = s.substr(i + 1, close - i - 1);
      if (!inner.empty()) {
        char f = AsciiLower(inner[0]);
        bool all_same = true;
        for (char x : inner) all_same = all_same && AsciiLower(x) == f;
        if (all_same && (f == 'h' || f == 'm' || f == 's')) return true;
      }
      i = close;
    } else {
      char l = AsciiLower(c);
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
      const std::string_view rest = s.substr(i);
      if (StartsWithIgnoringAsciiCase(rest, "am/pm") || StartsWithIgnoringAsciiCase(rest, "a/p")) return true;
      if (StartsWithIgnoringAsciiCase(rest, "general")) return false;
    }
  }
  return false;
}

void AddLiteral(std::vector<Token>& tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == Kind::kLiteral) {
    tokens.back().text += text;
  } else {
    tokens.push_back(Token{Kind::kLiteral, 0, std::string(text)});
  }
}

// Handles the constructs common to number and date sections. Returns true when it consumed s[i] (and
// advanced i past what it used).
bool CompileCommon(std::string_view s, size_t& i, std::vector<Token>& tokens, CompiledFormat::Section& section) {
  char c = s[i];
  if (c == '"') {
    size_t close = s.find('"', i + 1);
    if (close == std::string_view::npos) close = s.size();
    AddLiteral(tokens, s.substr(i + 1, close - i - 1));
    i = close + 1;
    return true;
  }
  if (c == '\\') {
    if (i + 1 < s.size()) AddLiteral(tokens, s.substr(i + 1, 1));
    i += 2;
    return true;
  }
  if (c == '_') {  // space as wide as the next character
    AddLiteral(tokens, " ");
    i += 2;
    return true;
  }
  if (c == '*') {  // fill character: nothing to show in a text
    i += 2;
    return true;
  }
  if (c == '[') {
    size_t close = s.find(']', i);
    if (close == std::string_view::npos) close = s.size();
    std::string_view inner = s.substr(i + 1, close - i - 1);
    i = close + 1;
    if (!inner.empty() && inner[0] == '$') {  // [$€-407]: currency symbol and locale
      std::string_view symbol = inner.substr(1, inner.find('-') == std::string_view::npos ? std::string_view::npos
                                                                                           : inner.find('-') - 1);
      AddLiteral(tokens, symbol);
    } else if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
      size_t op_len = (inner.size() > 1 && (inner[1] == '=' || inner[1] == '>')) ? 2 : 1;
      section.condition_op = std::string(inner.substr(0, op_len));
      double bound = 0;
      std::string number(inner.substr(op_len));
      section.condition_value = std::strtod(number.c_str(), nullptr);
      (void)bound;
      section.has_condition = true;
    } else if (!inner.empty()) {
      char f = AsciiLower(inner[0]);
      bool all_same = true;
      for (char x : inner) all_same = all_same && AsciiLower(x) == f;
      if (all_same && (f == 'h' || f == 'm' || f == 's')) {
        Kind k = f == 'h' ? Kind::kElapsedHours : f == 'm' ? Kind::kElapsedMinutes : Kind::kElapsedSeconds;
        tokens.push_back(Token{k, static_cast<int>(inner.size()), {}});
      }
      // Colours ([Red], [Color 10]) and other tags show nothing.
    }
    return true;
  }
  return false;
}

CompiledFormat::Section CompileDateSection(std::string_view s) {
  CompiledFormat::Section section;
  section.is_date = true;
  auto& tokens = section.tokens;
  size_t i = 0;
  while (i < s.size()) {
    if (CompileCommon(s, i, tokens, section)) continue;
    char c = s[i];
    char l = AsciiLower(c);
    auto run = [&](char letter) {
      size_t j = i;
      while (j < s.size() && AsciiLower(s[j]) == letter) ++j;
      int n = static_cast<int>(j - i);
      i = j;
      return n;
    };
    if (l == 'y' || l == 'e') {
      int n = run(l);
      tokens.push_back(Token{Kind::kYear, l == 'e' ? 4 : n, {}});
    } else if (l == 'm') {
      tokens.push_back(Token{Kind::kMonth, run('m'), {}});
    } else if (l == 'd') {
      tokens.push_back(Token{Kind::kDay, run('d'), {}});
    } else if (l == 'h') {
      tokens.push_back(Token{Kind::kHour, run('h'), {}});
    } else if (l == 's') {
      tokens.push_back(Token{Kind::kSecond, run('s'), {}});
    } else if (StartsWithIgnoringAsciiCase(s.substr(i), "am/pm")) {
      tokens.push_back(Token{Kind::kAmPm, 5, std::string(s.substr(i, 5))});
      section.twelve_hour = true;
      i += 5;
    } else if (StartsWithIgnoringAsciiCase(s.substr(i), "a/p")) {
      tokens.push_back(Token{Kind::kAmPm, 3, std::string(s.substr(i, 3))});
      section.twelve_hour = true;
      i += 3;
    } else if (c == '.' && i + 1 < s.size() && s[i + 1] == '0') {
      size_t j = i + 1;
      while (j < s.size() && s[j] == '0') ++j;
      int n = static_cast<int>(std::min<size_t>(j - i - 1, 3));
      tokens.push_back(Token{Kind::kSubSecond, n, {}});
      section.subsecond_digits = std::max(section.subsecond_digits, n);
      i = j;
    } else {
      AddLiteral(tokens, s.substr(i, 1));
      ++i;
    }
  }
  // m and mm mean minutes right after an hour or right before a second (literals between do not count).
  int previous = -1;
  for (size_t t = 0; t < tokens.size(); ++t) {
    Token& token = tokens[t];
    if (token.kind == Kind::kLiteral || token.kind == Kind::kSubSecond) continue;
    if (token.kind == Kind::kMonth && token.count <= 2) {
      bool after_hour = previous >= 0 && (tokens[previous].kind == Kind::kHour ||
                                          tokens[previous].kind == Kind::kElapsedHours);
      bool before_second = false;
      for (size_t u = t + 1; u < tokens.size(); ++u) {
        if (tokens[u].kind == Kind::kLiteral || tokens[u].kind == Kind::kSubSecond) continue;
        before_second = tokens[u].kind == Kind::kSecond || tokens[u].kind == Kind::kElapsedSeconds;
        break;
      }
      if (after_hour || before_second) token.kind = Kind::kMinute;
    }
    previous = static_cast<int>(t);
  }
  return section;
}

CompiledFormat::Section CompileNumberSection(std::string_view s) {
  CompiledFormat::Section section;
  auto& tokens = section.tokens;
  enum Part { kInteger, kFraction, kExponent } part = kInteger;
  size_t i = 0;
  while (i < s.size()) {
    if (CompileCommon(s, i, tokens, section)) continue;
    char c = s[i];
    if (IsPlaceholder(c)) {
      Kind k = part == kInteger ? Kind::kIntDigit : part == kFraction ? Kind::kFracDigit : Kind::kExpDigit;
      tokens.push_back(Token{k, c, {}});
      if (part == kInteger) ++section.int_digits;
      if (part == kFraction) ++section.frac_digits;
      ++i;
    } else if (c == '.' && part == kInteger && !section.has_point) {
      section.has_point = true;
      tokens.push_back(Token{Kind::kPoint, 0, {}});
      part = kFraction;
      ++i;
    } else if (c == ',' && part == kInteger && i > 0 && IsPlaceholder(s[i - 1])) {
      size_t j = i;
      while (j < s.size() && s[j] == ',') ++j;
      if (j < s.size() && IsPlaceholder(s[j])) {
        section.thousands = true;
      } else {
        section.scale_thousands += static_cast<int>(j - i);
      }
      i = j;
    } else if (c == ',' && part == kFraction && i > 0 && IsPlaceholder(s[i - 1])) {
      // Each comma of the run after the decimals divides by a thousand, as after the integer digits.
      while (i < s.size() && s[i] == ',') ++section.scale_thousands, ++i;
    } else if (c == '%') {
      ++section.percent;
      AddLiteral(tokens, "%");
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
               part != kExponent) {
      section.scientific = true;
      tokens.push_back(Token{Kind::kExpMark, s[i + 1] == '+' ? 1 : 0, {}});
      part = kExponent;
      i += 2;
    } else if (c == '/' && section.int_digits > 0 && i + 1 < s.size() &&
               (IsPlaceholder(s[i + 1]) || (s[i + 1] >= '1' && s[i + 1] <= '9'))) {
      section.fraction = true;
      size_t j = i + 1;
      std::string denominator;
      while (j < s.size() && (IsPlaceholder(s[j]) || (s[j] >= '0' && s[j] <= '9'))) denominator.push_back(s[j++]);
      tokens.push_back(Token{Kind::kFractionBar, 0, denominator});
      i = j;
    } else if (StartsWithIgnoringAsciiCase(s.substr(i), "general")) {
      tokens.push_back(Token{Kind::kGeneral, 0, {}});
      i += 7;
    } else if (c == '@') {
      tokens.push_back(Token{Kind::kGeneral, 0, {}});
      ++i;
    } else {
      AddLiteral(tokens, s.substr(i, 1));
      ++i;
    }
  }
  return section;
}

// A text section: its literals around the cell's text, each @ standing for the text.
CompiledFormat::Section CompileTextSection(std::string_view s) {
  CompiledFormat::Section section;
  size_t i = 0;
  while (i < s.size()) {
    if (CompileCommon(s, i, section.tokens, section)) continue;
    if (s[i] == '@') {
      section.tokens.push_back(Token{Kind::kText, 0, {}});
    } else {
      AddLiteral(section.tokens, s.substr(i, 1));
    }
    ++i;
  }
  return section;
}

// Whether a section holds @ outside quotes, escapes and brackets: then it is a text section.
bool SectionHoldsText(std::string_view s) {
  const CompiledFormat::Section section = CompileTextSection(s);
  return std::any_of(section.tokens.begin(), section.tokens.end(), [](const Token& t) { return t.kind == Kind::kText; });
}

// Marks a number section of the plain shape (see Section::plain) and gathers what its short path needs.
void FindPlainShape(CompiledFormat::Section& section) {
  if (section.scientific || section.fraction || section.int_digits == 0) return;
  enum { kBefore, kInteger, kPoint, kFraction, kAfter } at = kBefore;
  bool zeros_started = false;
  for (const Token& t : section.tokens) {
    switch (t.kind) {
      case Kind::kLiteral:
        if (at == kBefore) section.before += t.text;
        else at = kAfter, section.after += t.text;
        break;
      case Kind::kIntDigit:
        if (at != kBefore && at != kInteger) return;
        at = kInteger;
        if (t.count == '?' || (t.count == '#' && zeros_started)) return;
        if (t.count == '0') zeros_started = true, ++section.int_zeros;
        break;
      case Kind::kPoint:
        if (at != kInteger) return;
        at = kPoint;
        break;
      case Kind::kFracDigit:
        if ((at != kPoint && at != kFraction) || t.count != '0') return;
        at = kFraction;
        break;
      default:
        return;
    }
  }
  section.plain = true;
}

}  // namespace

CompiledFormat CompiledFormat::Compile(std::string_view code, bool shortcuts) {
  CompiledFormat format;
  // Spreadsheets refuse codes longer than 255 characters; showing such a code as General keeps a hostile
  // style from making every cell megabytes long.
  if (code.empty() || code.size() > 255 || (code.size() == 7 && StartsWithIgnoringAsciiCase(code, "general"))) {
    format.general_ = true;
    return format;
  }
  std::vector<std::string_view> sections = SplitSections(code);
  if (sections.size() > 4) sections.resize(4);
  // The fourth section is for texts; with fewer, a last section that holds @ is.
  const bool has_text = sections.size() == 4 || SectionHoldsText(sections.back());
  format.number_sections_ = sections.size() - (has_text ? 1 : 0);
  for (size_t k = 0; k < sections.size(); ++k) {
    const std::string_view text = sections[k];
    if (k == format.number_sections_) {
      format.sections_.push_back(CompileTextSection(text));
      break;
    }
    format.sections_.push_back(SectionIsDate(text) ? CompileDateSection(text) : CompileNumberSection(text));
    Section& section = format.sections_.back();
    if (shortcuts && !section.is_date) FindPlainShape(section);
  }
  return format;
}

// ---- Rendering -----------------------------------------------------------------------------------------

namespace {

// Assembles a displayed text, almost always short, in place, and makes it a string once: cheaper than
// growing a string piece by piece. A text too long for the buffer carries on in a string.
class TextBuffer {
 public:
  void Append(std::string_view text) {
    if (text.size() > sizeof buffer_ - size_) {
      spilled_.append(buffer_, size_);
      spilled_.append(text);
      size_ = 0;
      return;
    }
    std::memcpy(buffer_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void Push(char c) {
    if (size_ == sizeof buffer_) {
      spilled_.append(buffer_, size_);
      size_ = 0;
    }
    buffer_[size_++] = c;
  }
  // `value` (not negative) in at least `width` digits.
  void AppendPadded(int64_t value, int width) {
    if (value >= 0 && value < 100 && width <= 2 && sizeof buffer_ - size_ >= 2) {  // days, months, hours...
      if (value >= 10 || width == 2) buffer_[size_++] = static_cast<char>('0' + value / 10);
      buffer_[size_++] = static_cast<char>('0' + value % 10);
      return;
    }
    char digits[24];
    char* const stop = digits + sizeof digits;
    const auto res = std::to_chars(digits, stop, value);
    char* first = digits + (stop - res.ptr);
    std::memmove(first, digits, res.ptr - digits);
    while (stop - first < width && first > digits) *--first = '0';
    Append(std::string_view(first, stop - first));
  }
  std::string Take() {
    if (spilled_.empty()) return std::string(buffer_, size_);
    spilled_.append(buffer_, size_);
    return std::move(spilled_);
  }

 private:
  char buffer_[64];
  size_t size_ = 0;
  std::string spilled_;
};

bool ConditionHolds(const CompiledFormat::Section& s, double v) {
  const std::string& op = s.condition_op;
  const double b = s.condition_value;
  if (op == "<") return v < b;
  if (op == "<=") return v <= b;
  if (op == ">") return v > b;
  if (op == ">=") return v >= b;
  if (op == "<>") return v != b;
  return v == b;
}

std::string RenderDate(const CompiledFormat::Section& section, double value, DateSystem system) {
  DateParts p;
  if (!SplitSerial(value, system, section.subsecond_digits, p)) return FormatGeneral(value);
  TextBuffer out;
  for (const Token& t : section.tokens) {
    switch (t.kind) {
      case Kind::kLiteral: out.Append(t.text); break;
      case Kind::kYear:
        if (t.count <= 2) out.AppendPadded(p.year % 100, 2);
        else out.AppendPadded(p.year, 4);
        break;
      case Kind::kMonth:
        if (t.count <= 2) out.AppendPadded(p.month, t.count);
        else if (t.count == 3) out.Append(kMonths[p.month - 1].substr(0, 3));
        else if (t.count == 5) out.Append(kMonths[p.month - 1].substr(0, 1));
        else out.Append(kMonths[p.month - 1]);
        break;
      case Kind::kDay:
        if (t.count <= 2) out.AppendPadded(p.day, t.count);
        else if (t.count == 3) out.Append(kWeekdays[p.weekday].substr(0, 3));
        else out.Append(kWeekdays[p.weekday]);
        break;
      case Kind::kHour: {
        int64_t h = p.hour;
        if (section.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
        out.AppendPadded(h, std::min(t.count, 2));
        break;
      }
      case Kind::kMinute: out.AppendPadded(p.minute, std::min(t.count, 2)); break;
      case Kind::kSecond: out.AppendPadded(p.second, std::min(t.count, 2)); break;
      case Kind::kSubSecond: {
        int64_t sub = p.subsecond;
        for (int k = t.count; k < section.subsecond_digits; ++k) sub /= 10;
        out.Push('.');
        out.AppendPadded(sub, t.count);
        break;
      }
      case Kind::kElapsedHours: out.AppendPadded(p.total_seconds / 3600, t.count); break;
      case Kind::kElapsedMinutes: out.AppendPadded(p.total_seconds / 60, t.count); break;
      case Kind::kElapsedSeconds: out.AppendPadded(p.total_seconds, t.count); break;
      case Kind::kAmPm: {
        bool pm = p.hour >= 12;
        if (t.count == 5) {
          const bool lower = t.text[0] >= 'a' && t.text[0] <= 'z';
          out.Append(lower ? (pm ? "pm" : "am") : (pm ? "PM" : "AM"));
        } else {
          char letter = pm ? t.text[2] : t.text[0];
          out.Push(letter);
        }
        break;
      }
      default: break;
    }
  }
  return out.Take();
}

// Places the integer digits into the integer placeholders, right to left; the first placeholder takes
// any extra leading digits. Each slot is built backwards and turned round at the end.
void RenderInteger(const CompiledFormat::Section& section, const std::string& digits,
                   std::vector<std::string>& slots) {
  const int n = section.int_digits;
  slots.resize(n);
  for (std::string& slot : slots) slot.clear();
  int di = static_cast<int>(digits.size()) - 1;
  int position = 0;  // digit position counted from the right, for thousands separators
  thread_local std::vector<const Token*> placeholders;
  placeholders.clear();
  for (const Token& t : section.tokens)
    if (t.kind == Kind::kIntDigit) placeholders.push_back(&t);
  for (int k = n - 1; k >= 0; --k) {
    std::string& slot = slots[k];
    auto put = [&](char ch) {
      if (section.thousands && position > 0 && position % 3 == 0) slot.push_back(',');
      slot.push_back(ch);
      ++position;
    };
    if (di >= 0) {
      put(digits[di--]);
    } else if (placeholders[k]->count == '0') {
      put('0');
    } else if (placeholders[k]->count == '?') {
      slot.push_back(' ');
    }
    if (k == 0)
      while (di >= 0) put(digits[di--]);
  }
  for (std::string& slot : slots) std::reverse(slot.begin(), slot.end());
}

// `digits` in a group of placeholders: right-aligned, the places they leave empty shown by
// their placeholders (0 a zero, ? a space, # nothing).
std::string FillPlaceholders(const std::vector<const Token*>& group, const std::string& digits) {
  std::string out;
  const size_t places = group.size();
  for (size_t k = digits.size(); k < places; ++k) {
    const int placeholder = group[k - digits.size()]->count;
    if (placeholder == '0') out.push_back('0');
    else if (placeholder == '?') out.push_back(' ');
  }
  return out + digits;
}

// A fraction section: an optional whole part in the first group of placeholders, the numerator in the
// group just before the bar, the denominator after it (its digit count bounding the best approximation,
// or fixed). ? keeps its place as a space on either side of the bar, so fractions line up; a fraction
// of zero after a whole part leaves blanks where it would stand.
std::string RenderFraction(const CompiledFormat::Section& section, double value) {
  // Groups of integer placeholders before the bar, split by anything else.
  std::vector<std::vector<const Token*>> groups;
  const Token* bar = nullptr;
  bool in_group = false;
  for (const Token& t : section.tokens) {
    if (t.kind == Kind::kFractionBar) {
      bar = &t;
      break;
    }
    if (t.kind == Kind::kIntDigit) {
      if (!in_group) groups.emplace_back();
      groups.back().push_back(&t);
      in_group = true;
    } else {
      in_group = false;
    }
  }
  if (!bar || groups.empty()) return FormatGeneral(value);
  const std::string& den_spec = bar->text;
  const bool fixed = !den_spec.empty() && den_spec[0] >= '1' && den_spec[0] <= '9';
  const bool has_whole = groups.size() >= 2;
  double whole = has_whole ? std::floor(value) : 0;
  double rest = value - whole;
  int64_t best_num = 0, best_den = 1;
  if (fixed) {
    best_den = den_spec.size() > 9 ? 1 : std::stoll(den_spec);
    best_num = std::llround(rest * static_cast<double>(best_den));
  } else {
    int64_t max_den = 1;
    for (size_t k = 0; k < std::min<size_t>(den_spec.size(), 6); ++k) max_den *= 10;
    max_den -= 1;
    // Best approximation with a bounded denominator, by continued fractions (a few steps per cell).
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double r = rest;
    for (int step = 0; step < 64; ++step) {
      const double a_real = std::floor(r);
      if (a_real > 1e12) break;
      const int64_t a = static_cast<int64_t>(a_real);
      const int64_t q2 = a * q1 + q0;
      if (q2 > max_den) break;
      const int64_t p2 = a * p1 + p0;
      p0 = p1, q0 = q1, p1 = p2, q1 = q2;
      if (r - a_real < 1e-12) break;
      r = 1 / (r - a_real);
    }
    if (q1 == 0) p1 = 0, q1 = 1;
    best_num = p1, best_den = q1;
    const int64_t k = (max_den - q0) / q1;
    const int64_t semi_num = p0 + k * p1, semi_den = q0 + k * q1;
    if (k > 0 && semi_den <= max_den &&
        std::fabs(rest - static_cast<double>(semi_num) / static_cast<double>(semi_den)) <
            std::fabs(rest - static_cast<double>(best_num) / static_cast<double>(best_den))) {
      best_num = semi_num, best_den = semi_den;
    }
  }
  if (has_whole && best_num == best_den) whole += 1, best_num = 0;
  const bool blank_fraction = has_whole && best_num == 0;

  std::string whole_text;
  if (has_whole) {
    // A whole number is shown even where # would leave a zero out, since nothing else would show.
    std::string digits = whole != 0 || blank_fraction ? std::to_string(static_cast<int64_t>(whole)) : "";
    whole_text = FillPlaceholders(groups.front(), digits);
  }
  std::string denominator = std::to_string(best_den);
  if (!fixed)
    for (size_t k = denominator.size(); k < den_spec.size(); ++k)
      if (den_spec[k] == '?') denominator.push_back(' ');
  const std::vector<const Token*>& numerator_group = groups.back();
  const std::string numerator = FillPlaceholders(numerator_group, std::to_string(best_num));

  std::string out;
  size_t group = 0;
  bool in_numerator = false, after_bar = false;
  in_group = false;
  for (const Token& t : section.tokens) {
    if (after_bar) {
      if (t.kind == Kind::kLiteral) out += t.text;
      continue;
    }
    if (t.kind == Kind::kFractionBar) {
      after_bar = true;
      const size_t width = 1 + (fixed ? 0 : den_spec.size());
      if (blank_fraction) out.append(width, ' ');
      else out += "/" + denominator;
      continue;
    }
    if (t.kind == Kind::kIntDigit) {
      if (!in_group) {
        ++group;
        in_numerator = group == groups.size();
        out += in_numerator ? (blank_fraction ? std::string(numerator_group.size(), ' ') : numerator) : whole_text;
      }
      in_group = true;
      continue;
    }
    in_group = false;
    if (t.kind != Kind::kLiteral) continue;
    // Literals between the whole part and the numerator blank with the fraction.
    const bool between = has_whole && group >= 1 && group < groups.size();
    out += between && blank_fraction ? std::string(t.text.size(), ' ') : t.text;
  }
  return out;
}

// A plain section (see Section::plain): the literals, the integer digits padded to the 0 placeholders and
// grouped by thousands, then the point and exactly as many decimals as it has 0s.
std::string RenderPlain(const CompiledFormat::Section& section, double value, std::string_view stored) {
  Decimal d = DecimalOf(value, stored);
  RoundDecimal(d, section.frac_digits);
  const int length = static_cast<int>(d.digits.size());
  const int int_length = std::max(d.point, 0);
  const int shown = std::max(int_length, section.int_zeros);
  TextBuffer out;
  out.Append(section.before);
  for (int k = 0; k < shown; ++k) {
    if (section.thousands && k > 0 && (shown - k) % 3 == 0) out.Push(',');
    const int at = k - (shown - int_length);  // index into the digits; negative in the padding
    out.Push(at >= 0 && at < length ? d.digits[at] : '0');
  }
  if (section.has_point) {
    out.Push('.');
    for (int k = 0; k < section.frac_digits; ++k) {
      const int at = d.point + k;
      out.Push(at >= 0 && at < length ? d.digits[at] : '0');
    }
  }
  out.Append(section.after);
  return out.Take();
}

// `stored`: the number's text as the file holds it, or "" (see CompiledFormat::Format).
std::string RenderNumber(const CompiledFormat::Section& section, double value, std::string_view stored) {
  for (int k = 0; k < section.percent; ++k) value *= 100;
  for (int k = 0; k < section.scale_thousands; ++k) value /= 1000;
  if (section.percent > 0 || section.scale_thousands > 0) stored = {};  // the value is no longer the text's
  if (section.plain) return RenderPlain(section, value, stored);
  if (section.fraction && value < 1e15) return RenderFraction(section, value);
  Decimal d = DecimalOf(value, stored);
  int exponent = 0;
  if (section.scientific && !d.digits.empty()) {
    const int step = std::max(1, section.int_digits);
    int e10 = d.point - 1;
    exponent = step > 1 ? static_cast<int>(std::floor(static_cast<double>(e10) / step)) * step
                        : e10 - (section.int_digits - 1);
    d.point -= exponent;
    RoundDecimal(d, section.frac_digits);
    if (step > 1 && d.point - 1 >= step) d.point -= step, exponent += step;
    if (step == 1 && d.point > section.int_digits && section.int_digits > 0) --d.point, ++exponent;
  } else {
    RoundDecimal(d, section.frac_digits);
  }
  thread_local std::vector<std::string> slots;  // reused: most cells are shown in this one function
  RenderInteger(section, IntegerDigits(d), slots);
  std::string fraction = FractionDigits(d, section.frac_digits);
  // Trailing zeros of # placeholders vanish; of ? placeholders become spaces.
  thread_local std::vector<const Token*> frac_tokens;
  frac_tokens.clear();
  for (const Token& t : section.tokens)
    if (t.kind == Kind::kFracDigit) frac_tokens.push_back(&t);
  for (int k = static_cast<int>(fraction.size()) - 1; k >= 0; --k) {
    if (fraction[k] != '0' || frac_tokens[k]->count == '0') break;
    fraction[k] = frac_tokens[k]->count == '#' ? '\0' : ' ';
  }
  std::string exp_digits;
  int exp_count = 0;
  if (section.scientific) {
    exp_digits = std::to_string(std::abs(exponent));
    for (const Token& t : section.tokens) exp_count += t.kind == Kind::kExpDigit;
    while (static_cast<int>(exp_digits.size()) < exp_count) exp_digits.insert(exp_digits.begin(), '0');
  }

  std::string out;
  int int_index = 0, frac_index = 0, exp_index = 0;
  for (const Token& t : section.tokens) {
    switch (t.kind) {
      case Kind::kLiteral: out += t.text; break;
      case Kind::kIntDigit: out += slots[int_index++]; break;
      case Kind::kPoint: out.push_back('.'); break;
      case Kind::kFracDigit: {
        char ch = fraction[frac_index++];
        if (ch != '\0') out.push_back(ch);
        break;
      }
      case Kind::kExpMark:
        out.push_back('E');
        if (exponent < 0) out.push_back('-');
        else if (t.count == 1) out.push_back('+');
        break;
      case Kind::kExpDigit:
        if (exp_index == 0) {
          // The first exponent placeholder takes the extra digits.
          out += exp_digits.substr(0, exp_digits.size() - (exp_count - 1));
        } else {
          out.push_back(exp_digits[exp_digits.size() - (exp_count - exp_index)]);
        }
        ++exp_index;
        break;
      case Kind::kGeneral: out += FormatGeneral(value); break;
      default: break;
    }
  }
  return out;
}

}  // namespace

std::string CompiledFormat::Format(double value, DateSystem system, std::string_view stored) const {
  const size_t count = number_sections_;
  if (general_ || count == 0) return FormatGeneral(value);
  if (!std::isfinite(value)) return FormatGeneral(value);
  const Section* chosen = nullptr;
  bool negative_section = false;
  const bool conditional = sections_[0].has_condition || (count > 1 && sections_[1].has_condition);
  if (conditional) {
    for (size_t k = 0; k < count && k < 3; ++k) {
      const Section& s = sections_[k];
      if (!s.has_condition || ConditionHolds(s, value)) {
        chosen = &s;
        negative_section = k > 0 && value < 0;
        break;
      }
    }
    if (!chosen) return FormatGeneral(value);
  } else if (value > 0 || count == 1) {
    chosen = &sections_[0];
  } else if (value < 0) {
    chosen = &sections_[1];
    negative_section = true;
  } else {
    chosen = count >= 3 ? &sections_[2] : &sections_[0];
  }
  if (chosen->is_date) {
    // The 1904 system shows a negative date or time as its magnitude, after a minus unless a negative
    // section shows it: that is how spreadsheets show negative durations. The 1900 system has no negative
    // dates (RenderDate shows them General).
    if (value < 0 && system == DateSystem::k1904) {
      return negative_section ? RenderDate(*chosen, -value, system) : "-" + RenderDate(*chosen, -value, system);
    }
    return RenderDate(*chosen, value, system);
  }
  std::string text = RenderNumber(*chosen, std::fabs(value), stored);
  // A section without a negative one after it shows the value's sign itself, also when the value rounds
  // to zero: the sign follows the value, as the choice of section does (-0.001 under 0.00 is -0.00).
  if (value < 0 && !negative_section) text.insert(text.begin(), '-');
  return text;
}

bool CompiledFormat::IsDate() const { return !general_ && number_sections_ > 0 && sections_[0].is_date; }

std::string CompiledFormat::FormatText(std::string_view text) const {
  if (general_ || !HasTextSection()) return std::string(text);
  std::string out;
  for (const Token& t : sections_[number_sections_].tokens) {
    if (t.kind == Kind::kText) out += text;
    else if (t.kind == Kind::kLiteral) out += t.text;
  }
  return out;
}

std::string FormatNumber(double value, std::string_view format_code, DateSystem system) {
  return CompiledFormat::Compile(format_code).Format(value, system);
}

bool IsDateTimeFormat(std::string_view format_code) { return CompiledFormat::Compile(format_code).IsDate(); }

}  // namespace qv::xlsx
