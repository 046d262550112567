// Letter case of ASCII text, for the names the program compares without regard to case: HTTP header
// names, sheet names, JSON keys, month and weekday names, format-code keywords.
//
// Only A-Z and a-z are folded; every other byte, UTF-8 sequences included, must match exactly. Unlike
// std::tolower the result never depends on the process locale (the window sets one from the environment).
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `c` lowered when it is an ASCII capital letter, otherwise `c` itself.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with its ASCII capital letters lowered.
inline std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

// Whether `a` and `b` are the same text apart from ASCII letter case.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Whether `text` begins with `prefix`, apart from ASCII letter case.
constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qv
