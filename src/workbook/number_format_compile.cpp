// Compiling a number format code: its sections split, each read once into the tokens and flags that
// rendering (number_format_render.cpp) walks for every cell.
#include "workbook/number_format_compiled.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ascii.h"

namespace qv::xlsx {

namespace {

using Token = CompiledFormat::Token;
using Kind = CompiledFormat::Kind;

bool IsPlaceholder(char c) { return c == '0' || c == '#' || c == '?'; }

// The bytes of the character that starts at s[i]: an escape, a space's width (_) and a fill (*) each take
// one whole character, and a euro or rouble sign after them is two or three bytes long.
size_t CharLength(std::string_view s, size_t i) {
  // At the end of the text the length is 0, so an escape that ends the code steps just past it and
  // adds nothing.
  if (i >= s.size()) return 0;
  size_t n = 1;
  // A lead byte takes its continuation bytes with it, four bytes at most: the euro sign, E2 82 AC,
  // gives 3. A stray continuation byte counts as one character by itself.
  if (static_cast<unsigned char>(s[i]) >= 0xC0)
    while (i + n < s.size() && n < 4 && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Splits a code into sections at ';' outside quotes, escapes and brackets.
std::vector<std::string_view> SplitSections(std::string_view code) {
  // The sections are views into `code`, so they last only as long as its text. There is always at
  // least one, and empty ones are kept: "0;;@" gives "0", "" and "@".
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
      // This lands on the last byte of the escaped character and the loop's own step goes past it,
      // so the ';' in "\;" does not split.
      i += CharLength(code, i + 1);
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
  // The first thing that settles the matter ends the scan. The letter e does not count here, so
  // "0.00E+00" stays a number section.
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
      i += CharLength(s, i + 1);
    } else if (c == '[') {
      size_t close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      std::string_view inner = s.substr(i + 1, close - i - 1);
      if (!inner.empty()) {
        char f = AsciiLower(inner[0]);
        // Only a bracket of one repeated letter is elapsed time: [h] and [mm] are, [Red] is not
        // although it holds a d. The same test in CompileCommon makes the token, so the two must
        // agree.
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

// Neighbouring literals join into one token. The section compilers hand over unknown text a byte
// at a time, and this joining puts a character of several bytes together again.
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
  // Needs i < s.size(). When it returns false, i and the tokens are untouched and the caller reads
  // the character itself.
  char c = s[i];
  if (c == '"') {
    size_t close = s.find('"', i + 1);
    if (close == std::string_view::npos) close = s.size();
    AddLiteral(tokens, s.substr(i + 1, close - i - 1));
    // With no closing quote the literal runs to the end and i becomes s.size() + 1, so callers
    // must test i < s.size() before reading on.
    i = close + 1;
    return true;
  }
  if (c == '\\') {
    const size_t length = CharLength(s, i + 1);
    AddLiteral(tokens, s.substr(i + 1, length));
    i += 1 + length;
    return true;
  }
  if (c == '_') {  // space as wide as the next character
    // The character after the underscore gives only its width and is not shown: "0_)" adds one
    // space after the digit.
    AddLiteral(tokens, " ");
    i += 1 + CharLength(s, i + 1);
    return true;
  }
  if (c == '*') {  // fill character: nothing to show in a text
    i += 1 + CharLength(s, i + 1);
    return true;
  }
  if (c == '[') {
    size_t close = s.find(']', i);
    if (close == std::string_view::npos) close = s.size();
    std::string_view inner = s.substr(i + 1, close - i - 1);
    i = close + 1;
    if (!inner.empty() && inner[0] == '$') {  // [$€-407]: currency symbol and locale
      // The symbol lies between the '$' and the first '-': in [$USD-409] the '-' is at 4, so three
      // characters from 1 give USD. [$-409] gives an empty symbol, which adds no token.
      std::string_view symbol = inner.substr(1, inner.find('-') == std::string_view::npos ? std::string_view::npos
                                                                                           : inner.find('-') - 1);
      AddLiteral(tokens, symbol);
    } else if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
      // Two characters are taken for ">=", "<=" and "<>", one otherwise: [>=100] gives ">=" and
      // 100, [<5] gives "<" and 5.
      size_t op_len = (inner.size() > 1 && (inner[1] == '=' || inner[1] == '>')) ? 2 : 1;
      section.condition_op = std::string(inner.substr(0, op_len));
      double bound = 0;
      std::string number(inner.substr(op_len));
      // strtod needs a terminated string, hence the copy of the view. A condition without a
      // readable number compares with 0.
      section.condition_value = std::strtod(number.c_str(), nullptr);
      (void)bound;
      section.has_condition = true;
    } else if (!inner.empty()) {
      char f = AsciiLower(inner[0]);
      bool all_same = true;
      for (char x : inner) all_same = all_same && AsciiLower(x) == f;
      if (all_same && (f == 'h' || f == 'm' || f == 's')) {
        Kind k = f == 'h' ? Kind::kElapsedHours : f == 'm' ? Kind::kElapsedMinutes : Kind::kElapsedSeconds;
        // The count is how many letters stand in the brackets, 2 for [hh].
        tokens.push_back(Token{k, static_cast<int>(inner.size()), {}});
      }
      // Colours ([Red], [Color 10]) and other tags show nothing.
    }
    return true;
  }
  return false;
}

// Works in two passes. The first reads each run of m as a month, because what follows it is not
// known yet; the second turns some of them into minutes once all the tokens are there.
CompiledFormat::Section CompileDateSection(std::string_view s) {
  CompiledFormat::Section section;
  section.is_date = true;
  auto& tokens = section.tokens;
  size_t i = 0;
  while (i < s.size()) {
    if (CompileCommon(s, i, tokens, section)) continue;
    char c = s[i];
    char l = AsciiLower(c);
    // Takes the whole run of one letter, in either case, moves i past it and returns its length,
    // so "yyyy" becomes one token with count 4.
    auto run = [&](char letter) {
      size_t j = i;
      while (j < s.size() && AsciiLower(s[j]) == letter) ++j;
      int n = static_cast<int>(j - i);
      i = j;
      return n;
    };
    if (l == 'y' || l == 'e') {
      int n = run(l);
      // A run of e is a year of four digits however long it is.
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
      // The marker keeps its spelling from the code, and the count, 5 or 3, tells the long form
      // from the short. It is matched at its a, before its m could be read as a month.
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
      // At most three digits are kept, but i still passes every zero: "ss.0000" gives a count of 3
      // and leaves no stray zero behind as a literal.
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
  // `previous` is the last token that is neither a literal nor a fraction of a second. In "yyyy-mm
  // hh:mm" the first mm follows a year and precedes an hour, so it stays a month; the second
  // follows an hour and becomes minutes. In "mm:ss" the second after it decides. Three or more m
  // are left as a month.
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

// Tokens keep the order of the code, while the counts and flags describe the section as a whole.
// Commas that group or scale leave no token, only a flag or a count.
CompiledFormat::Section CompileNumberSection(std::string_view s) {
  CompiledFormat::Section section;
  auto& tokens = section.tokens;
  // The part only moves forward, and it decides whether a placeholder is an integer, decimal or
  // exponent digit. A second '.' therefore falls through to the literals.
  enum Part { kInteger, kFraction, kExponent } part = kInteger;
  size_t i = 0;
  while (i < s.size()) {
    if (CompileCommon(s, i, tokens, section)) continue;
    char c = s[i];
    if (IsPlaceholder(c)) {
      Kind k = part == kInteger ? Kind::kIntDigit : part == kFraction ? Kind::kFracDigit : Kind::kExpDigit;
      // For digit tokens `count` holds the placeholder character itself, '0', '#' or '?', not a
      // number of digits; FindPlainShape relies on this.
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
      // What follows the run decides its meaning: in "#,##0" a placeholder follows, so digits are
      // grouped; in "0,," none does, so scale_thousands grows by 2. "#,##0," does both.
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
      // Each sign is counted and also stays in the text where it was written.
      ++section.percent;
      AddLiteral(tokens, "%");
      ++i;
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
               part != kExponent) {
      section.scientific = true;
      // The count is 1 when the code has E+ and 0 when it has E-. An E without a sign after it is
      // an ordinary literal.
      tokens.push_back(Token{Kind::kExpMark, s[i + 1] == '+' ? 1 : 0, {}});
      part = kExponent;
      i += 2;
    } else if (c == '/' && section.int_digits > 0 && i + 1 < s.size() &&
               (IsPlaceholder(s[i + 1]) || (s[i + 1] >= '1' && s[i + 1] <= '9'))) {
      section.fraction = true;
      size_t j = i + 1;
      std::string denominator;
      while (j < s.size() && (IsPlaceholder(s[j]) || (s[j] >= '0' && s[j] <= '9'))) denominator.push_back(s[j++]);
      // The denominator is kept as written, "?" or "16", and its placeholders are not counted. The
      // numerator's are: "# ?/?" has int_digits 2.
      tokens.push_back(Token{Kind::kFractionBar, 0, denominator});
      i = j;
    } else if (StartsWithIgnoringAsciiCase(s.substr(i), "general")) {
      tokens.push_back(Token{Kind::kGeneral, 0, {}});
      i += 7;
    } else if (c == '@') {
      // An @ reaches this point when its section is not the text one, as in "@;0", where the last
      // section holds no @. It then shows the number as General.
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
  // Digits, date letters and points have no special meaning here and become literals.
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
  // Compiling the section applies the same quoting rules as the real compilation, so a quoted "@"
  // does not count.
  const CompiledFormat::Section section = CompileTextSection(s);
  return std::any_of(section.tokens.begin(), section.tokens.end(), [](const Token& t) { return t.kind == Kind::kText; });
}

// Marks a number section of the plain shape (see Section::plain) and gathers what its short path needs.
void FindPlainShape(CompiledFormat::Section& section) {
  // Runs on a finished section. A return before the end leaves `plain` unset while `before`,
  // `after` and `int_zeros` may be partly filled, so they mean something only when `plain` is set.
  // For "$"#,##0.00_) they end as "$", a space and 1.
  if (section.scientific || section.fraction || section.int_digits == 0) return;
  enum { kBefore, kInteger, kPoint, kFraction, kAfter } at = kBefore;
  bool zeros_started = false;
  for (const Token& t : section.tokens) {
    switch (t.kind) {
      case Kind::kLiteral:
        // Any literal after the first digit ends the number, so "00-00" is refused at the digit
        // that follows the dash.
        if (at == kBefore) section.before += t.text;
        else at = kAfter, section.after += t.text;
        break;
      case Kind::kIntDigit:
        if (at != kBefore && at != kInteger) return;
        at = kInteger;
        // The integer part must be # signs and then zeros: "#,##0" passes with int_zeros 1, while
        // "0#" and "?0" do not.
        if (t.count == '?' || (t.count == '#' && zeros_started)) return;
        if (t.count == '0') zeros_started = true, ++section.int_zeros;
        break;
      case Kind::kPoint:
        if (at != kInteger) return;
        at = kPoint;
        break;
      case Kind::kFracDigit:
        // Only zeros are allowed after the point, so the number of decimals shown is fixed; "0.0#"
        // is refused.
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

// The result copies all the text it needs, so `code` may go away afterwards. With `shortcuts`
// false no section is marked plain.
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
  // "0;-0;@" gives two number sections and a text section; "@" alone gives no number section at
  // all.
  format.number_sections_ = sections.size() - (has_text ? 1 : 0);
  for (size_t k = 0; k < sections.size(); ++k) {
    const std::string_view text = sections[k];
    // The text section, when there is one, comes last, at index number_sections_. Without one, k
    // never reaches that index.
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

size_t CompiledFormat::MemoryUse() const {
  // Strings of up to 15 bytes are taken to lie inside the string object, which sizeof already
  // counts; longer ones add their capacity and the terminator.
  const auto text_bytes = [](const std::string& text) { return text.size() > 15 ? text.capacity() + 1 : 0; };
  // Capacity rather than size, since a vector's spare slots take memory too.
  size_t bytes = sizeof *this + sections_.capacity() * sizeof(Section);
  for (const Section& section : sections_) {
    bytes += section.tokens.capacity() * sizeof(Token) + text_bytes(section.condition_op) +
             text_bytes(section.before) + text_bytes(section.after);
    for (const Token& token : section.tokens) bytes += text_bytes(token.text);
  }
  return bytes;
}

}  // namespace qv::xlsx
