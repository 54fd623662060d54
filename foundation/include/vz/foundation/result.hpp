/*
 * Result<T> holds either a value or an Error in a variant, and every accessor checks which one
 * with VZ_CHECK, so misuse aborts the process instead of reading the wrong alternative.
 * Result<void>, named Status, keeps only the text and a failure flag. VZ_TRY and VZ_TRY_STATUS
 * pass an error up by returning take_error(), whose Error converts into whatever Result the
 * enclosing function returns.
 */
#pragma once
// Expected failures travel as values carrying their display text; nothing throws across modules.
#include <string>
#include <utility>
#include <variant>

#include "vz/foundation/fatal.hpp"

namespace vz {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a T or err(...) directly.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    VZ_CHECK(ok(), "Result::value() on an error");
    return std::get<0>(v_);
  }
  const T& value() const& {
    VZ_CHECK(ok(), "Result::value() on an error");
    return std::get<0>(v_);
  }
  // Moves the value out of a temporary Result, which is how VZ_TRY takes it.
  T&& value() && {
    VZ_CHECK(ok(), "Result::value() on an error");
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const {
    VZ_CHECK(!ok(), "Result::error() on a success");
    return std::get<1>(v_).text;
  }
  // Moves the text out so the macros can return it as a plain Error, which then converts into the
  // enclosing function's Result type.
  Error take_error() && {
    VZ_CHECK(!ok(), "Result::take_error() on a success");
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // failed_ is kept apart from the text, so an error whose text is empty still counts as a
  // failure.
  Result(Error e) : error_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    VZ_CHECK(failed_, "Result::error() on a success");
    return error_;
  }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vz

#define VZ_RESULT_CONCAT_(a, b) a##b
#define VZ_RESULT_CONCAT(a, b) VZ_RESULT_CONCAT_(a, b)
// tmp is named with __LINE__, so VZ_TRY on different lines of one function declares different
// temporaries; decl is filled only after the error check has passed.
#define VZ_TRY_IMPL_(tmp, decl, expr)                    \
  auto tmp = (expr);                                     \
  if (!tmp.ok()) return std::move(tmp).take_error();     \
  decl = std::move(tmp).value()

// Declares `decl` from a successful Result, or returns the error from the enclosing function:
//   VZ_TRY(auto text, take_string(args, kCommand, "text"));
#define VZ_TRY(decl, expr) VZ_TRY_IMPL_(VZ_RESULT_CONCAT(vz_try_, __LINE__), decl, expr)

// Returns the error of a failed Status (or Result) from the enclosing function.
#define VZ_TRY_STATUS(expr)                                         \
  do {                                                              \
    if (auto vz_status_ = (expr); !vz_status_.ok()) {               \
      return std::move(vz_status_).take_error();                    \
    }                                                               \
  } while (0)
