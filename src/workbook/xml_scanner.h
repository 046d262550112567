// A small streaming XML tokenizer for the two large parts of a workbook (the sheet and the shared
// strings), several times faster than a general parser on them.
//
// It reports start tags (with their attributes), end tags and text, decoding the five predefined
// entities and character references. It refuses what a worksheet never needs and a hostile file could
// abuse: any DOCTYPE (so no entity can be declared), unknown entities, and tokens larger than a cap.
// It does not check that tags nest; the handlers track the little structure they rely on.
// Input arrives in chunks of any size; a token cut by a chunk boundary is kept until the rest arrives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_or.h"

namespace qv::xlsx {

struct XmlAttribute {
  std::string_view name;   // local name, without a namespace prefix
  std::string_view value;  // decoded
  bool prefixed = false;   // the name had a namespace prefix (r:id)
};

// Appends `raw` to `out` with entities decoded; false on an unknown entity or a bad character reference.
bool DecodeXmlText(std::string_view raw, std::string& out);

inline std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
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
    if (pending_.empty()) {
      size_t used = 0;
      Status status = Scan(chunk, false, used);
      if (!status.ok()) return status;
      pending_.assign(chunk.substr(used));
    } else {
      pending_.append(chunk);
      size_t used = 0;
      Status status = Scan(pending_, false, used);
      if (!status.ok()) return status;
      pending_.erase(0, used);
    }
    if (pending_.size() > kMaxToken) return Error{"XML token too large"};
    return Ok();
  }

  Status Finish() {
    size_t used = 0;
    Status status = Scan(pending_, true, used);
    if (!status.ok()) return status;
    if (used != pending_.size()) return Error{"XML document ends inside a tag"};
    pending_.clear();
    return Ok();
  }

 private:
  // Consumes whole tokens from `data`; `used` is how far it got.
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
        if (handler_.WantsText()) {
          text_.clear();
          if (!DecodeXmlText(std::string_view(p, lt - p), text_)) return Error{"XML text has a bad entity"};
          Status status = handler_.OnText(text_);
          if (!status.ok()) return status;
        }
        p = lt;
        continue;
      }
      if (end - p < 2) break;
      const char second = p[1];
      if (second == '/') {
        const char* gt = FindChar(p, end, '>');
        if (!gt) break;
        std::string_view name(p + 2, gt - p - 2);
        while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
        Status status = handler_.OnEnd(LocalName(name));
        if (!status.ok()) return status;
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
          if (handler_.WantsText()) {
            Status status = handler_.OnText(std::string_view(p + 9, close - p - 9));
            if (!status.ok()) return status;
          }
          p = close + 3;
        } else {
          return Error{"XML with a DOCTYPE or declaration is refused"};
        }
      } else {
        const char* gt = FindTagEnd(p + 1, end);
        if (!gt) break;
        Status status = StartTag(std::string_view(p + 1, gt - p - 1));
        if (!status.ok()) return status;
        p = gt + 1;
      }
    }
    used = p - begin;
    return Ok();
  }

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

  // The '>' that closes a start tag, skipping any inside quoted attribute values.
  static const char* FindTagEnd(const char* p, const char* end) {
    char quote = 0;
    for (; p < end; ++p) {
      const char c = *p;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return p;
      }
    }
    return nullptr;
  }

  Status StartTag(std::string_view tag) {
    bool self_closing = false;
    if (!tag.empty() && tag.back() == '/') {
      self_closing = true;
      tag.remove_suffix(1);
    }
    size_t i = 0;
    while (i < tag.size() && !IsSpace(tag[i])) ++i;
    const std::string_view name = tag.substr(0, i);
    if (name.empty()) return Error{"XML tag without a name"};
    attributes_.clear();
    values_.clear();
    while (true) {
      while (i < tag.size() && IsSpace(tag[i])) ++i;
      if (i >= tag.size()) break;
      const size_t name_start = i;
      while (i < tag.size() && tag[i] != '=' && !IsSpace(tag[i])) ++i;
      std::string_view attr_name = tag.substr(name_start, i - name_start);
      while (i < tag.size() && IsSpace(tag[i])) ++i;
      if (i >= tag.size() || tag[i] != '=') return Error{"XML attribute without a value"};
      ++i;
      while (i < tag.size() && IsSpace(tag[i])) ++i;
      if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return Error{"XML attribute value not quoted"};
      const char quote = tag[i++];
      const size_t value_start = i;
      while (i < tag.size() && tag[i] != quote) ++i;
      if (i >= tag.size()) return Error{"XML attribute value not closed"};
      std::string_view raw = tag.substr(value_start, i - value_start);
      ++i;
      std::string_view value = raw;
      if (raw.find('&') != std::string_view::npos) {
        // Decoded values live in values_; reserve so views into it stay valid while attributes are added
        // (decoding never lengthens a value, so the whole tag's size is enough).
        if (values_.empty()) values_.reserve(tag.size());
        const size_t at = values_.size();
        if (!DecodeXmlText(raw, values_)) return Error{"XML attribute has a bad entity"};
        value = std::string_view(values_).substr(at);
      }
      const bool prefixed = attr_name.find(':') != std::string_view::npos;
      attributes_.push_back(XmlAttribute{LocalName(attr_name), value, prefixed});
    }
    Status status = handler_.OnStart(LocalName(name), attributes_, self_closing);
    if (!status.ok() || !self_closing) return status;
    return handler_.OnEnd(LocalName(name));
  }

  Handler& handler_;
  std::string pending_;
  std::string text_;
  std::string values_;
  std::vector<XmlAttribute> attributes_;
};

}  // namespace qv::xlsx
