#include "format/date_parser.h"

#include <array>
#include <cstdio>
#include <optional>

#include "platform/ascii.h"

namespace qv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

constexpr std::array<std::string_view, 12> kMonthNames = {"january", "february", "march",     "april",
                                                          "may",     "june",     "july",      "august",
                                                          "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"monday", "tuesday",  "wednesday", "thursday",
                                                           "friday", "saturday", "sunday"};

// 1..12 for a full or three-letter month name (and "Sept"), 0 otherwise.
int MonthFromName(std::string_view word) {
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    if (EqualsIgnoringAsciiCase(word, kMonthNames[i]) || EqualsIgnoringAsciiCase(word, kMonthNames[i].substr(0, 3))) {
      return static_cast<int>(i) + 1;
    }
  }
  if (EqualsIgnoringAsciiCase(word, "sept")) return 9;
  return 0;
}

bool IsWeekdayName(std::string_view word) {
  for (std::string_view name : kWeekdayNames) {
    if (EqualsIgnoringAsciiCase(word, name) || EqualsIgnoringAsciiCase(word, name.substr(0, 3))) return true;
  }
  return false;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Two-digit years: 00..68 -> 2000..2068, 69..99 -> 1969..1999.
int ExpandYear(int value, size_t digits) {
  if (digits != 2) return value;
  return value < 69 ? 2000 + value : 1900 + value;
}

struct Number {
  int value = 0;
  size_t digits = 0;
};

// A cursor over the text with the few token readers the grammar needs. Every reader either consumes what
// it read and returns it, or consumes nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  size_t Position() const { return pos_; }
  void Reset(size_t position) { pos_ = position; }
  std::string_view Rest() const { return text_.substr(pos_); }

  bool SkipSpaces() {
    size_t start = pos_;
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // Up to `max_digits` digits (more digits than that are not a number of this kind: nothing is consumed).
  std::optional<Number> TakeNumber(size_t max_digits) {
    size_t end = pos_;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    size_t digits = end - pos_;
    if (digits == 0 || digits > max_digits) return std::nullopt;
    Number number{0, digits};
    for (size_t i = pos_; i < end; ++i) number.value = number.value * 10 + (text_[i] - '0');
    pos_ = end;
    return number;
  }

  // The length of the run of digits that starts here, nothing consumed.
  size_t DigitRun() const {
    size_t end = pos_;
    while (end < text_.size() && IsDigit(text_[end])) ++end;
    return end - pos_;
  }

  // Exactly `count` digits (the caller knows they are there), as a number.
  int TakeDigits(size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (text_[pos_++] - '0');
    return value;
  }

  // Any run of digits, of any length, value dropped (fractions of a second).
  bool SkipDigits() {
    size_t start = pos_;
    while (!AtEnd() && IsDigit(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  std::string_view TakeWord() {
    size_t start = pos_;
    while (!AtEnd() && IsLetter(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string_view PeekWord() const {
    size_t end = pos_;
    while (end < text_.size() && IsLetter(text_[end])) ++end;
    return text_.substr(pos_, end - pos_);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

Error Unreadable() { return Error{"unrecognised date format"}; }

Status CheckDate(const ParsedDateTime& value) {
  if (value.month < 1 || value.month > 12) {
    return Error{"month " + std::to_string(value.month) + " out of range"};
  }
  if (value.day < 1 || value.day > DaysInMonth(value.year, value.month)) {
    return Error{"day " + std::to_string(value.day) + " out of range for month " + std::to_string(value.month) +
                 " of " + std::to_string(value.year)};
  }
  return {};
}

// Year first: 2024-01-15, 2024/1/15, 2024.01.15 (the first number already read, four digits).
Status ReadYearFirst(Cursor& cursor, Number year, ParsedDateTime& out) {
  char separator = cursor.Peek();
  cursor.Take(separator);
  auto month = cursor.TakeNumber(2);
  if (!month || !cursor.Take(separator)) return Unreadable();
  auto day = cursor.TakeNumber(2);
  if (!day) return Unreadable();
  out.year = year.value;
  out.month = month->value;
  out.day = day->value;
  return {};
}

// Month first: 1/15/2024, 01.15.24, 1-15-2024 (the first number already read).
Status ReadMonthFirst(Cursor& cursor, Number month, ParsedDateTime& out) {
  char separator = cursor.Peek();
  cursor.Take(separator);
  auto day = cursor.TakeNumber(2);
  if (!day || !cursor.Take(separator)) return Unreadable();
  auto year = cursor.TakeNumber(4);
  if (!year || (year->digits != 2 && year->digits != 4)) return Error{"year must have two or four digits"};
  out.month = month.value;
  out.day = day->value;
  out.year = ExpandYear(year->value, year->digits);
  return {};
}

// A month name with its optional "." after an abbreviation; 0 when there is none here.
int TakeMonthName(Cursor& cursor) {
  size_t start = cursor.Position();
  int month = MonthFromName(cursor.TakeWord());
  if (month == 0) {
    cursor.Reset(start);
    return 0;
  }
  cursor.Take('.');
  return month;
}

// Day of the month with an optional ordinal suffix (2nd, 21st).
std::optional<Number> TakeDay(Cursor& cursor) {
  auto day = cursor.TakeNumber(2);
  if (!day) return std::nullopt;
  std::string_view suffix = cursor.PeekWord();
  if (EqualsIgnoringAsciiCase(suffix, "st") || EqualsIgnoringAsciiCase(suffix, "nd") ||
      EqualsIgnoringAsciiCase(suffix, "rd") || EqualsIgnoringAsciiCase(suffix, "th")) {
    cursor.TakeWord();
  }
  return day;
}

// Between the parts of a written date: a dash, or a comma and/or white space.
bool TakeDatePartSeparator(Cursor& cursor) {
  if (cursor.Take('-')) return true;
  bool comma = cursor.Take(',');
  bool spaces = cursor.SkipSpaces();
  return comma || spaces;
}

// The year that ends a written date: two or four digits, not the hour of a following time.
std::optional<Number> TakeYear(Cursor& cursor) {
  size_t start = cursor.Position();
  auto year = cursor.TakeNumber(4);
  if (!year || (year->digits != 2 && year->digits != 4) || cursor.Peek() == ':') {
    cursor.Reset(start);
    return std::nullopt;
  }
  return year;
}

// January 2, 2006 / Jan 2 2006 / Jan-02-2006.
Status ReadMonthNameFirst(Cursor& cursor, ParsedDateTime& out) {
  out.month = TakeMonthName(cursor);
  if (out.month == 0) return Unreadable();
  if (!TakeDatePartSeparator(cursor)) return Unreadable();
  auto day = TakeDay(cursor);
  if (!day || !TakeDatePartSeparator(cursor)) return Unreadable();
  auto year = TakeYear(cursor);
  if (!year) return Error{"missing year"};
  out.day = day->value;
  out.year = ExpandYear(year->value, year->digits);
  return {};
}

// 2 Jan 2006 / 02-Jan-2006 / 2 January, 2006 (the day already read).
Status ReadDayFirstWithName(Cursor& cursor, Number day, ParsedDateTime& out) {
  if (!TakeDatePartSeparator(cursor)) return Unreadable();
  out.month = TakeMonthName(cursor);
  if (out.month == 0 || !TakeDatePartSeparator(cursor)) return Unreadable();
  auto year = TakeYear(cursor);
  if (!year) return Error{"missing year"};
  out.day = day.value;
  out.year = ExpandYear(year->value, year->digits);
  return {};
}

// How a date was written, which decides what may follow it.
enum class DateShape { kYearFirst, kCompact, kOther };

Status ReadDate(Cursor& cursor, ParsedDateTime& out, DateShape& shape) {
  shape = DateShape::kOther;
  if (IsLetter(cursor.Peek())) return ReadMonthNameFirst(cursor, out);
  // ISO 8601's basic form, 20240115, as ERP exports write it; eight digits are never a month-first date.
  if (cursor.DigitRun() == 8) {
    shape = DateShape::kCompact;
    out.year = cursor.TakeDigits(4);
    out.month = cursor.TakeDigits(2);
    out.day = cursor.TakeDigits(2);
    return {};
  }
  size_t start = cursor.Position();
  // A day before a month name may carry an ordinal suffix; numeric dates never do.
  auto first = cursor.TakeNumber(4);
  if (!first) return Unreadable();
  char next = cursor.Peek();
  bool numeric_separator = next == '-' || next == '/' || next == '.';
  if (first->digits == 4 && numeric_separator) {
    shape = DateShape::kYearFirst;
    return ReadYearFirst(cursor, *first, out);
  }
  if (first->digits <= 2 && numeric_separator && IsDigit(cursor.Peek(1))) {
    return ReadMonthFirst(cursor, *first, out);
  }
  cursor.Reset(start);
  auto day = TakeDay(cursor);
  if (!day) return Unreadable();
  return ReadDayFirstWithName(cursor, *day, out);
}

// AM/PM marker ("am", "PM", "a.m.", "p.m."): 1 for AM, 2 for PM, 0 when there is none here.
int TakeMeridiem(Cursor& cursor) {
  size_t start = cursor.Position();
  cursor.SkipSpaces();
  char first = AsciiLower(cursor.Peek());
  if (first != 'a' && first != 'p') {
    cursor.Reset(start);
    return 0;
  }
  std::string_view word = cursor.PeekWord();
  if (word.size() == 2 && AsciiLower(word[1]) == 'm') {
    cursor.TakeWord();
    return first == 'a' ? 1 : 2;
  }
  if (word.size() == 1 && cursor.Peek(1) == '.' && AsciiLower(cursor.Peek(2)) == 'm' && cursor.Peek(3) == '.') {
    for (int i = 0; i < 4; ++i) cursor.Take(cursor.Peek());
    return first == 'a' ? 1 : 2;
  }
  cursor.Reset(start);
  return 0;
}

Status ApplyMeridiem(int meridiem, ParsedDateTime& out) {
  if (meridiem == 0) {
    if (out.hour > 23) return Error{"hour " + std::to_string(out.hour) + " out of range"};
    return {};
  }
  if (out.hour < 1 || out.hour > 12) return Error{"hour " + std::to_string(out.hour) + " out of range for AM/PM"};
  if (out.hour == 12) out.hour = 0;
  if (meridiem == 2) out.hour += 12;
  return {};
}

// h:mm, h:mm:ss, h:mm:ss.fraction, each with an optional AM/PM; or a bare hour with AM/PM.
Status ReadTime(Cursor& cursor, ParsedDateTime& out) {
  auto hour = cursor.TakeNumber(2);
  if (!hour) return Unreadable();
  out.hour = hour->value;
  if (cursor.Take(':')) {
    auto minute = cursor.TakeNumber(2);
    if (!minute || minute->digits != 2) return Error{"minutes must have two digits"};
    out.minute = minute->value;
    if (cursor.Take(':')) {
      auto second = cursor.TakeNumber(2);
      if (!second || second->digits != 2) return Error{"seconds must have two digits"};
      out.second = second->value;
      if ((cursor.Peek() == '.' || cursor.Peek() == ',') && IsDigit(cursor.Peek(1))) {
        cursor.Take(cursor.Peek());
        cursor.SkipDigits();
      }
    }
    QV_TRY(ApplyMeridiem(TakeMeridiem(cursor), out));
  } else {
    int meridiem = TakeMeridiem(cursor);
    if (meridiem == 0) return Unreadable();
    QV_TRY(ApplyMeridiem(meridiem, out));
  }
  if (out.minute > 59) return Error{"minute " + std::to_string(out.minute) + " out of range"};
  if (out.second > 59) return Error{"second " + std::to_string(out.second) + " out of range"};
  return {};
}

// The basic form of a time after a compact date: hh, hhmm or hhmmss, then an optional fraction of a
// second (dropped) after hhmmss.
Status ReadCompactTime(Cursor& cursor, ParsedDateTime& out) {
  const size_t digits = cursor.DigitRun();
  if (digits != 2 && digits != 4 && digits != 6) return Error{"a compact time must have two, four or six digits"};
  out.hour = cursor.TakeDigits(2);
  if (digits >= 4) out.minute = cursor.TakeDigits(2);
  if (digits == 6) {
    out.second = cursor.TakeDigits(2);
    if ((cursor.Peek() == '.' || cursor.Peek() == ',') && IsDigit(cursor.Peek(1))) {
      cursor.Take(cursor.Peek());
      cursor.SkipDigits();
    }
  }
  if (out.hour > 23) return Error{"hour " + std::to_string(out.hour) + " out of range"};
  if (out.minute > 59) return Error{"minute " + std::to_string(out.minute) + " out of range"};
  if (out.second > 59) return Error{"second " + std::to_string(out.second) + " out of range"};
  return {};
}

// +hh:mm, +hhmm, +hh (or "-"); the sign already seen, not consumed.
Status ReadNumericOffset(Cursor& cursor, ParsedDateTime& out) {
  int sign = cursor.Take('-') ? -1 : 1;
  if (sign == 1) cursor.Take('+');
  auto first = cursor.TakeNumber(4);
  if (!first) return Error{"unreadable zone offset"};
  int hours = 0;
  int minutes = 0;
  if (first->digits == 4) {
    hours = first->value / 100;
    minutes = first->value % 100;
  } else if (first->digits == 2) {
    hours = first->value;
    if (cursor.Take(':')) {
      auto second = cursor.TakeNumber(2);
      if (!second || second->digits != 2) return Error{"unreadable zone offset"};
      minutes = second->value;
    }
  } else {
    return Error{"unreadable zone offset"};
  }
  if (hours > 23 || minutes > 59) return Error{"zone offset out of range"};
  out.offset_minutes = sign * (hours * 60 + minutes);
  return {};
}

// Z, UTC, GMT (the last two optionally followed by an offset), or a numeric offset; nothing is UTC.
Status ReadZone(Cursor& cursor, ParsedDateTime& out) {
  size_t start = cursor.Position();
  cursor.SkipSpaces();
  char next = cursor.Peek();
  if (next == '+' || next == '-') return ReadNumericOffset(cursor, out);
  std::string_view word = cursor.PeekWord();
  if (EqualsIgnoringAsciiCase(word, "z")) {
    cursor.TakeWord();
    return {};
  }
  if (EqualsIgnoringAsciiCase(word, "utc") || EqualsIgnoringAsciiCase(word, "gmt")) {
    cursor.TakeWord();
    if (cursor.Peek() == '+' || cursor.Peek() == '-') return ReadNumericOffset(cursor, out);
    return {};
  }
  cursor.Reset(start);
  return {};
}

// What may stand between a date and its time: "T" after a year-first date, or white space (after an
// optional comma). A compact date takes its time only after "T", as ISO 8601 writes it.
bool TakeDateTimeSeparator(Cursor& cursor, DateShape shape) {
  if (shape != DateShape::kOther && (cursor.Peek() == 'T' || cursor.Peek() == 't') && IsDigit(cursor.Peek(1))) {
    cursor.Take(cursor.Peek());
    return true;
  }
  if (shape == DateShape::kCompact) return false;
  size_t start = cursor.Position();
  cursor.Take(',');
  if (cursor.SkipSpaces() && IsDigit(cursor.Peek())) return true;
  cursor.Reset(start);
  return false;
}

void SkipWeekday(Cursor& cursor) {
  size_t start = cursor.Position();
  std::string_view word = cursor.TakeWord();
  if (word.empty() || !IsWeekdayName(word)) {
    cursor.Reset(start);
    return;
  }
  cursor.Take('.');
  cursor.Take(',');
  cursor.SkipSpaces();
}

}  // namespace

ErrorOr<ParsedDateTime> ParseDateTime(std::string_view text) {
  Cursor cursor(text);
  cursor.SkipSpaces();
  if (cursor.AtEnd()) return Error{"empty value"};
  SkipWeekday(cursor);
  ParsedDateTime out;
  DateShape shape = DateShape::kOther;
  QV_TRY(ReadDate(cursor, out, shape));
  QV_TRY(CheckDate(out));
  if (TakeDateTimeSeparator(cursor, shape)) {
    QV_TRY(shape == DateShape::kCompact ? ReadCompactTime(cursor, out) : ReadTime(cursor, out));
    QV_TRY(ReadZone(cursor, out));
  }
  cursor.SkipSpaces();
  if (!cursor.AtEnd()) return Error{"unexpected text \"" + std::string(cursor.Rest()) + "\" after the date"};
  return out;
}

std::string FormatRFC3339(const ParsedDateTime& value) {
  char buffer[40];
  int written = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month,
                              value.day, value.hour, value.minute, value.second);
  std::string text(buffer, static_cast<size_t>(written));
  if (value.offset_minutes == 0) {
    text += 'Z';
  } else {
    int magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
    written = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                            magnitude / 60, magnitude % 60);
    text.append(buffer, static_cast<size_t>(written));
  }
  return text;
}

ErrorOr<std::string> DateTextToRFC3339(std::string_view text) {
  auto parsed = QV_TRY_VALUE(ParseDateTime(text));
  return FormatRFC3339(parsed);
}

ErrorOr<std::string> NormalizeTimeOfDay(std::string_view text) {
  Cursor cursor(text);
  auto hour = cursor.TakeNumber(2);
  std::optional<Number> minute;
  std::optional<Number> second;
  bool shaped = hour && cursor.Take(':') && (minute = cursor.TakeNumber(2)) && minute->digits == 2 &&
                cursor.Take(':') && (second = cursor.TakeNumber(2)) && second->digits == 2;
  if (!shaped) return Error{"not a time of day of the form h:mm:ss"};
  if (cursor.Take('.') && !cursor.SkipDigits()) return Error{"not a time of day of the form h:mm:ss"};
  if (!cursor.AtEnd()) return Error{"not a time of day of the form h:mm:ss"};
  if (hour->value > 23 || minute->value > 59 || second->value > 59) return Error{"time of day out of range"};
  char buffer[16];
  int written = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour->value, minute->value, second->value);
  return std::string(buffer, static_cast<size_t>(written));
}

}  // namespace qv
