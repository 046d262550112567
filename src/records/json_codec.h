// The JSON forms of the records: one field-mapping mechanism that every record's codec is declared with.
//
// Encoding writes a record's members in field order; a text marked kOmitWhenEmpty is left out when empty;
// an empty list is written as null, an absent optional as null, and an optional list that is present
// always as a list ([] when empty). Free-form objects (Json, OrderedJson members) are written with their
// members in ascending byte order of their keys, recursively. It comes in two forms from the same field
// tables: WriteValue appends the JSON text to a JsonBuffer (json_writer.h) directly, which is how the
// bridge answers; EncodeValue builds an OrderedJson tree, for callers that go on working with the value.
// Both give the same text, byte for byte.
//
// Decoding (from Json or OrderedJson) fills a default-constructed record: a member is found by its exact
// key where the object has it, otherwise regardless of ASCII letter case (the first such key in the
// object's order); unknown keys are ignored; a missing member or a null leaves the field at its empty
// value; a value of the wrong JSON kind fails the whole decoding with a text that names the member path
// (`cannot decode "inputs[2].required": expected boolean, got string`). Integers accept whole numbers only
// (1.0 is 1; 1.5 and texts are refused).
//
// A record's codec is two lines in its *_json.cpp: a field table and QV_DEFINE_JSON_RECORD. Everything
// here is pure and safe from any thread; nothing throws.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error_or.h"
#include "platform/json.h"
#include "records/environment.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace qv {

template <typename J>
concept JsonValue = std::is_same_v<J, Json> || std::is_same_v<J, OrderedJson>;

// The outcome of decoding one value: nothing, or where (a member path) and why it failed.
class [[nodiscard]] JsonDecodeStatus {
 public:
  JsonDecodeStatus() = default;
  static JsonDecodeStatus Mismatch(std::string what) {
    JsonDecodeStatus status;
    status.what_ = std::move(what);
    return status;
  }

  bool ok() const { return !what_.has_value(); }

  // The failure seen from the enclosing object (member `key`) or list (position `index`).
  JsonDecodeStatus At(std::string_view key) &&;
  JsonDecodeStatus AtIndex(size_t index) &&;

  // `cannot decode "inputs[2].required": expected boolean, got string`, or `cannot decode value: ...` when
  // the top-level value itself is of the wrong kind. Empty on success.
  std::string Text() const;
  Error ToError() const { return Error{Text()}; }
  // The member path of the failure ("" when the top-level value itself failed) and the reason alone.
  const std::string& path() const { return path_; }
  std::string Reason() const { return what_.value_or(""); }

 private:
  std::optional<std::string> what_;
  std::string path_;
};

// "null", "boolean", "number", "string", "array" or "object".
std::string_view JsonKindName(const Json& value);
std::string_view JsonKindName(const OrderedJson& value);

// Turns every integer inside `value` (at any depth) into a double: the custom-field service's free-form
// objects are held that way, and their text forms depend on it.
void NumbersToDoubles(Json& value);
void NumbersToDoubles(OrderedJson& value);

// A free-form value with its object members in ascending key order at every depth.
OrderedJson SortedJson(const Json& value);
OrderedJson SortedJson(const OrderedJson& value);

// ---- Encoding ---------------------------------------------------------------------------------------

inline OrderedJson EncodeValue(int64_t value) { return OrderedJson(value); }
inline OrderedJson EncodeValue(bool value) { return OrderedJson(value); }
// The bridge's form of an environment: true for production.
inline OrderedJson EncodeValue(Environment value) { return OrderedJson(value == Environment::kProduction); }
inline OrderedJson EncodeValue(const std::string& value) { return OrderedJson(value); }
inline OrderedJson EncodeValue(const Json& value) { return SortedJson(value); }
inline OrderedJson EncodeValue(const OrderedJson& value) { return SortedJson(value); }

template <typename T>
OrderedJson EncodeArray(const std::vector<T>& list);
template <typename T>
OrderedJson EncodeValue(const std::vector<T>& list);
template <typename T>
OrderedJson EncodeValue(const std::optional<std::vector<T>>& list);
template <typename T>
OrderedJson EncodeValue(const std::optional<T>& value);

// Always a JSON list, [] when empty: the form of a list that is a method's whole result.
template <typename T>
OrderedJson EncodeArray(const std::vector<T>& list) {
  OrderedJson out = OrderedJson::array();
  for (const T& element : list) out.push_back(EncodeValue(element));
  return out;
}

// A list inside a record: null when empty.
template <typename T>
OrderedJson EncodeValue(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  return EncodeArray(list);
}

template <typename T>
OrderedJson EncodeValue(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  return EncodeArray(*list);
}

template <typename T>
OrderedJson EncodeValue(const std::optional<T>& value) {
  if (!value) return nullptr;
  return EncodeValue(*value);
}

// ---- Writing text --------------------------------------------------------------------------------------

inline void WriteValue(JsonBuffer& out, int64_t value) { AppendJsonInteger(out, value); }
inline void WriteValue(JsonBuffer& out, bool value) { AppendJsonBool(out, value); }
inline void WriteValue(JsonBuffer& out, Environment value) { AppendJsonBool(out, value == Environment::kProduction); }
inline void WriteValue(JsonBuffer& out, const std::string& value) { AppendJsonString(out, value); }
inline void WriteValue(JsonBuffer& out, const Json& value) { AppendFreeFormJson(out, value); }
inline void WriteValue(JsonBuffer& out, const OrderedJson& value) { AppendFreeFormJson(out, value); }

template <typename T>
void WriteArray(JsonBuffer& out, std::span<const T> list);
template <typename T>
void WriteArray(JsonBuffer& out, const std::vector<T>& list);
template <typename T>
void WriteValue(JsonBuffer& out, const std::vector<T>& list);
template <typename T>
void WriteValue(JsonBuffer& out, const std::optional<std::vector<T>>& list);
template <typename T>
void WriteValue(JsonBuffer& out, const std::optional<T>& value);

// Always a JSON list, [] when empty.
template <typename T>
void WriteArray(JsonBuffer& out, std::span<const T> list) {
  out.Append('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.Append(',');
    WriteValue(out, list[i]);
  }
  out.Append(']');
}

template <typename T>
void WriteArray(JsonBuffer& out, const std::vector<T>& list) {
  WriteArray(out, std::span<const T>(list));
}

template <typename T>
void WriteValue(JsonBuffer& out, const std::vector<T>& list) {
  if (list.empty()) return AppendJsonNull(out);
  WriteArray(out, list);
}

template <typename T>
void WriteValue(JsonBuffer& out, const std::optional<std::vector<T>>& list) {
  if (!list) return AppendJsonNull(out);
  WriteArray(out, *list);
}

template <typename T>
void WriteValue(JsonBuffer& out, const std::optional<T>& value) {
  if (!value) return AppendJsonNull(out);
  WriteValue(out, *value);
}

// ---- Decoding ---------------------------------------------------------------------------------------

template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, int64_t& out);
template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, bool& out);
// The environment as the bridge sends it: a boolean, true for production (null is the test one).
template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, Environment& out);
template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, std::string& out);
template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, Json& out);
template <JsonValue J>
JsonDecodeStatus DecodeValue(const J& in, OrderedJson& out);
template <JsonValue J, typename T>
JsonDecodeStatus DecodeValue(const J& in, std::vector<T>& out);
template <JsonValue J, typename T>
JsonDecodeStatus DecodeValue(const J& in, std::optional<T>& out);

template <JsonValue J, typename T>
JsonDecodeStatus DecodeValue(const J& in, std::vector<T>& out) {
  out.clear();
  if (in.is_null()) return {};
  if (!in.is_array()) return JsonDecodeStatus::Mismatch("expected list, got " + std::string(JsonKindName(in)));
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    T element{};
    JsonDecodeStatus status = DecodeValue(in[i], element);
    if (!status.ok()) return std::move(status).AtIndex(i);
    out.push_back(std::move(element));
  }
  return {};
}

template <JsonValue J, typename T>
JsonDecodeStatus DecodeValue(const J& in, std::optional<T>& out) {
  out.reset();
  if (in.is_null()) return {};
  T value{};
  JsonDecodeStatus status = DecodeValue(in, value);
  if (!status.ok()) return status;
  out = std::move(value);
  return {};
}

// ---- Decoding from a reader ---------------------------------------------------------------------------
//
// ReadValue decodes the next value of a JsonReader exactly as DecodeValue decodes the same value parsed
// (the same results, the same failures and texts), without a tree of it. It reads the whole value
// whatever the outcome; when the reader itself fails (the text is not JSON, or decoding went over the
// reader's budget) the status means nothing, and callers look at the reader first. What it decodes is
// charged to the reader's budget as the memory it takes (json_reader.h), before it is taken.

// "null", "boolean", "number", "string", "array" or "object".
std::string_view JsonKindName(JsonReader::Kind kind);

JsonDecodeStatus ReadValue(JsonReader& in, int64_t& out);
JsonDecodeStatus ReadValue(JsonReader& in, bool& out);
JsonDecodeStatus ReadValue(JsonReader& in, Environment& out);
JsonDecodeStatus ReadValue(JsonReader& in, std::string& out);
JsonDecodeStatus ReadValue(JsonReader& in, Json& out);
JsonDecodeStatus ReadValue(JsonReader& in, OrderedJson& out);
template <typename T>
JsonDecodeStatus ReadValue(JsonReader& in, std::vector<T>& out);
template <typename T>
JsonDecodeStatus ReadValue(JsonReader& in, std::optional<T>& out);

// Before reading a value that must be of `kind` (named `expected` in the mismatch) or null: reads a null,
// or reads past a value of another kind with the mismatch. `take` says whether the value is left for the
// caller to read.
struct KindCheck {
  bool take = false;
  JsonDecodeStatus status;
};
KindCheck CheckKind(JsonReader& in, JsonReader::Kind kind, std::string_view expected);

// Reads a value that must be null or a list (else the mismatch, the value skipped), calling
// `element(index)` with the reader at each element, which must read it whole. The first element that
// fails is the failure (seen from the list), and the rest are only skipped.
template <typename ReadElement>
JsonDecodeStatus ReadList(JsonReader& in, ReadElement&& element) {
  KindCheck check = CheckKind(in, JsonReader::Kind::kList, "list");
  if (!check.take) return std::move(check.status);
  (void)in.EnterList();
  JsonDecodeStatus failure;
  for (size_t i = 0; in.NextElement(); ++i) {
    if (!failure.ok()) {
      (void)in.Skip();
      continue;
    }
    JsonDecodeStatus status = element(i);
    if (!status.ok()) failure = std::move(status).AtIndex(i);
  }
  return failure;
}

template <typename T>
JsonDecodeStatus ReadValue(JsonReader& in, std::vector<T>& out) {
  out.clear();
  return ReadList(in, [&](size_t) {
    if (!RoomForOneMore(in, out)) {
      (void)in.Skip();  // the reader has failed: this reads nothing, as the element's reading must
      return JsonDecodeStatus();
    }
    out.emplace_back();
    return ReadValue(in, out.back());
  });
}

template <typename T>
JsonDecodeStatus ReadValue(JsonReader& in, std::optional<T>& out) {
  out.reset();
  if (in.Peek() == JsonReader::Kind::kNull) {
    (void)in.ReadNull();
    return {};
  }
  T value{};
  JsonDecodeStatus status = ReadValue(in, value);
  if (!status.ok()) return status;
  out = std::move(value);
  return {};
}

// ---- Field tables -----------------------------------------------------------------------------------

enum JsonFieldRule : unsigned {
  kPlainField = 0,
  kOmitWhenEmpty = 1u << 0,     // a text left out of the encoding when empty
  kNumbersAsDoubles = 1u << 1,  // a free-form value whose numbers are held as doubles
  kObjectOnly = 1u << 2,        // a free-form value that must be an object (or null)
};

template <typename Record, typename Value>
struct JsonField {
  std::string_view key;
  Value Record::*member;
  unsigned rules = kPlainField;
};

template <typename Record, typename Value>
constexpr JsonField<Record, Value> Field(std::string_view key, Value Record::*member, unsigned rules = kPlainField) {
  return JsonField<Record, Value>{key, member, rules};
}

// The member of `object` for `key`: the exact key if present, otherwise the first key equal to it apart
// from ASCII letter case; nullptr when there is neither.
const Json* FindMember(const Json& object, std::string_view key);
const OrderedJson* FindMember(const OrderedJson& object, std::string_view key);

namespace json_codec_detail {

// kOmitWhenEmpty applies to texts; other values are never left out.
template <typename Value>
bool IsEmptyValue(const Value& value) {
  if constexpr (std::is_same_v<Value, std::string>) {
    return value.empty();
  } else {
    return false;
  }
}

template <typename Record, typename Value>
void EncodeField(const Record& record, const JsonField<Record, Value>& field, OrderedJson& out) {
  const Value& value = record.*field.member;
  if ((field.rules & kOmitWhenEmpty) && IsEmptyValue(value)) return;
  out.emplace(std::string(field.key), EncodeValue(value));
}

// A field's key is written as it is: the keys of the field tables are plain ASCII names.
template <typename Record, typename Value>
void WriteField(JsonBuffer& out, const Record& record, const JsonField<Record, Value>& field, bool& first) {
  const Value& value = record.*field.member;
  if ((field.rules & kOmitWhenEmpty) && IsEmptyValue(value)) return;
  char* p = out.Reserve(field.key.size() + 4);
  if (!first) *p++ = ',';
  first = false;
  *p++ = '"';
  std::memcpy(p, field.key.data(), field.key.size());
  p += field.key.size();
  *p++ = '"';
  *p++ = ':';
  out.Commit(p);
  WriteValue(out, value);
}

// Decodes a member's value (not null) into its field, by the field's rules.
template <JsonValue J, typename Record, typename Value>
JsonDecodeStatus DecodeFieldValue(const J& member, Record& record, const JsonField<Record, Value>& field) {
  Value& value = record.*field.member;
  JsonDecodeStatus status = DecodeValue(member, value);
  if (!status.ok()) return std::move(status).At(field.key);
  if constexpr (std::is_same_v<Value, Json> || std::is_same_v<Value, OrderedJson>) {
    if ((field.rules & kObjectOnly) && !value.is_object()) {
      return JsonDecodeStatus::Mismatch("expected object, got " + std::string(JsonKindName(member))).At(field.key);
    }
    if (field.rules & kNumbersAsDoubles) NumbersToDoubles(value);
  }
  return {};
}

template <JsonValue J, typename Record, typename Value>
JsonDecodeStatus DecodeField(const J& in, Record& record, const JsonField<Record, Value>& field) {
  const J* member = FindMember(in, field.key);
  if (member == nullptr || member->is_null()) return {};
  return DecodeFieldValue(*member, record, field);
}

// The same from the reader, at the member's value.
template <typename Record, typename Value>
JsonDecodeStatus ReadField(JsonReader& in, Record& record, const JsonField<Record, Value>& field) {
  if (in.Peek() == JsonReader::Kind::kNull) {
    (void)in.ReadNull();
    return {};
  }
  Value& value = record.*field.member;
  if constexpr (std::is_same_v<Value, Json> || std::is_same_v<Value, OrderedJson>) {
    const JsonReader::Kind kind = in.Peek();
    JsonDecodeStatus status = ReadValue(in, value);
    if (!status.ok()) return std::move(status).At(field.key);
    if ((field.rules & kObjectOnly) && kind != JsonReader::Kind::kObject) {
      return JsonDecodeStatus::Mismatch("expected object, got " + std::string(JsonKindName(kind))).At(field.key);
    }
    if (field.rules & kNumbersAsDoubles) NumbersToDoubles(value);
    return {};
  } else {
    return ReadValue(in, value).At(field.key);
  }
}

// Which member of an object a field takes when reading it member by member, as FindMember picks it from
// the whole object: its exact key, else the first key (in ascending byte order) equal to it apart from
// ASCII letter case; of equal keys the last one.
struct FieldSource {
  enum class Rank { kNone, kCaseless, kExact } rank = Rank::kNone;
  std::string caseless_key;

  // Whether the member `key` replaces what the field holds (and `held`, whether it held an earlier one).
  bool Take(std::string_view key, std::string_view field_key, bool& held);
};

template <typename Record>
const Record& DefaultRecord() {
  static const Record record{};
  return record;
}

}  // namespace json_codec_detail}  // namespace json_codec_detail

template <typename Record, typename... Fields>
OrderedJson EncodeRecord(const Record& record, const std::tuple<Fields...>& fields) {
  OrderedJson out = OrderedJson::object();
  std::apply([&](const auto&... field) { (json_codec_detail::EncodeField(record, field, out), ...); }, fields);
  return out;
}

template <typename Record, typename... Fields>
void WriteRecord(JsonBuffer& out, const Record& record, const std::tuple<Fields...>& fields) {
  out.Append('{');
  bool first = true;
  std::apply([&](const auto&... field) { (json_codec_detail::WriteField(out, record, field, first), ...); }, fields);
  out.Append('}');
}

template <JsonValue J, typename Record, typename... Fields>
JsonDecodeStatus DecodeRecord(const J& in, Record& record, const std::tuple<Fields...>& fields) {
  if (in.is_null()) return {};
  if (!in.is_object()) return JsonDecodeStatus::Mismatch("expected object, got " + std::string(JsonKindName(in)));
  JsonDecodeStatus status;
  std::apply([&](const auto&... field) {
    (void)((status = json_codec_detail::DecodeField(in, record, field)).ok() && ...);
  }, fields);
  return status;
}

// Reads an object member by member into `record`, decoding as DecodeRecord does from the whole object:
// each field from the member FindMember would pick, the first failing field (in field order) the failure.
template <typename Record, typename... Fields>
JsonDecodeStatus ReadRecord(JsonReader& in, Record& record, const std::tuple<Fields...>& fields) {
  KindCheck check = CheckKind(in, JsonReader::Kind::kObject, "object");
  if (!check.take) return std::move(check.status);
  constexpr size_t kCount = sizeof...(Fields);
  std::array<json_codec_detail::FieldSource, kCount> sources;
  std::array<JsonDecodeStatus, kCount> statuses;
  (void)in.EnterObject();
  std::string key;
  while (in.NextMember(key)) {
    std::array<bool, kCount> takes{};
    std::array<bool, kCount> held{};
    size_t taken = 0;
    size_t index = 0;
    std::apply([&](const auto&... field) {
      auto find = [&](const auto& one) {
        takes[index] = sources[index].Take(key, one.key, held[index]);
        taken += takes[index] ? 1 : 0;
        ++index;
      };
      (find(field), ...);
    }, fields);
    if (taken == 0) {
      (void)in.Skip();
      continue;
    }
    // A field that held an earlier member's value goes back to its empty value first.
    auto reset = [&](size_t i, const auto& field) {
      if (held[i]) record.*field.member = json_codec_detail::DefaultRecord<Record>().*field.member;
    };
    Json member;  // only when field keys equal apart from letter case share the value: decoded once for each
    if (taken > 1 && !in.ReadTree(member)) break;
    index = 0;
    std::apply([&](const auto&... field) {
      auto decode = [&](const auto& one) {
        if (takes[index]) {
          reset(index, one);
          if (taken == 1) {
            statuses[index] = json_codec_detail::ReadField(in, record, one);
          } else {
            statuses[index] = member.is_null() ? JsonDecodeStatus()
                                               : json_codec_detail::DecodeFieldValue(member, record, one);
          }
        }
        ++index;
      };
      (decode(field), ...);
    }, fields);
  }
  for (JsonDecodeStatus& status : statuses) {
    if (!status.ok()) return std::move(status);
  }
  return {};
}

// Declares the codec of a record (in its *_json.h); QV_DEFINE_JSON_RECORD defines it from a field table
// (in its *_json.cpp), for both JSON input types.
#define QV_DECLARE_JSON_RECORD(Type)                   \
  OrderedJson EncodeValue(const Type& value);            \
  void WriteValue(JsonBuffer& out, const Type& value);   \
  JsonDecodeStatus ReadValue(JsonReader& in, Type& value); \
  template <JsonValue J>                               \
  JsonDecodeStatus DecodeValue(const J& in, Type& value);

#define QV_DEFINE_JSON_RECORD(Type, kFields)                                                         \
  OrderedJson EncodeValue(const Type& value) { return EncodeRecord(value, kFields); }                \
  void WriteValue(JsonBuffer& out, const Type& value) { WriteRecord(out, value, kFields); }          \
  JsonDecodeStatus ReadValue(JsonReader& in, Type& value) { return ReadRecord(in, value, kFields); } \
  template <JsonValue J>                                                                              \
  JsonDecodeStatus DecodeValue(const J& in, Type& value) {                                            \
    return DecodeRecord(in, value, kFields);                                                          \
  }                                                                                                   \
  template JsonDecodeStatus DecodeValue<Json>(const Json& in, Type& value);                           \
  template JsonDecodeStatus DecodeValue<OrderedJson>(const OrderedJson& in, Type& value);

// ---- Entry points -----------------------------------------------------------------------------------

// The JSON form of a record, a list (null when empty), an optional or a free-form value.
template <typename T>
OrderedJson ToJson(const T& value) {
  return EncodeValue(value);
}

// The JSON text of a record, a list (null when empty), an optional or a free-form value: the text of
// ToJson(value) dumped, without the tree.
template <typename T>
JsonBuffer ToJsonText(const T& value) {
  JsonBuffer out;
  WriteValue(out, value);
  return out;
}

// Decodes `json` into a T (a record, a list of records, ...); the error is JsonDecodeStatus::Text().
template <typename T, JsonValue J>
ErrorOr<T> FromJson(const J& json) {
  T value{};
  JsonDecodeStatus status = DecodeValue(json, value);
  if (!status.ok()) return status.ToError();
  return value;
}

// Parses `text`, keeping its member order. A text that is not JSON fails with "invalid JSON: <where and
// why>"; so does one nested deeper than kMaxJsonNesting, which the recursive walks here could not take.
inline constexpr size_t kMaxJsonNesting = 512;
ErrorOr<OrderedJson> ParseJsonText(std::string_view text);
// The same, with object members in ascending key order: how the hosts read a call's arguments.
ErrorOr<Json> ParseSortedJsonText(std::string_view text);

// Why `text`, which a JsonReader failed to read at `position`, is not JSON: the same "invalid JSON: ..."
// text as ParseJsonText gives. Only for texts a reader refused (it reads the whole text again).
Error InvalidJsonError(std::string_view text, size_t position);

// Parses and decodes `text`.

template <typename T>
ErrorOr<T> FromJsonText(std::string_view text) {
  OrderedJson parsed = QV_TRY_VALUE(ParseJsonText(text));
  return FromJson<T>(parsed);
}

}  // namespace qv
