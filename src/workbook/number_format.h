// The text a spreadsheet shows for a number cell, given the cell's number format.
//
// Covers General (15 significant digits, shortest text), the built-in format ids, and custom format codes:
// sections (positive;negative;zero;text, and [>=100]-style conditions), digit placeholders 0 # ?, decimals,
// thousands separators and scaling commas, percent, scientific, simple fractions, quoted and escaped
// literals, colours and locale tags (dropped), and dates and times (y m d h s, AM/PM, A/P, elapsed [h] [m]
// [s], fractional seconds) in both the 1900 (with its phantom 29 February 1900) and the 1904 date systems.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::xlsx {

enum class DateSystem { k1900, k1904 };

// The format code of a built-in number format id (0 to 49), or "" for an id that has none (shown General).
std::string_view BuiltInFormatCode(int64_t id);

// The displayed text of `value` under `format_code` ("General" or "" for General).
std::string FormatNumber(double value, std::string_view format_code, DateSystem system);

// General: rounded to 15 significant digits, shortest text; exponent form from 1e15 up, below 1e-9, and
// where the plain form would need more than 15 places after the point.
// `stored`, when given, is the text the value was read from (see CompiledFormat::Format); the result is
// the same either way.
std::string FormatGeneral(double value, std::string_view stored = {});

// The value of a number's stored text (decimal or exponent notation, as a sheet holds it); false when the
// text is not a number. Gives the very double a general decimal parser gives, more quickly for plain
// decimals of up to 15 digits.
bool ParseStoredNumber(std::string_view text, double& value);

// True when `text`, the stored text of a number, is exactly what General shows for it: plain decimal
// notation without needless zeros or signs, at most 15 significant digits, within General's range for
// plain notation. Lets a reader skip converting to binary and back for most numbers of a sheet.
bool GeneralShowsAsWritten(std::string_view text);

// The serial of an ISO 8601 date or date and time as a cell of type "d" holds it (2024-03-05,
// 2024-03-05T13:45:30.25, with Z or an offset, which is turned into UTC; or a time of day alone, 13:45:30),
// in `system`. False for other texts and for dates before the system's first day or after 9999-12-31.
bool SerialFromIsoText(std::string_view text, DateSystem system, double& serial);

// True when the code's first section shows a date or a time (the serial is then a point in time).
bool IsDateTimeFormat(std::string_view format_code);

}  // namespace qv::xlsx
