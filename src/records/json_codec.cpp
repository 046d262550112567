/*
 * Decodes JSON into C++ values along two paths that have to agree: DecodeValue works on a parsed
 * tree, ReadValue pulls from a JsonReader and hands unusual numbers to DecodeValue so that results
 * and error texts match. A failure starts as a bare reason, and each enclosing member or list
 * prepends its own step to the path while the status travels outwards. Free-form values are
 * converted between the two tree types by one recursive sorter. Text parsing measures nesting
 * before the library parser runs, because the walks here recurse once per level. InvalidJsonError
 * parses a refused text again, only to word the error.
 */
#include "records/json_codec.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "platform/ascii.h"

namespace qv {

// Consumes the status and returns it with one more outer step, so the path grows from the
// innermost member outwards.
JsonDecodeStatus JsonDecodeStatus::At(std::string_view key) && {
  // Success passes through untouched, which lets callers such as ReadField apply At without
  // testing the status first.
  if (ok()) return std::move(*this);
  // An index attaches without a dot: "[2].required" seen from "inputs" becomes
  // "inputs[2].required", while "name" seen from "run" becomes "run.name".
  if (path_.empty() || path_.front() == '[') {
    path_.insert(0, key);
  } else {
    path_.insert(0, std::string(key) + ".");
  }
  return std::move(*this);
}

JsonDecodeStatus JsonDecodeStatus::AtIndex(size_t index) && {
  if (ok()) return std::move(*this);
  std::string segment = "[" + std::to_string(index) + "]";
  // The dot is needed only before a key: index 2 turns "required" into "[2].required", "[1]" into
  // "[2][1]", and an empty path into "[2]".
  if (!path_.empty() && path_.front() != '[') segment += ".";
  path_.insert(0, segment);
  return std::move(*this);
}

std::string JsonDecodeStatus::Text() const {
  if (ok()) return "";
  if (path_.empty()) return "cannot decode value: " + *what_;
  return "cannot decode \"" + path_ + "\": " + *what_;
}

namespace {

// Folds the library's storage types into the words used in mismatch texts. The reader's
// JsonKindName has to use the same words, or the two decoding paths would report the same value
// differently.
template <JsonValue J>
std::string_view KindName(const J& value) {
  switch (value.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      return "null";
    case J::value_t::boolean:
      return "boolean";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      return "number";
    case J::value_t::string:
      return "string";
    case J::value_t::array:
      return "array";
    case J::value_t::object:
      return "object";
    case J::value_t::binary:
      return "binary";
  }
  return "unknown";
}

template <JsonValue J>
void ToDoubles(J& value) {
  if (value.is_number_integer()) {  // true for signed and unsigned
    // Beyond 2^53 a double cannot hold every integer, so 9007199254740993 becomes
    // 9007199254740992.
    value = value.template get<double>();
  } else if (value.is_structured()) {
    for (auto& element : value) ToDoubles(element);
  }
}

// Rebuilds a value in the target tree type. Scalars are copied by their stored type, so signed,
// unsigned and floating numbers keep their distinction.
template <JsonValue Out, JsonValue In>
Out Sorted(const In& value) {
  if (value.is_object()) {
    // Sorting pointers avoids copying keys and whole subtrees; they stay valid because the source
    // is not modified during the walk.
    std::vector<std::pair<const std::string*, const In*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // The comparison is by bytes, so "B" comes before "a". OrderedJson keeps insertion order,
    // which makes inserting in sorted order enough to sort the output.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return *a.first < *b.first; });
    Out out = Out::object();
    for (const auto& [key, member] : members) out[*key] = Sorted<Out>(*member);
    return out;
  }
  if (value.is_array()) {
    Out out = Out::array();
    for (const In& element : value) out.push_back(Sorted<Out>(element));
    return out;
  }
  switch (value.type()) {
    case In::value_t::boolean:
      return Out(value.template get<bool>());
    case In::value_t::number_integer:
      return Out(value.template get<int64_t>());
    case In::value_t::number_unsigned:
      return Out(value.template get<uint64_t>());
    case In::value_t::number_float:
      return Out(value.template get<double>());
    case In::value_t::string:
      return Out(value.template get_ref<const std::string&>());
    // Null ends up here, and so do binary and discarded values, which become null.
    default:
      return Out();
  }
}

template <JsonValue J>
const J* Find(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The exact key is tried first, so looking up "name" in {"Name":1,"name":2} gives 2 although
  // "Name" stands earlier. The returned pointer refers into the object and lasts no longer than
  // it.
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &exact.value();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoringAsciiCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

JsonDecodeStatus WrongKind(std::string_view expected, std::string_view got) {
  return JsonDecodeStatus::Mismatch("expected " + std::string(expected) + ", got " + std::string(got));
}

}  // namespace

std::string_view JsonKindName(const Json& value) { return KindName(value); }
std::string_view JsonKindName(const OrderedJson& value) { return KindName(value); }

void NumbersToDoubles(Json& value) { ToDoubles(value); }
void NumbersToDoubles(OrderedJson& value) { ToDoubles(value); }

OrderedJson SortedJson(const Json& value) { return Sorted<OrderedJson>(value); }
OrderedJson SortedJson(const OrderedJson& value) { return Sorted<OrderedJson>(value); }

const Json* FindMember(const Json& object, std::string_view key) { return Find(object, key); }
const OrderedJson* FindMember(const OrderedJson& object, std::string_view key) { return Find(object, key); }

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, int64_t& out) {
  // Cleared before any test, so a null or a refused value leaves 0 rather than the caller's old
  // number.
  out = 0;
  if (in.is_null()) return {};
  // Unsigned has to be tested before is_number_integer, which is true for it as well: read
  // directly as int64_t, 18446744073709551615 would turn into -1.
  if (in.is_number_unsigned()) {
    uint64_t value = in.template get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return JsonDecodeStatus::Mismatch("expected integer, got out-of-range number " + in.dump());
    }
    out = static_cast<int64_t>(value);
    return {};
  }
  if (in.is_number_integer()) {
    out = in.template get<int64_t>();
    return {};
  }
  if (in.is_number_float()) {
    double value = in.template get<double>();
    // Infinity equals its own truncation, so the fraction test alone would let it through.
    if (!std::isfinite(value) || value != std::trunc(value)) {
      return JsonDecodeStatus::Mismatch("expected integer, got non-integral number " + in.dump());
    }
    // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
      return JsonDecodeStatus::Mismatch("expected integer, got out-of-range number " + in.dump());
    }
    // The cast is defined only because the fraction and range tests came first; 1e3 arrives as
    // 1000.0 and becomes 1000.
    out = static_cast<int64_t>(value);
    return {};
  }
  return WrongKind("integer", KindName(in));
}

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, bool& out) {
  out = false;
  if (in.is_null()) return {};
  if (!in.is_boolean()) return WrongKind("boolean", KindName(in));
  out = in.template get<bool>();
  return {};
}

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, Environment& out) {
  // Going through the bool overload makes null and mismatches end as kTest; only an explicit true
  // selects production.
  bool production = false;
  JsonDecodeStatus status = DecodeValue(in, production);
  out = production ? Environment::kProduction : Environment::kTest;
  return status;
}

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, std::string& out) {
  out.clear();
  if (in.is_null()) return {};
  if (!in.is_string()) return WrongKind("string", KindName(in));
  out = in.template get_ref<const std::string&>();
  return {};
}

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, Json& out) {
  if constexpr (std::is_same_v<J, Json>) {
    out = in;
  } else {
    out = Sorted<Json>(in);
  }
  return {};
}

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, OrderedJson& out) {
  // A value already ordered keeps its member order here; sorting it is left to the encoding. One
  // coming from Json arrives in ascending key order.
  if constexpr (std::is_same_v<J, OrderedJson>) {
    out = in;
  } else {
    out = Sorted<OrderedJson>(in);
  }
  return {};
}

// The DecodeValue bodies above are visible only in this source, so a new primitive overload needs
// a line in this list or its users will not link.
#define QV_INSTANTIATE_PRIMITIVE(Type)                                      \
  template JsonDecodeStatus DecodeValue<Json>(const Json& in, Type& out); \
  template JsonDecodeStatus DecodeValue<OrderedJson>(const OrderedJson& in, Type& out);
QV_INSTANTIATE_PRIMITIVE(int64_t)
QV_INSTANTIATE_PRIMITIVE(bool)
QV_INSTANTIATE_PRIMITIVE(Environment)
QV_INSTANTIATE_PRIMITIVE(std::string)
QV_INSTANTIATE_PRIMITIVE(Json)
QV_INSTANTIATE_PRIMITIVE(OrderedJson)
#undef QV_INSTANTIATE_PRIMITIVE

namespace json_codec_detail {

// Applies Find's choice to members that arrive one at a time. For the field "name", the members
// "Name", "NAME", "name", "NaMe" go: taken, taken because it sorts lower, taken as exact, refused.
bool FieldSource::Take(std::string_view key, std::string_view field_key, bool& held) {
  // Recorded before the rank changes, so the caller knows to reset the field before decoding the
  // replacement into it.
  held = rank != Rank::kNone;
  // A repeated exact key is taken again, so the last duplicate wins.
  if (key == field_key) {
    rank = Rank::kExact;
    return true;
  }
  if (rank == Rank::kExact || !EqualsIgnoringAsciiCase(key, field_key)) return false;
  // Only a strictly greater key is refused; an equal one replaces the earlier value, as with exact
  // duplicates.
  if (rank == Rank::kCaseless && key > caseless_key) return false;
  rank = Rank::kCaseless;
  caseless_key.assign(key);
  return true;
}

}  // namespace json_codec_detail

std::string_view JsonKindName(JsonReader::Kind kind) {
  switch (kind) {
    case JsonReader::Kind::kNull: return "null";
    case JsonReader::Kind::kBoolean: return "boolean";
    case JsonReader::Kind::kNumber: return "number";
    case JsonReader::Kind::kString: return "string";
    case JsonReader::Kind::kList: return "array";
    case JsonReader::Kind::kObject: return "object";
    case JsonReader::Kind::kNone: return "null";
  }
  return "null";
}

// A null or a value of the wrong kind is consumed here, so an enclosing list or object can go on
// with its next item. Only a matching value is left unread.
KindCheck CheckKind(JsonReader& in, JsonReader::Kind kind, std::string_view expected) {
  const JsonReader::Kind found = in.Peek();
  KindCheck check;
  if (found == JsonReader::Kind::kNull) {
    (void)in.ReadNull();
  } else if (found != kind) {
    (void)in.Skip();
    check.status = WrongKind(expected, JsonKindName(found));
  } else {
    check.take = true;
  }
  return check;
}

JsonDecodeStatus ReadValue(JsonReader& in, int64_t& out) {
  out = 0;
  KindCheck check = CheckKind(in, JsonReader::Kind::kNumber, "integer");
  if (!check.take) return std::move(check.status);
  std::string_view token;
  // A failure here belongs to the reader, which callers check before they trust the status.
  if (!in.ReadNumber(token)) return {};
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
  // The whole token must be used: "42" ends here, but "1.0" stops at the dot with 1 already
  // stored. Such a token is decoded again as a parsed number, which accepts 1.0 and refuses 1.5.
  if (error == std::errc() && end == token.data() + token.size()) return {};
  out = 0;
  return DecodeValue(JsonNumberValue(token), out);  // fractions, exponents, out of range: as parsed
}

JsonDecodeStatus ReadValue(JsonReader& in, bool& out) {
  out = false;
  KindCheck check = CheckKind(in, JsonReader::Kind::kBoolean, "boolean");
  if (!check.take) return std::move(check.status);
  (void)in.ReadBoolean(out);
  return {};
}

JsonDecodeStatus ReadValue(JsonReader& in, Environment& out) {
  bool production = false;
  JsonDecodeStatus status = ReadValue(in, production);
  out = production ? Environment::kProduction : Environment::kTest;
  return status;
}

JsonDecodeStatus ReadValue(JsonReader& in, std::string& out) {
  out.clear();
  KindCheck check = CheckKind(in, JsonReader::Kind::kString, "string");
  if (!check.take) return std::move(check.status);
  (void)in.ReadKeptString(out);
  return {};
}

JsonDecodeStatus ReadValue(JsonReader& in, Json& out) {
  // Any JSON kind is acceptable, so the status is always a success; a failed read shows only on
  // the reader.
  out = nullptr;
  (void)in.ReadTree(out);
  return {};
}

// The value is read as a tree and copied into the ordered form: both are held at once, for a moment.
JsonDecodeStatus ReadValue(JsonReader& in, OrderedJson& out) {
  const size_t before = in.charged();
  Json tree;
  if (!in.ReadTree(tree)) return {};
  // The tree's cost stands in for the copy's. With 100 charged before and a tree costing 40, the
  // charge is 140, then 180 while both exist, and 140 again after the refund.
  const size_t tree_bytes = in.charged() - before;
  if (!in.Charge(tree_bytes)) return {};
  out = Sorted<OrderedJson>(tree);
  // Released before the refund, so the budget does not drop while the memory is still held.
  tree = nullptr;
  in.Refund(tree_bytes);
  return {};
}

namespace {

// The deepest nesting of lists and objects in a JSON text, strings skipped.
size_t NestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts the level being opened: "[]" has depth 1 and "[[],{}]" has depth 2.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test in the condition keeps a stray closing bracket from wrapping the unsigned
      // counter. Whether brackets pair up correctly is left to the parser.
      --depth;
    }
  }
  return deepest;
}

// The library's message without its own tag ("[json.exception.parse_error.101] ").
std::string WithoutTag(std::string_view message) {
  if (!message.empty() && message.front() == '[') {
    // A message without the closing "] " is kept whole.
    size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

Error TooDeep() {
  return Error{"invalid JSON: nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"};
}

template <typename J>
ErrorOr<J> ParseWithinLimit(std::string_view text) {
  // Measured with a flat loop before any tree exists: 512 levels pass, 513 are refused. A text
  // that is both too deep and malformed is reported as too deep.
  if (NestingDepth(text) > kMaxJsonNesting) return TooDeep();
  try {
    return J::parse(text);
  } catch (const typename J::exception& e) {
    return Error{"invalid JSON: " + WithoutTag(e.what())};
  }
}

// Keeps nothing of a text but the parser's first complaint.
struct ComplaintOnly : nlohmann::json_sax<Json> {
  // Stays empty unless parse_error runs. The value handlers return true because false would stop
  // the parse before it reached the faulty place.
  std::string complaint;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Takes the library's base exception, since a number too large for a double, such as 1e999, is
  // reported here too, as out of range rather than as a syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    complaint = WithoutTag(e.what());
    return false;
  }
};

}  // namespace

ErrorOr<OrderedJson> ParseJsonText(std::string_view text) { return ParseWithinLimit<OrderedJson>(text); }

ErrorOr<Json> ParseSortedJsonText(std::string_view text) { return ParseWithinLimit<Json>(text); }

Error InvalidJsonError(std::string_view text, size_t position) {
  // With equal limits, a text the reader refuses for its depth is also too deep here and gets the
  // same message as ParseJsonText; differing limits would break that match.
  static_assert(kMaxJsonNesting == kMaxReaderNesting);
  if (NestingDepth(text) > kMaxJsonNesting) return TooDeep();
  ComplaintOnly sax;
  // The depth test precedes this parse, as in ParseWithinLimit, so both choose the same reason for
  // the same text.
  if (!Json::sax_parse(text, &sax) && !sax.complaint.empty()) return Error{"invalid JSON: " + sax.complaint};
  // The reader and the library parser disagree: still a refusal, never a guess at a value.
  return Error{"invalid JSON: unreadable at byte " + std::to_string(position)};
}

}  // namespace qv
