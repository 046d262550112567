// The adapter between a bridge call and one exported method: reads the JSON list of arguments one argument
// at a time (call_arguments.h), decoding each straight into the method's declared parameter type and
// counting them as it goes, calls the method and encodes its result. The bridge entry (bridge_entry.h) has
// checked that the arguments' text is a list, and turns a failure of the text itself into its error text.
//
// Parameter types: integers (whole JSON numbers only), booleans, the environment (a boolean, true for
// production), texts, optional texts (null is absent), records and lists of records or texts (by their JSON
// forms, records/*_json.h), lists of free-form JSON objects, and a list taken in element by element while the
// text is read (ListStream, as the last parameter). A null argument gives the type's empty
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

#include "app/call_arguments.h"
#include "platform/error_or.h"
#include "platform/json.h"
#include "records/credential_json.h"
#include "records/custom_field_json.h"
#include "records/datasource_json.h"
#include "records/json_codec.h"
#include "records/json_writer.h"
#include "records/list_stream.h"
#include "records/routine_json.h"
#include "records/send_result_json.h"

namespace qv {

// The adapter of one method of an `Object`: the method's result as JSON text, or why the call failed.
// The adapter reads `arguments` whole, whatever the outcome.
template <typename Object>
using MethodAdapter = std::function<ErrorOr<JsonBuffer>(Object& object, CallArguments& arguments)>;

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
    QV_TRY(result);
    return JsonBuffer("null");
  } else if constexpr (IsErrorOr<R>::value) {
    QV_TRY(result);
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
JsonDecodeStatus ReadArgument(JsonReader& in, T& out) {
  if constexpr (std::is_same_v<T, std::vector<Json>>) {
    // A list of free-form objects: each element must be an object; null is an empty one.
    out.clear();
    return ReadList(in, [&](size_t) -> JsonDecodeStatus {
      if (!RoomForOneMore(in, out)) {
        (void)in.Skip();  // the reader has failed: reads nothing
        return {};
      }
      out.emplace_back();
      KindCheck check = CheckKind(in, JsonReader::Kind::kObject, "object");
      // An object is charged as it is read; the empty one a null stands for, here.
      if (!check.take) {
        if (check.status.ok() && in.Charge(AllocatedBytes(sizeof(Json::object_t)))) out.back() = Json::object();
        return std::move(check.status);
      }
      return ReadValue(in, out.back());
    });
  } else {
    return ReadValue(in, out);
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

inline Error CountError(std::string_view method, size_t expected, size_t got) {
  return Error{std::string(method) + ": expected " + std::to_string(expected) +
               (expected == 1 ? " argument" : " arguments") + ", got " + std::to_string(got)};
}

// How the arguments of one call have fared so far. The text itself failing (not JSON, or over the
// decoding budget) outranks a wrong count, which outranks an argument of the wrong shape: that order
// is the bridge's promise, whichever is met first as the text is read.
struct ArgumentsOutcome {
  std::optional<Error> mismatch;  // the first argument that failed to decode
  bool short_list = false;        // the list ended before every parameter had its argument

  // The call's failure once `arguments` are read whole, or nothing. A failed text gives an empty error,
  // which the bridge entry replaces with the text's own.
  std::optional<Error> Failure(std::string_view method, const CallArguments& arguments, size_t expected) const {
    if (arguments.failed()) return Error{""};
    if (arguments.count() != expected) return CountError(method, expected, arguments.count());
    return mismatch;
  }
};

// A list parameter that the method takes in while the arguments are read (ListStream): the last of the
// method's parameters, read when the method asks for it.
class StreamedArgument : public ListStream {
 public:
  void Attach(std::string_view method, size_t position, size_t expected, CallArguments& arguments,
              ArgumentsOutcome& outcome) {
    method_ = method;
    position_ = position;
    expected_ = expected;
    arguments_ = &arguments;
    outcome_ = &outcome;
  }

  bool ForEach(const Element& element) override {
    if (used_) return false;
    used_ = true;
    if (!arguments_->Next()) {
      outcome_->short_list = true;
      return false;
    }
    JsonReader& in = arguments_->reader();
    JsonDecodeStatus status = ReadList(in, [&](size_t index) { return element(in, index); });
    if (!status.ok() && !outcome_->mismatch) outcome_->mismatch = ArgumentError(method_, position_, status);
    arguments_->Finish();
    return !outcome_->Failure(method_, *arguments_, expected_).has_value();
  }

  // After the method: the argument read past when the method never asked for it.
  void ReadPastUnused() {
    if (used_) return;
    used_ = true;
    if (arguments_->Next()) (void)arguments_->reader().Skip();
  }

 private:
  std::string_view method_;
  size_t position_ = 0;
  size_t expected_ = 0;
  CallArguments* arguments_ = nullptr;
  ArgumentsOutcome* outcome_ = nullptr;
  bool used_ = false;
};

// The parameter's value as the adapter holds it until the call.
template <typename T>
using Held = std::conditional_t<std::is_same_v<T, ListStream>, StreamedArgument, T>;

// Reads the arguments in front of a streamed one (all of them when there is none).
template <typename Tuple, size_t... I>
void ReadArguments(std::string_view method, CallArguments& arguments, Tuple& values, ArgumentsOutcome& outcome,
                   std::index_sequence<I...>) {
  constexpr size_t kCount = sizeof...(I);
  auto read_one = [&](size_t position, auto& value) {
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, StreamedArgument>) {
      value.Attach(method, position, kCount, arguments, outcome);
    } else {
      if (outcome.short_list) return;
      if (!arguments.Next()) {
        outcome.short_list = true;
        return;
      }
      if (outcome.mismatch) {
        (void)arguments.reader().Skip();
        return;
      }
      JsonDecodeStatus status = ReadArgument(arguments.reader(), value);
      if (!status.ok()) outcome.mismatch = ArgumentError(method, position, status);
    }
  };
  (read_one(I, std::get<I>(values)), ...);
  (void)read_one;  // a method without parameters expands the fold to nothing
}

// Whether the method's last parameter is a ListStream (the only place one may be: checked in AdaptMethod).
template <typename... Args>
constexpr bool kStreamsItsLast = [] {
  if constexpr (sizeof...(Args) == 0) {
    return false;
  } else {
    constexpr bool streamed[] = {std::is_same_v<std::decay_t<Args>, ListStream>...};
    for (size_t i = 0; i + 1 < sizeof...(Args); ++i) {
      if (streamed[i]) return false;
    }
    return streamed[sizeof...(Args) - 1];
  }
}();

template <typename... Args>
constexpr size_t kStreamedCount = (size_t{0} + ... + (std::is_same_v<std::decay_t<Args>, ListStream> ? 1 : 0));

}  // namespace method_adapter_detail

// The adapter of `method`, named `name` in its error texts. A ListStream parameter (only as the last one)
// is read while the method runs; such a method must take its list in (ForEach) before any effect, and stop
// without one when ForEach fails: the adapter then answers with the arguments' failure.
template <typename Object, typename R, typename... Args>
MethodAdapter<Object> AdaptMethod(std::string name, R (Object::*method)(Args...)) {
  static_assert(method_adapter_detail::kStreamedCount<Args...> == 0 ||
                    (method_adapter_detail::kStreamedCount<Args...> == 1 && method_adapter_detail::kStreamsItsLast<Args...>),
                "only a method's last parameter may be a ListStream");
  return [name = std::move(name), method](Object& object, CallArguments& arguments) -> ErrorOr<JsonBuffer> {
    using namespace method_adapter_detail;
    constexpr size_t kCount = sizeof...(Args);
    std::tuple<Held<std::decay_t<Args>>...> values;
    ArgumentsOutcome outcome;
    ReadArguments(name, arguments, values, outcome, std::index_sequence_for<Args...>{});
    if constexpr (kStreamsItsLast<Args...>) {
      // Whatever fails before the streamed list fails the call without running the method.
      if (outcome.mismatch || outcome.short_list) {
        std::get<kCount - 1>(values).ReadPastUnused();
        arguments.Finish();
        return *outcome.Failure(name, arguments, kCount);
      }
    } else {
      arguments.Finish();
      if (std::optional<Error> failure = outcome.Failure(name, arguments, kCount)) return *failure;
    }
    auto run = [&]() -> ErrorOr<JsonBuffer> {
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... value) { (object.*method)(value...); }, values);
        return JsonBuffer("null");
      } else {
        R result = std::apply([&](auto&... value) { return (object.*method)(value...); }, values);
        return EncodeResult(result);
      }
    };
    ErrorOr<JsonBuffer> answer = run();
    if constexpr (kStreamsItsLast<Args...>) {
      std::get<kCount - 1>(values).ReadPastUnused();
      arguments.Finish();
      if (std::optional<Error> failure = outcome.Failure(name, arguments, kCount)) return *failure;
    }
    return answer;
  };
}

}  // namespace qv
