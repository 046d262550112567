#include "records/json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/utf8.h"
#include "records/json_writer.h"

namespace qv {
namespace {

// Bytes a string can hold as they are: printable ASCII apart from the quote and the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A double from a number's text as strtod gives it: overflow is infinity, underflow rounds toward zero.
double ParseDouble(std::string_view token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error == std::errc() && end == token.data() + token.size()) return value;
  const std::string copy(token);  // from_chars refuses what is out of range; strtod gives its limit
  return std::strtod(copy.c_str(), nullptr);
}

bool IsIntegerToken(std::string_view token) {
  return token.find_first_of(".eE") == std::string_view::npos;
}

// How long a text may be and still live inside its std::string, taking nothing more.
size_t InlineTextCapacity() {
  static const size_t capacity = std::string().capacity();
  return capacity;
}

// What a copy of a text of `length` bytes takes beyond its std::string.
size_t CopiedTextBytes(size_t length) { return length > InlineTextCapacity() ? AllocatedBytes(length + 1) : 0; }

// A free-form object's member: its node in the object's tree (four words of links and colour, then the key
// and the value).
constexpr size_t kMemberNodeBytes = AllocatedBytes(4 * sizeof(void*) + sizeof(Json::object_t::value_type));

// Where the string whose text goes on at `p` (past its opening quote) ends: at its closing quote, or
// nullptr when it has none.
const char* ClosingQuote(const char* p, const char* end) {
  while (p < end) {
    const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
    if (quote == nullptr) return nullptr;
    size_t backslashes = 0;
    for (const char* q = quote; q > p && q[-1] == '\\'; --q) ++backslashes;
    if (backslashes % 2 == 0) return quote;
    p = quote + 1;
  }
  return nullptr;
}

}  // namespace

size_t TextHeapBytes(const std::string& text) {
  return text.capacity() > InlineTextCapacity() ? AllocatedBytes(text.capacity() + 1) : 0;
}

Json JsonNumberValue(std::string_view token) {
  if (IsIntegerToken(token)) {
    if (token.front() == '-') {
      int64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size()) return Json(value);
    } else {
      uint64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size()) return Json(value);
    }
  }
  return Json(ParseDouble(token));
}

double JsonNumberAsDouble(std::string_view token) {
  if (IsIntegerToken(token)) {
    if (token.front() == '-') {
      int64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size()) return static_cast<double>(value);
    } else {
      uint64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size()) return static_cast<double>(value);
    }
  }
  return ParseDouble(token);
}

JsonReader::JsonReader(std::string_view text)
    : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) at_ += 3;
}

bool JsonReader::Fail() {
  failed_ = true;
  return false;
}

bool JsonReader::Charge(size_t bytes) {
  if (failed_) return false;
  charged_ += bytes;
  if (charged_ > peak_charged_) peak_charged_ = charged_;
  if (charged_ > budget_) {
    over_budget_ = true;
    return Fail();
  }
  return true;
}

void JsonReader::SkipWhitespace() {
  while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

bool JsonReader::Expect(char c) {
  SkipWhitespace();
  if (at_ == end_ || *at_ != c) return Fail();
  ++at_;
  return true;
}

JsonReader::Kind JsonReader::Peek() {
  if (failed_) return Kind::kNone;
  SkipWhitespace();
  if (at_ == end_) {
    Fail();
    return Kind::kNone;
  }
  switch (*at_) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBoolean;
    case '"': return Kind::kString;
    case '[': return Kind::kList;
    case '{': return Kind::kObject;
    default:
      if (*at_ == '-' || IsDigit(*at_)) return Kind::kNumber;
      Fail();
      return Kind::kNone;
  }
}

bool JsonReader::Literal(std::string_view word) {
  if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
    return Fail();
  }
  at_ += word.size();
  return true;
}

bool JsonReader::ReadNull() {
  if (Peek() != Kind::kNull) return Fail();
  return Literal("null");
}

bool JsonReader::ReadBoolean(bool& out) {
  if (Peek() != Kind::kBoolean) return Fail();
  out = *at_ == 't';
  return Literal(out ? "true" : "false");
}

bool JsonReader::Number(std::string_view& token) {
  const char* start = at_;
  const char* p = at_;
  if (p < end_ && *p == '-') ++p;
  if (p == end_) return Fail();
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p < end_ && IsDigit(*p)) ++p;
  } else {
    return Fail();
  }
  bool integer = true;
  if (p < end_ && *p == '.') {
    integer = false;
    ++p;
    if (p == end_ || !IsDigit(*p)) return Fail();
    while (p < end_ && IsDigit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !IsDigit(*p)) return Fail();
    while (p < end_ && IsDigit(*p)) ++p;
  }
  token = std::string_view(start, static_cast<size_t>(p - start));
  at_ = p;
  // The library parser refuses a number that overflows a double; an integer of up to 19 digits cannot.
  const size_t digits = token.size() - (token.front() == '-' ? 1 : 0);
  if ((!integer || digits > 19) && !std::isfinite(JsonNumberAsDouble(token))) return Fail();
  return true;
}

bool JsonReader::ReadNumber(std::string_view& token) {
  if (Peek() != Kind::kNumber) return Fail();
  return Number(token);
}

// A kept text is charged before its bytes are copied: for its exact length when it is plain, else for what
// is left of its JSON form (no unescaped text is longer), taken at once. Once read, the charge is made
// what the text holds.
bool JsonReader::String(std::string* out, bool kept) {
  ++at_;  // the opening quote
  if (out != nullptr) out->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at_);
  const unsigned char* end = reinterpret_cast<const unsigned char*>(end_);
  size_t charged_for_text = 0;
  bool first_run = true;
  for (;;) {
    const unsigned char* run = p;
    while (p < end && kPlainBytes[*p]) ++p;
    if (kept && first_run) {
      first_run = false;
      size_t length = static_cast<size_t>(p - run);
      if (p < end && *p != '"') {
        const char* close = ClosingQuote(reinterpret_cast<const char*>(p), end_);
        if (close == nullptr) return Fail();
        length = static_cast<size_t>(close - reinterpret_cast<const char*>(run));
      }
      charged_for_text = CopiedTextBytes(length);
      if (!Charge(charged_for_text)) return false;
      out->reserve(length);
    }
    if (out != nullptr && p > run) out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) return Fail();
    const unsigned char c = *p;
    if (c == '"') {
      at_ = reinterpret_cast<const char*>(p + 1);
      if (kept) {
        const size_t held = TextHeapBytes(*out);
        if (held > charged_for_text) return Charge(held - charged_for_text);
        Refund(charged_for_text - held);
      }
      return true;
    }
    if (c < 0x20) return Fail();
    if (c >= 0x80) {
      bool complete = false;
      const size_t length =
          Utf8Prefix(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), complete);
      if (!complete) return Fail();
      if (out != nullptr) out->append(reinterpret_cast<const char*>(p), length);
      p += length;
      continue;
    }
    // A backslash.
    if (end - p < 2) return Fail();
    const char escape = static_cast<char>(p[1]);
    p += 2;
    char plain = 0;
    switch (escape) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return Fail();
    }
    if (escape != 'u') {
      if (out != nullptr) out->push_back(plain);
      continue;
    }
    auto read_hex = [&](uint32_t& unit) {
      if (end - p < 4) return false;
      unit = 0;
      for (int i = 0; i < 4; ++i) {
        const int digit = HexValue(static_cast<char>(p[i]));
        if (digit < 0) return false;
        unit = unit * 16 + static_cast<uint32_t>(digit);
      }
      p += 4;
      return true;
    };
    uint32_t unit = 0;
    if (!read_hex(unit)) return Fail();
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = 0;
      if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return Fail();
      p += 2;
      if (!read_hex(low) || low < 0xDC00 || low > 0xDFFF) return Fail();
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) AppendUtf8(unit, *out);
  }
}

bool JsonReader::ReadString(std::string& out) {
  if (Peek() != Kind::kString) return Fail();
  return String(&out);
}

bool JsonReader::ReadKeptString(std::string& out) {
  if (Peek() != Kind::kString) return Fail();
  return String(&out, /*kept=*/true);
}

bool JsonReader::Enter(char open, bool is_object) {
  if (!Expect(open)) return false;
  if (++depth_ > kMaxReaderNesting) return Fail();
  is_object_[depth_] = is_object;
  started_[depth_] = false;
  return true;
}

bool JsonReader::Next(char close, bool is_object) {
  if (failed_) return false;
  if (depth_ == 0 || is_object_[depth_] != is_object) return Fail();
  SkipWhitespace();
  if (at_ == end_) return Fail();
  if (!started_[depth_]) {
    started_[depth_] = true;
    if (*at_ != close) return true;
  } else if (*at_ == ',') {
    ++at_;
    return true;
  } else if (*at_ != close) {
    return Fail();
  }
  ++at_;
  --depth_;
  return false;
}

bool JsonReader::EnterList() { return Enter('[', false); }
bool JsonReader::NextElement() { return Next(']', false); }
bool JsonReader::EnterObject() { return Enter('{', true); }

bool JsonReader::NextKey(std::string* key) {
  if (!Next('}', true)) return false;
  if (Peek() != Kind::kString || !String(key)) return Fail();
  return Expect(':');
}

bool JsonReader::NextMember(std::string& key) { return NextKey(&key); }

bool JsonReader::ReadScalarOrEnter() {
  std::string_view token;
  switch (Peek()) {
    case Kind::kNull: return Literal("null");
    case Kind::kBoolean: return Literal(*at_ == 't' ? "true" : "false");
    case Kind::kNumber: return Number(token);
    case Kind::kString: return String(nullptr);
    case Kind::kList: return EnterList();
    case Kind::kObject: return EnterObject();
    case Kind::kNone: return false;
  }
  return false;
}

bool JsonReader::Skip() {
  const size_t base = depth_;
  if (!ReadScalarOrEnter()) return false;
  while (depth_ > base) {
    const bool more = is_object_[depth_] ? NextKey(nullptr) : NextElement();
    if (failed_) return false;
    if (more && !ReadScalarOrEnter()) return false;
  }
  return true;
}

// Each value is charged what it takes beyond its own slot (which its list or object charges): a text, a
// list or an object is a block of its own, a list's elements one more, each member of an object a node.
bool JsonReader::Tree(Json& out) {
  switch (Peek()) {
    case Kind::kNull:
      out = nullptr;
      return Literal("null");
    case Kind::kBoolean: {
      bool value = false;
      if (!ReadBoolean(value)) return false;
      out = value;
      return true;
    }
    case Kind::kNumber: {
      std::string_view token;
      if (!Number(token)) return false;
      out = JsonNumberValue(token);
      return true;
    }
    case Kind::kString: {
      if (!Charge(AllocatedBytes(sizeof(Json::string_t)))) return false;
      out = std::string();
      return String(&out.get_ref<std::string&>(), /*kept=*/true);
    }
    case Kind::kList: {
      if (!Charge(AllocatedBytes(sizeof(Json::array_t)))) return false;
      out = Json::array();
      if (!EnterList()) return false;
      auto& elements = out.get_ref<Json::array_t&>();
      while (NextElement()) {
        if (!RoomForOneMore(*this, elements)) return false;
        elements.emplace_back();
        if (!Tree(elements.back())) return false;
      }
      return !failed_;
    }
    case Kind::kObject: {
      if (!Charge(AllocatedBytes(sizeof(Json::object_t)))) return false;
      out = Json::object();
      if (!EnterObject()) return false;
      auto& members = out.get_ref<Json::object_t&>();
      std::string key;
      while (NextMember(key)) {
        // The last of equal keys is kept, as the library parser does: it takes the first one's node.
        auto at = members.lower_bound(key);
        if (at == members.end() || at->first != key) {
          if (!Charge(kMemberNodeBytes + CopiedTextBytes(key.size()))) return false;
          at = members.emplace_hint(at, key, nullptr);
        }
        if (!Tree(at->second)) return false;
      }
      return !failed_;
    }
    case Kind::kNone: return false;
  }
  return false;
}

bool JsonReader::ReadTree(Json& out) { return Tree(out); }

bool JsonReader::AtEnd() {
  if (failed_) return false;
  SkipWhitespace();
  // The library parser takes a NUL byte for the end of the text, and ignores what follows it.
  return at_ == end_ || *at_ == '\0' || Fail();
}

}  // namespace qv
