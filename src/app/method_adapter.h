// The adapter between a bridge call and one exported method: checks the argument count, decodes each JSON
// argument into the method's declared parameter type, calls the method and encodes its result. The bridge
// entry (bridge_entry.h) has checked that the arguments are a JSON list and hands them over to be used up.
//
// Parameter types: integers (whole JSON numbers only), booleans, the environment (a boolean, true for
// production), texts, optional texts (null is absent), records and lists of records or texts (by their JSON
// forms, records/*_json.h), and lists of free-form JSON objects. A null argument gives the type's empty
// value, as a null member does in a record. Results: a value, an ErrorOr of a value, a Status, or nothing;
// lists are written as JSON lists ([] when empty), an absent optional as null, nothing and a successful
// Status as null. A failed ErrorOr or Status makes the call fail with the method's error text unchanged. The
// result's text is written straight from the value into one buffer (records/json_writer.h), never through a
// document tree: a workbook's rows are replies of hundreds of megabytes, and the buffer is what the hosts send.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error_or.h"
#include "platform/json.h"
#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/json_writer.h"
#include "records/routine_json.h"
#include "records/send_result_json.h"

namespace qv {

// The adapter of one method of an `Object`: the method's result as JSON text, or why the call failed.
// `arguments` is a JSON list, which the adapter may use up.
template <typename Object>
using MethodAdapter = std::function<ErrorOr<JsonBuffer>(Object& object, Json& arguments)>;

namespace method_adapter_detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsErrorOr : std::false_type {};
template <typename T>
struct IsErrorOr<ErrorOr<T>> : std::true_type {};

// A list result is written element by element, each element freed once written, and the freed memory
// handed back to the system every kReturnMemoryEvery bytes of text: a workbook's rows and their text are
// about the same size, and this way the host holds little more than the larger of them, never both whole.
inline constexpr size_t kReturnMemoryEvery = size_t{32} << 20;

// Once the first rows of a long list are written, room for the rest is taken at once, a quarter more than
// they look like needing (room not written to costs no memory). Grown by doubling, a 200 MB text was moved
// a dozen times, and a move of memory in 2 MB pages to an address that is not 2 MB aligned breaks it back
// into 4 kB pages: sending from those made the send four times slower.
inline constexpr size_t kRowsToMeasure = 64;

inline void ReserveForTheRest(JsonBuffer& out, size_t written, size_t remaining) {
  const size_t per_element = out.size() / written;
  out.Reserve(per_element * remaining + per_element * remaining / 4);
}

template <typename T>
void WriteResultList(JsonBuffer& out, std::vector<T>& list) {
  out.Append('[');  // a method's list is [] when empty, unlike a list inside a record
  size_t returned_at = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.Append(',');
    WriteValue(out, list[i]);
    list[i] = T{};
    if (i + 1 == kRowsToMeasure && list.size() > 2 * kRowsToMeasure) {
      ReserveForTheRest(out, i + 1, list.size() - i - 1);
    }
    if (out.size() - returned_at >= kReturnMemoryEvery) {
      ::malloc_trim(0);
      returned_at = out.size();
    }
  }
  out.Append(']');
  std::vector<T>().swap(list);
  if (returned_at > 0) ::malloc_trim(0);
}

template <typename T>
void WriteResultValue(JsonBuffer& out, T& value) {
  if constexpr (IsVector<T>::value) {
    WriteResultList(out, value);
  } else {
    WriteValue(out, value);
  }
}

// Writes the result's text, using up the result.
template <typename R>
ErrorOr<JsonBuffer> EncodeResult(R& result) {
  if constexpr (std::is_same_v<R, Status>) {
    if (!result.ok()) return result.error();
    return JsonBuffer("null");
  } else if constexpr (IsErrorOr<R>::value) {
    if (!result.ok()) return result.error();
    JsonBuffer out;
    WriteResultValue(out, result.value());
    return out;
  } else {
    JsonBuffer out;
    WriteResultValue(out, result);
    return out;
  }
}

template <typename T>
JsonDecodeStatus DecodeArgument(Json& in, T& out) {
  if constexpr (std::is_same_v<T, std::vector<Json>>) {
    // A list of free-form objects (one per result row): each element must be an object; null is empty. The
    // elements move out of the argument: the result rows of a large load are tens of megabytes of objects,
    // and copying them cost as much as parsing them.
    out.clear();
    if (in.is_null()) return {};
    if (!in.is_array()) return JsonDecodeStatus::Mismatch("expected list, got " + std::string(JsonKindName(in)));
    out = std::move(in.get_ref<Json::array_t&>());
    in = nullptr;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].is_null()) {
        out[i] = Json::object();
      } else if (!out[i].is_object()) {
        return JsonDecodeStatus::Mismatch("expected object, got " + std::string(JsonKindName(out[i]))).AtIndex(i);
      }
    }
    return {};
  } else {
    return DecodeValue(std::as_const(in), out);
  }
}

inline Error ArgumentError(std::string_view method, size_t position, const JsonDecodeStatus& status) {
  std::string text = std::string(method) + ": argument " + std::to_string(position + 1) + ": ";
  if (status.path().empty()) {
    text += status.Reason();
  } else {
    text += status.Text();
  }
  return Error{std::move(text)};
}

template <typename Tuple, size_t... I>
std::optional<Error> DecodeArguments(std::string_view method, Json& arguments, Tuple& values,
                                     std::index_sequence<I...>) {
  std::optional<Error> failure;
  auto decode_one = [&](size_t position, auto& value) {
    if (failure) return;
    JsonDecodeStatus status = DecodeArgument(arguments[position], value);
    if (!status.ok()) failure = ArgumentError(method, position, status);
  };
  (decode_one(I, std::get<I>(values)), ...);
  (void)decode_one;  // a method without parameters expands the fold to nothing
  return failure;
}

}  // namespace method_adapter_detail

// The adapter of `method`, named `name` in its error texts.
template <typename Object, typename R, typename... Args>
MethodAdapter<Object> AdaptMethod(std::string name, R (Object::*method)(Args...)) {
  return [name = std::move(name), method](Object& object, Json& arguments) -> ErrorOr<JsonBuffer> {
    constexpr size_t kCount = sizeof...(Args);
    if (arguments.size() != kCount) {
      return Error{name + ": expected " + std::to_string(kCount) + (kCount == 1 ? " argument" : " arguments") +
                   ", got " + std::to_string(arguments.size())};
    }
    std::tuple<std::decay_t<Args>...> values;
    if (std::optional<Error> failure = method_adapter_detail::DecodeArguments(
            name, arguments, values, std::index_sequence_for<Args...>{})) {
      return *failure;
    }
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&... value) { (object.*method)(value...); }, values);
      return JsonBuffer("null");
    } else {
      R result = std::apply([&](auto&... value) { return (object.*method)(value...); }, values);
      return method_adapter_detail::EncodeResult(result);
    }
  };
}

}  // namespace qv
