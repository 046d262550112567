// Any text: the parser never crashes, and whatever it accepts comes out as RFC 3339 text that it reads back
// to the same instant and offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/date_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qv::ParseDateTime(text);
  if (!parsed.ok()) {
    if (parsed.error_text().empty()) std::abort();
    return 0;
  }
  const qv::ParsedDateTime& value = *parsed;
  std::string formatted = qv::FormatRFC3339(value);
  auto again = qv::ParseDateTime(formatted);
  if (!again.ok()) std::abort();
  if (again->year != value.year || again->month != value.month || again->day != value.day ||
      again->hour != value.hour || again->minute != value.minute || again->second != value.second ||
      again->offset_minutes != value.offset_minutes) {
    std::abort();
  }
  qv::NormalizeTimeOfDay(text).ok();
  return 0;
}
