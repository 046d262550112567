// JSON text helpers shared by every request-body builder and by the texts shown for free-form values.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/json.h"

namespace qv {

// Appends `text` to `out` as a JSON string, quotes included: quotation mark and reverse solidus escaped,
// control characters as \b \f \n \r \t or \u00XX, valid UTF-8 passed through unchanged, and every byte
// that is not part of valid UTF-8 replaced by \ufffd (so the result is always valid JSON).
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

// A JSON text with <, >, & and the separators U+2028 and U+2029 written as \u003c, \u003e, \u0026,
// \u2028 and \u2029, which keeps the text safe to embed in HTML and script. These characters can stand
// only inside strings of valid JSON, so the value read back is unchanged.
std::string HtmlSafeJsonText(std::string_view json_text);

// The default text form of a number: the fewest digits that read back as the same double, in plain
// decimal when the decimal exponent is from -4 to 5 (417, 12.9, 0.0001, 123456), otherwise in exponent
// form with at least two exponent digits (1.5e+06, 1e-05, 1.234567e+06); NaN, +Inf and -Inf as such.
std::string NumberText(double value);

// The default text form of a free-form value: a text as itself, a number by NumberText (integers read as
// doubles, as the values of a decoded answer are), true or false, null as <nil>, a list as
// [a b c], an object as map[k1:v1 k2:v2] with its keys in ascending byte order.
std::string ValueText(const Json& value);
std::string ValueText(const OrderedJson& value);

}  // namespace qv
