#pragma once
// Result<T>: a value or the exact error text a command answers with. Shaped like
// std::expected (GCC 12 in C++20 mode has none); errors are values, never exceptions.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelk {

/// The error side of a Result: the user-facing text, unchanged.
struct Error {
  std::string text;
};

/// Makes an error value: `return fail("已有设备操作正在运行");`
inline Error fail(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

  template <typename U>
  T value_or(U&& fallback) const {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> state_;
};

/// Result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

/// Success of a Result<void>.
inline Status ok_status() { return {}; }

}  // namespace pelk

/// Returns the error of `expr` (a Result) from the enclosing function.
#define PELK_TRY_STATUS(expr)                                   \
  do {                                                          \
    auto pelk_try_result_ = (expr);                             \
    if (!pelk_try_result_) return std::move(pelk_try_result_).take_error(); \
  } while (0)
