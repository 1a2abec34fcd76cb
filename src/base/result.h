// Failures travel as values. `Result<T, E>` holds either a value or an error; the main program's
// error is usually the user-facing message text, so `E` defaults to std::string. Modules with an
// error enumeration of their own (the package library, the process runner) pass their type as `E`.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace wrenlow {

template <class E>
struct Err {
  E value;
};

// `return err("无法读取用户目录");` converts to any Result with a compatible error type.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}
inline Err<std::string> err(const char* text) { return Err<std::string>{std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : data_(std::in_place_index<0>, v) {}
  Result(T&& v) : data_(std::in_place_index<0>, std::move(v)) {}
  template <class U,
            class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                     !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : data_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> e) : data_(std::in_place_index<1>, E(std::move(e.value))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// Success without a value.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Ok) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> e) : failed_(true), error_(std::move(e.value)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(failed_);
    return error_;
  }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  bool failed_ = false;
  E error_{};
};

template <class E = std::string>
using Status = Result<void, E>;

}  // namespace wrenlow

// Early return on failure: `WRENLOW_TRY(auto x, parse(...));` or `WRENLOW_TRY_STATUS(write(...));`
#define WRENLOW_CONCAT_INNER(a, b) a##b
#define WRENLOW_CONCAT(a, b) WRENLOW_CONCAT_INNER(a, b)
#define WRENLOW_TRY_IMPL(tmp, decl, expr)                       \
  auto tmp = (expr);                                            \
  if (!tmp.ok()) return ::wrenlow::err(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define WRENLOW_TRY(decl, expr) WRENLOW_TRY_IMPL(WRENLOW_CONCAT(wrenlow_try_, __LINE__), decl, expr)
#define WRENLOW_TRY_STATUS(expr)                                                                \
  do {                                                                                          \
    auto wrenlow_try_status = (expr);                                                           \
    if (!wrenlow_try_status.ok()) return ::wrenlow::err(std::move(wrenlow_try_status).error()); \
  } while (0)
