// A small streaming XML tokenizer for the two large parts of a workbook (the sheet and the shared
// strings), several times faster than a general parser on them.
//
// It reports start tags (with their attributes), end tags and text, decoding the five predefined
// entities and character references. It refuses what a worksheet never needs and a hostile file could
// abuse: any DOCTYPE (so no entity can be declared), unknown entities, tokens larger than a cap, more
// than kMaxXmlDepth open elements, and bytes that are not UTF-8 (so every text it reports is).
// It does not check that tags nest; the handlers track the little structure they rely on.
// Input arrives in chunks of any size; a token cut by a chunk boundary is kept until the rest arrives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include <algorithm>

#include "platform/error_or.h"
#include "platform/utf8.h"

namespace qv::xlsx {

// Elements open at once in any part of a workbook; real ones stay within a dozen or two.
inline constexpr size_t kMaxXmlDepth = 256;

// Checks that text arriving in chunks is UTF-8, a character cut by a chunk boundary included. `valid` is
// set to the bytes of the chunk before the first that breaks it (all of them when none does), so that a
// reader can take in just those: what it reports before the error is then the same however the text
// was cut into chunks.
class Utf8Check {
 public:
  Status Feed(std::string_view chunk, size_t& valid);
  Status Finish() const;

 private:
  char held_[4] = {};  // the start of a character cut by the end of the last chunk
  size_t held_size_ = 0;
  uint64_t offset_ = 0;  // bytes checked before the current chunk, for the error
};

struct XmlAttribute {
  std::string_view name;   // local name, without a namespace prefix
  std::string_view value;  // decoded
  bool prefixed = false;   // the name had a namespace prefix (r:id)
};

using qv::AppendUtf8;  // platform/utf8.h

// Appends `raw` to `out` with entities decoded; false on an unknown entity or a bad character reference.
bool DecodeXmlText(std::string_view raw, std::string& out);

inline std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Spreadsheet texts carry characters that XML cannot hold (a carriage return, other control characters)
// as `_xHHHH_`, UTF-16 code units in hex; a text that itself holds such a sequence is written with its
// underscore escaped (`_x005F_x0041_` for `_x0041_`). Decodes them from `from` on, in place, left to right,
// as spreadsheets do. A surrogate that is not half of a pair cannot become UTF-8 and stays as written.
void DecodeEscapes(std::string& text, size_t from);

// Whether the bytes at p (at least N - 1 of them readable) spell `literal`, 4 to 16 bytes long: two
// overlapping word loads, cheaper here than a call to compare memory.
template <size_t N>
inline bool At(const char* p, const char (&literal)[N]) {
  constexpr size_t n = N - 1;
  static_assert(n >= 4 && n <= 16);
  using Word = std::conditional_t<(n >= 8), uint64_t, uint32_t>;
  Word a, b, c, d;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, literal, sizeof b);
  std::memcpy(&c, p + n - sizeof c, sizeof c);
  std::memcpy(&d, literal + n - sizeof d, sizeof d);
  return ((a ^ b) | (c ^ d)) == 0;
}

// The '<' that ends a text starting at p, when the text needs no decoding (no entity, no carriage
// return) and ends before `end`; null otherwise.
inline const char* PlainTextEnd(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == '<') return p;
    if (*p == '&' || *p == '\r') return nullptr;
  }
  return nullptr;
}

// Handler must provide:
//   Status OnStart(std::string_view local_name, const std::vector<XmlAttribute>& attributes, bool self_closing);
//   Status OnEnd(std::string_view local_name);
//   Status OnText(std::string_view decoded_text);
//   bool WantsText() const;   // whether the next text should be decoded and reported
template <typename Handler>
class XmlScanner {
 public:
  static constexpr size_t kMaxToken = size_t{32} << 20;

  explicit XmlScanner(Handler& handler) : handler_(handler) {}

  Status Feed(std::string_view chunk) {
    size_t valid = 0;
    const Status utf8 = utf8_.Feed(chunk, valid);
    QV_TRY(FeedChecked(chunk.substr(0, valid)));
    return utf8;
  }

  Status Finish() {
    QV_TRY(utf8_.Finish());
    size_t used = 0;
    QV_TRY(Scan(pending_, true, used));
    if (used != pending_.size()) return Error{"XML document ends inside a tag"};
    pending_.clear();
    return Ok();
  }

 private:
  Status FeedChecked(std::string_view chunk) {
    size_t direct_from = 0;
    if (!pending_.empty()) {
      // Finish the token cut at the last boundary with as little of the new chunk as it needs (most
      // tokens are short), then scan the rest of the chunk in place instead of copying all of it.
      size_t held = pending_.size();
      size_t taken = 0;
      size_t want = std::max<size_t>(4096, held);
      while (true) {
        const size_t take = std::min(want, chunk.size());
        pending_.append(chunk.substr(taken, take - taken));
        taken = take;
        size_t used = 0;
        QV_TRY(Scan(pending_, false, used));
        if (used >= held) {
          direct_from = used - held;
          pending_.clear();
          break;
        }
        // The held token is longer than what was added so far. Tokens that did end inside the held
        // bytes are reported already and must not be read twice.
        pending_.erase(0, used);
        held -= used;
        if (taken == chunk.size()) {
          if (pending_.size() > kMaxToken) return Error{"XML token too large"};
          return Ok();
        }
        want = taken * 2;
      }
    }
    const std::string_view rest = chunk.substr(direct_from);
    size_t used = 0;
    QV_TRY(Scan(rest, false, used));
    pending_.assign(rest.substr(used));
    if (pending_.size() > kMaxToken) return Error{"XML token too large"};
    return Ok();
  }

  // Consumes whole tokens from `data`; `used` is how far it got. A token not yet complete is left for
  // the next call, and no event is reported for it.
  Status Scan(std::string_view data, bool final, size_t& used) {
    const char* const begin = data.data();
    const char* const end = begin + data.size();
    const char* p = begin;
    while (p < end) {
      if (*p != '<') {
        const char* lt = FindChar(p, end, '<');
        if (!lt) {
          if (!final) break;
          lt = end;
        }
        if (handler_.WantsText()) QV_TRY(EmitText(std::string_view(p, lt - p)));
        p = lt;
        continue;
      }
      if (end - p < 2) break;
      const char second = p[1];
      if (second == '/') {
        const char* gt = FindChar(p + 2, end, '>');
        if (!gt) break;
        const char* name_end = gt;
        while (name_end > p + 2 && IsSpace(name_end[-1])) --name_end;
        if (depth_ > 0) --depth_;
        QV_TRY(handler_.OnEnd(LocalName(std::string_view(p + 2, name_end - p - 2))));
        p = gt + 1;
      } else if (second == '?') {
        const char* close = Find(p + 2, end, "?>");
        if (!close) break;
        p = close + 2;
      } else if (second == '!') {
        if (end - p < 9) break;
        if (std::memcmp(p, "<!--", 4) == 0) {
          const char* close = Find(p + 4, end, "-->");
          if (!close) break;
          p = close + 3;
        } else if (std::memcmp(p, "<![CDATA[", 9) == 0) {
          const char* close = Find(p + 9, end, "]]>");
          if (!close) break;
          if (handler_.WantsText()) QV_TRY(handler_.OnText(std::string_view(p + 9, close - p - 9)));
          p = close + 3;
        } else {
          return Error{"XML with a DOCTYPE or declaration is refused"};
        }
      } else {
        const char* after = nullptr;
        if constexpr (kHasWholeElements) {
          QV_TRY(handler_.ReadWholeElement(p, end, after));
          if (after) {
            p = after;
            continue;
          }
        }
        QV_TRY(StartTag(p + 1, end, after));
        if (!after) break;
        p = after;
      }
    }
    used = p - begin;
    return Ok();
  }

  // A handler may take whole elements of a common shape in one step (see the sheet's cells):
  //   Status ReadWholeElement(const char* lt, const char* end, const char*& after);
  // given the data from a '<', it sets `after` past the element when it read it, or leaves it null.
  static constexpr bool kHasWholeElements = requires(Handler& h, const char* a, const char*& b) {
    h.ReadWholeElement(a, a, b);
  };

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Most texts and end tags of a sheet are a few bytes long: a plain look at the first bytes beats a
  // call to memchr, which still takes the long ones.
  static const char* FindChar(const char* from, const char* end, char c) {
    const char* stop = end - from > 16 ? from + 16 : end;
    for (const char* q = from; q < stop; ++q)
      if (*q == c) return q;
    if (stop == end) return nullptr;
    return static_cast<const char*>(std::memchr(stop, c, end - stop));
  }

  static const char* Find(const char* from, const char* end, std::string_view needle) {
    std::string_view hay(from, end - from);
    size_t at = hay.find(needle);
    return at == std::string_view::npos ? nullptr : from + at;
  }

  // Text without entities or carriage returns (nearly all of it) is reported where it lies.
  Status EmitText(std::string_view raw) {
    for (char c : raw) {
      if (c == '&' || c == '\r') {
        text_.clear();
        if (!DecodeXmlText(raw, text_)) return Error{"XML text has a bad entity"};
        return handler_.OnText(text_);
      }
    }
    return handler_.OnText(raw);
  }

  // Reads a start tag from just after its '<', in one pass over its bytes. `after` is set past its '>',
  // or left null when the tag does not end within [p, end).
  Status StartTag(const char* p, const char* end, const char*& after) {
    const char* q = p;
    const char* local = p;
    while (q < end && !IsSpace(*q) && *q != '>' && *q != '/') {
      if (*q == ':') local = q + 1;
      ++q;
    }
    if (q == end) return Ok();
    if (q == p) return Error{"XML tag without a name"};
    const std::string_view name(local, q - local);
    attributes_.clear();
    values_.clear();
    decoded_.clear();
    bool self_closing = false;
    while (true) {
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Ok();
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (q + 1 == end) return Ok();
        if (q[1] != '>') return Error{"XML tag has a stray /"};
        self_closing = true;
        q += 2;
        break;
      }
      const char* attr_start = q;
      const char* attr_local = q;
      while (q < end && *q != '=' && !IsSpace(*q) && *q != '>' && *q != '/') {
        if (*q == ':') attr_local = q + 1;
        ++q;
      }
      const std::string_view attr_name(attr_local, q - attr_local);
      const bool prefixed = attr_local != attr_start;
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Ok();
      if (*q != '=') return Error{"XML attribute without a value"};
      ++q;
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Ok();
      if (*q != '"' && *q != '\'') return Error{"XML attribute value not quoted"};
      const char quote = *q++;
      const char* value_start = q;
      bool entity = false;
      while (q < end && *q != quote) {
        entity |= *q == '&';
        ++q;
      }
      if (q == end) return Ok();
      std::string_view value(value_start, q - value_start);
      ++q;
      if (entity) {
        // values_ may move while it grows: remember where each decoded value sits, point at it at the end.
        const size_t at = values_.size();
        if (!DecodeXmlText(value, values_)) return Error{"XML attribute has a bad entity"};
        decoded_.push_back({attributes_.size(), at});
        value = std::string_view();
      }
      attributes_.push_back(XmlAttribute{attr_name, value, prefixed});
    }
    for (size_t k = 0; k < decoded_.size(); ++k) {
      const size_t from = decoded_[k].second;
      const size_t to = k + 1 < decoded_.size() ? decoded_[k + 1].second : values_.size();
      attributes_[decoded_[k].first].value = std::string_view(values_).substr(from, to - from);
    }
    after = q;
    if (!self_closing && ++depth_ > kMaxXmlDepth) {
      return Error{"elements nested more than " + std::to_string(kMaxXmlDepth) + " deep"};
    }
    QV_TRY(handler_.OnStart(name, attributes_, self_closing));
    if (self_closing) return handler_.OnEnd(name);
    return Ok();
  }

  Handler& handler_;
  Utf8Check utf8_;
  size_t depth_ = 0;
  std::string pending_;
  std::string text_;
  std::string values_;
  std::vector<std::pair<size_t, size_t>> decoded_;  // attribute index, offset of its value in values_
  std::vector<XmlAttribute> attributes_;
};

}  // namespace qv::xlsx
