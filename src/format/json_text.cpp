/*
 * Turns text and parsed JSON values into output text of two kinds. One is valid JSON: strings are
 * quoted and escaped, and finished JSON can be passed through a second step that hides characters
 * special to HTML. The other is a plain display form, built by a recursive walk that appends to
 * one string, leaves strings unquoted and so cannot be parsed back. No state is kept between
 * calls.
 */
#include "format/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "records/json_writer.h"

namespace qv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly four hex digits, high nibble first, so a code above 0xFFFF would lose its upper
// bits; the callers here pass at most 0xFFFD.
void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// One template serves both JSON types. For example, {"b":1,"a":[true,null]} becomes map[a:[true
// <nil>] b:1].
template <typename J>
void AppendValueText(std::string& out, const J& value) {
  switch (value.type()) {
    case J::value_t::string:
      out += value.template get_ref<const std::string&>();
      return;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      // Integers go through double too, so 5 and 5.0 both print as 5, and integers beyond 2^53 may
      // be rounded.
      out += NumberText(value.template get<double>());
      return;
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const J& element : value) {
        if (!first) out += ' ';
        first = false;
        AppendValueText(out, element);
      }
      out += ']';
      return;
    }
    case J::value_t::object: {
      std::vector<std::pair<const std::string*, const J*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // Sorting by key makes the text independent of the order in which the object iterates.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += "map[";
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ' ';
        first = false;
        out += *key;
        out += ':';
        AppendValueText(out, *member);
      }
      out += ']';
      return;
    }
    default:
      out += "<nil>";
      return;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // would pass the ASCII test below.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    bool complete = false;
    size_t length = Utf8Prefix(text.substr(i), complete);
    if (!complete) {
      AppendUnicodeEscape(out, 0xFFFD);
      // Only one byte is dropped, so the scan resumes at the very next byte and valid text after a
      // bad one is kept.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string HtmlSafeJsonText(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (c == '<' || c == '>' || c == '&') {
      AppendUnicodeEscape(out, static_cast<unsigned char>(c));
    } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      AppendUnicodeEscape(out, json_text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string NumberText(double value) {
  // NaN and infinities must leave here, since their text has no exponent for the search below to
  // find.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // The shortest round-trip digits, in exponent form, tell the decimal exponent.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  size_t e = scientific.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is skipped.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  // 123456 has exponent 5 and stays fixed, while 1234567 gives 1.234567e+06; 0.0001 stays fixed,
  // while 0.00001 gives 1e-05.
  if (exponent < -4 || exponent >= 6) return std::string(scientific);
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

std::string ValueText(const Json& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

std::string ValueText(const OrderedJson& value) {
  std::string out;
  AppendValueText(out, value);
  return out;
}

}  // namespace qv
