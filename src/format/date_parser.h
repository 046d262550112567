// The permissive date parser: reads the usual written forms of a date, or a date and a time of day, with
// no declared format, as spreadsheet cells show them.
//
// Accepted forms (words in any letter case, surrounding white space ignored):
//   - year first (ISO 8601 / RFC 3339): 2024-01-15, 2024/01/15, 2024.01.15, optionally followed by
//     "T" or white space and a time; 2024-01-15T10:30:00.5+02:00.
//   - ISO 8601's basic (compact) form, year first: 20240115, optionally followed by "T" and a time of
//     hh, hhmm or hhmmss (with an optional fraction) and a zone: 20240115T103000Z, 20240115T1030+0100.
//   - all-numeric, month first: 1/15/2024, 01.15.2024, 1-15-24 (the same separator twice).
//   - English month names, full or three-letter (also "Sept"), with an optional "." after an
//     abbreviation and an optional ordinal suffix on the day: January 2, 2006; Jan 2 2006; 2 Jan 2006;
//     02-Jan-2006; Jan-02-2006.
//   - any of these may start with a weekday name (full or three-letter), which is checked against nothing
//     but its spelling, and may be followed by a time of day: h:mm, h:mm:ss, h:mm:ss.fraction, each
//     optionally with AM/PM (also "a.m."/"p.m."), or a bare hour with AM/PM ("3 PM").
//   - a time may be followed by a zone: Z, UTC, GMT (optionally followed by an offset), +hh:mm, +hhmm, +hh
//     (or with "-"). A value without a zone is read as UTC; a numeric offset is kept as it is.
//
// Two-digit years: 00 to 68 are read as 2000 to 2068, 69 to 99 as 1969 to 1999 (the POSIX rule).
// Impossible values are refused: month 13, February 30, hour 25, minute 60, an offset beyond 23:59.
// Fractions of a second are read and dropped (the instant is kept to whole seconds).
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error_or.h"

namespace qv {

// A date and time of day as written, with the zone offset it was written in (0 for UTC).
struct ParsedDateTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31, valid for the month
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int offset_minutes = 0;  // east of UTC, -1439..1439
};

// Reads `text`; the error says why it could not be read (without repeating the text).
ErrorOr<ParsedDateTime> ParseDateTime(std::string_view text);

// RFC 3339 with whole seconds: "2024-01-15T00:00:00Z", or the offset as "+05:30" / "-08:00".
std::string FormatRFC3339(const ParsedDateTime& value);

// Both steps at once: the RFC 3339 text of `text`, or why it could not be read.
ErrorOr<std::string> DateTextToRFC3339(std::string_view text);

// A 24-hour time of day: hour of one or two digits, minutes and seconds of two, an optional fraction after
// the seconds (dropped); hour 0..23, minutes and seconds 0..59. Returns "hh:mm:ss", or an error.
ErrorOr<std::string> NormalizeTimeOfDay(std::string_view text);

}  // namespace qv
