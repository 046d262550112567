// Rendering: the text a compiled format shows for one value, chosen section by section.
#include "workbook/number_format_compiled.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/number_format_decimal.h"

namespace qv::xlsx {
namespace {

using Token = CompiledFormat::Token;
using Kind = CompiledFormat::Kind;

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
      // Appended rather than a literal + a string: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
      return negative_section ? RenderDate(*chosen, -value, system) : std::string("-").append(RenderDate(*chosen, -value, system));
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
