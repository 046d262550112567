/*
 * Checks chunks of bytes for UTF-8 and turns raw XML text into the characters it stands for.
 * Utf8Check carries an unfinished character from one Feed() to the next, and Finish() has to
 * follow the last chunk to catch one that was never completed. DecodeXmlText() resolves references
 * and line ends, while DecodeEscapes() rewrites the spreadsheet's own escapes. The decoders keep
 * no state between calls.
 */
#include "workbook/xml_scanner.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"
#include "records/json_writer.h"

namespace qv::xlsx {

namespace {

Error NotUtf8(uint64_t at) { return Error{"not UTF-8 at byte " + std::to_string(at)}; }

}  // namespace

Status Utf8Check::Feed(std::string_view chunk, size_t& valid) {
  valid = chunk.size();
  size_t from = 0;
  if (held_size_ > 0) {
    // The character cut at the last boundary, finished with as many bytes as it still needs.
    while (held_size_ < sizeof held_ && from < chunk.size()) {
      held_[held_size_++] = chunk[from++];
      bool complete = false;
      const size_t prefix = Utf8Prefix(std::string_view(held_, held_size_), complete);
      if (complete) break;
      // The bytes held before were a good start, so the newest byte breaks the character. With E2
      // held and 41 arriving first, valid is 0 and the error names offset_, the same byte as if
      // both had come in one chunk.
      if (prefix < held_size_) {
        valid = from - 1;
        return NotUtf8(offset_ + valid);
      }
    }
    // The loop also ends when the chunk runs out, so completeness is asked again.
    bool complete = false;
    Utf8Prefix(std::string_view(held_, held_size_), complete);
    if (!complete) {
      offset_ += chunk.size();
      return Ok();  // the chunk ended again inside the character
    }
    held_size_ = 0;
  }
  const char* p = chunk.data() + from;
  const char* const end = chunk.data() + chunk.size();
  while (p < end) {
    // Nearly all of a sheet is ASCII: eight bytes at a time until one has its high bit set.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080u) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) break;
    bool complete = false;
    const size_t prefix = Utf8Prefix(std::string_view(p, end - p), complete);
    if (complete) {
      p += prefix;
      continue;
    }
    // A good prefix that reaches the end is merely cut: a final E2 82 is held for the next Feed().
    // In E2 41 the byte after the prefix is wrong, so valid stops after the E2.
    if (prefix == 0 || p + prefix != end) {
      valid = static_cast<size_t>(p - chunk.data()) + prefix;
      return NotUtf8(offset_ + valid);
    }
    std::memcpy(held_, p, prefix);
    held_size_ = prefix;
    break;
  }
  offset_ += chunk.size();
  return Ok();
}

Status Utf8Check::Finish() const {
  // offset_ now counts all bytes fed, so the error points at the end of the text.
  if (held_size_ > 0) return NotUtf8(offset_);
  return Ok();
}

namespace {

// Takes what follows the "#": "x41" and "65" both append "A". Nothing is appended on failure.
bool DecodeCharacterReference(std::string_view body, std::string& out) {
  uint32_t cp = 0;
  const bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
  if (hex) body.remove_prefix(1);
  if (body.empty() || body.size() > 8) return false;
  for (char c : body) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    cp = cp * (hex ? 16 : 10) + digit;
    // Tested after each digit, so the next multiplication cannot overflow 32 bits.
    if (cp > 0x10FFFF) return false;
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  AppendUtf8(cp, out);
  return true;
}

}  // namespace

// On false, `out` keeps whatever was decoded before the bad reference.
bool DecodeXmlText(std::string_view raw, std::string& out) {
  size_t i = 0;
  while (i < raw.size()) {
    // One pass for either stop character: most texts are short and hold neither.
    size_t stop = i;
    while (stop < raw.size() && raw[stop] != '&' && raw[stop] != '\r') ++stop;
    if (stop == raw.size()) {
      out.append(raw.substr(i));
      return true;
    }
    out.append(raw.substr(i, stop - i));
    if (raw[stop] == '\r') {  // line ends are normalised to a single line feed, as XML requires
      out.push_back('\n');
      i = stop + 1;
      if (i < raw.size() && raw[i] == '\n') ++i;
      continue;
    }
    const size_t amp = stop;
    const size_t semi = raw.find(';', amp);
    // The longest valid reference, "#x" with eight digits, has its semicolon 11 places after the
    // ampersand, so this refuses only what would fail anyway.
    if (semi == std::string_view::npos || semi - amp > 12) return false;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "amp") out.push_back('&');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (!name.empty() && name[0] == '#') {
      if (!DecodeCharacterReference(name.substr(1), out)) return false;
    } else {
      return false;
    }
    i = semi + 1;
  }
  return true;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of an escape `_xHHHH_` at text[at], or -1 when there is none there.
int32_t EscapeAt(std::string_view text, size_t at) {
  // `at` must not lie past the end, or the unsigned subtraction wraps. DecodeEscapes() asks at + 7
  // only after a full match, which guarantees those seven bytes.
  if (text.size() - at < 7 || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
  int32_t unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    const int digit = HexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

void DecodeEscapes(std::string& text, size_t from) {
  size_t at = text.find("_x", from);
  if (at == std::string::npos) return;
  std::string out(text, 0, at);
  while (at < text.size()) {
    int32_t unit = EscapeAt(text, at);
    size_t length = 7;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = EscapeAt(text, at + 7);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both escapes, 14
        // bytes, are consumed.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        length = 14;
      } else {
        unit = -1;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = -1;
    }
    if (unit < 0) {
      // Searching from at + 1 guarantees progress, and stopping at the next underscore lets it
      // open an escape of its own.
      const size_t next = std::min(text.find('_', at + 1), text.size());
      out.append(text, at, next - at);
      at = next;
      continue;
    }
    AppendUtf8(static_cast<uint32_t>(unit), out);
    // Skips the closing underscore too: in "_x005F_x0041_" the first seven bytes give "_", the
    // remaining "x0041_" matches no escape, and the result is "_x0041_".
    at += length;
  }
  text = std::move(out);
}

}  // namespace qv::xlsx
