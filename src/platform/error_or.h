// ErrorOr<T>: the value of an operation or the text of why it failed.
//
// Every layer of the program returns one of these instead of throwing. A failure carries one text, the
// whole chain of prefixes that the user finally sees ("CreateCredential: InsertCredential: inserting
// credential: <sqlite message>"); each layer adds its own prefix with Wrapped() or Error::Wrap().
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qv {

struct Error {
  std::string text;

  // The error seen from one layer up: "<prefix><text>". Prefixes carry their own ": ".
  [[nodiscard]] Error Wrap(std::string_view prefix) const {
    std::string wrapped;
    wrapped.reserve(prefix.size() + text.size());
    wrapped.append(prefix);
    wrapped.append(text);
    return Error{std::move(wrapped)};
  }
};

template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  ErrorOr(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(state_); }
  // The text of the error, or "" when there is none.
  const std::string& error_text() const {
    static const std::string kNone;
    return ok() ? kNone : error().text;
  }

  ErrorOr Wrapped(std::string_view prefix) && {
    if (ok()) return std::move(*this);
    return error().Wrap(prefix);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(!ok()); return *error_; }
  const std::string& error_text() const {
    static const std::string kNone;
    return ok() ? kNone : error_->text;
  }
  ErrorOr Wrapped(std::string_view prefix) && {
    if (ok()) return {};
    return error_->Wrap(prefix);
  }

 private:
  std::optional<Error> error_;
};

using Status = ErrorOr<void>;

inline Status Ok() { return {}; }

namespace internal {

// The prefix of QV_TRY and QV_TRY_VALUE: none, or any text (a literal, a constant, a built string).
inline std::string_view TryPrefix() { return {}; }
inline std::string_view TryPrefix(std::string_view prefix) { return prefix; }

// Logs "<file>:<line>: <expression> failed: <error>" and aborts.
[[noreturn]] void MustHaveSucceeded(const char* expression, const char* file, int line, const Error& error);

template <typename T>
T Must(ErrorOr<T> result, const char* expression, const char* file, int line) {
  if (!result.ok()) MustHaveSucceeded(expression, file, line, result.error());
  return std::move(result).value();
}

inline void Must(Status result, const char* expression, const char* file, int line) {
  if (!result.ok()) MustHaveSucceeded(expression, file, line, result.error());
}

}  // namespace internal
}  // namespace qv

// Passes a failure up unchanged, optionally with a prefix: QV_TRY(step(), "Op: doing step: ").
#define QV_TRY(expr, ...)                                                                                 \
  do {                                                                                                    \
    auto&& qv_try_result_ = (expr);                                                                       \
    if (!qv_try_result_.ok()) return qv_try_result_.error().Wrap(::qv::internal::TryPrefix(__VA_ARGS__)); \
  } while (0)

// QV_TRY that gives back the value of an ErrorOr<T> expression on success:
//   Row row = QV_TRY_VALUE(ReadRow(id), "Op: reading row: ");
// On failure the enclosing function returns the error with the prefix, as QV_TRY does. A GCC/Clang
// statement expression, so it stands where an expression does but not in a constructor's initializer list.
#define QV_TRY_VALUE(expr, ...)                                                                         \
  ({                                                                                                    \
    auto qv_try_value_ = (expr);                                                                        \
    if (!qv_try_value_.ok()) return qv_try_value_.error().Wrap(::qv::internal::TryPrefix(__VA_ARGS__)); \
    std::move(qv_try_value_).value();                                                                   \
  })

// For a call that cannot fail unless the program itself is wrong (a constant that must parse, a statement
// that must prepare): its value, or the failure logged with where it happened and an abort.
#define QV_MUST(expr) ::qv::internal::Must((expr), #expr, __FILE__, __LINE__)
