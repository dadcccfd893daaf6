// Stand-in for std::expected when the fuzz build's clang cannot use libstdc++'s <expected>
// (clang before 19 announces concepts as 201907L, and GCC 12's <expected> is then empty). Force-
// included by fuzz/run-release-fuzzer.sh; it covers what the code here uses and nothing more,
// and steps aside wherever the library's own std::expected is there.
#pragma once

#include <version>

#if __cplusplus > 202002L && !defined(__cpp_lib_expected)

#include <cstdlib>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks an error so that expected can tell it from a value: when T and E are both std::string, a
// plain string becomes the value and a wrapped one the error.
template <class E>
class unexpected {
 public:
  // Leaves out unexpected itself, so that copying one uses the copy constructor instead of
  // wrapping it again.
  template <class G = E>
    requires(!is_same_v<remove_cvref_t<G>, unexpected> && is_constructible_v<E, G>)
  constexpr explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// The constructor's G says nothing about E, so deduction needs this guide. Taking E by value turns
// a string literal into const char*.
template <class E>
unexpected(E) -> unexpected<E>;

// Holds the value at variant index 0 or the error at index 1. Access goes by index, not by type,
// so T and E may be the same type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected()
    requires is_default_constructible_v<T>
      : state_(in_place_index<0>) {}
  // Implicit, so a function can simply return its value. The constraints keep copies and wrapped
  // errors away from this overload, which would otherwise compete for them.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, unexpected<E>> && is_constructible_v<T, U>)
  constexpr expected(U&& value) : state_(in_place_index<0>, std::forward<U>(value)) {}
  // G may differ from E: an unexpected<const char*> can fill a std::string error.
  template <class G>
  constexpr expected(const unexpected<G>& error) : state_(in_place_index<1>, error.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& error)
      : state_(in_place_index<1>, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // The comma runs Check first, so asking an error for its value aborts the process instead of
  // throwing.
  constexpr T& value() & { return Check(), std::get<0>(state_); }
  constexpr const T& value() const& { return Check(), std::get<0>(state_); }
  constexpr T&& value() && { return Check(), std::get<0>(std::move(state_)); }
  // No Check here, but std::get tests the index itself and throws bad_variant_access when an error
  // is held.
  constexpr T& operator*() & { return std::get<0>(state_); }
  constexpr const T& operator*() const& { return std::get<0>(state_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(state_)); }
  constexpr T* operator->() { return &std::get<0>(state_); }
  constexpr const T* operator->() const { return &std::get<0>(state_); }
  template <class U>
  constexpr T value_or(U&& other) const& {
    // The fallback is converted only when an error is held; otherwise the value is copied and
    // stays in place.
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }

  // The mirror of operator*: std::get throws when a value is held, so test has_value first.
  constexpr E& error() & { return std::get<1>(state_); }
  constexpr const E& error() const& { return std::get<1>(state_); }
  constexpr E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  void Check() const {
    if (!has_value()) std::abort();
  }
  variant<T, E> state_;
};

// A variant cannot hold void, so monostate at index 0 stands for success, and a
// default-constructed object is a success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;

  constexpr expected() : state_(in_place_index<0>) {}
  template <class G>
  constexpr expected(const unexpected<G>& error) : state_(in_place_index<1>, error.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& error)
      : state_(in_place_index<1>, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (!has_value()) std::abort();
  }
  // Does nothing and checks nothing, even when an error is held; value() is the call that aborts.
  constexpr void operator*() const noexcept {}

  constexpr E& error() & { return std::get<1>(state_); }
  constexpr const E& error() const& { return std::get<1>(state_); }
  constexpr E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  variant<monostate, E> state_;
};

}  // namespace std

#endif
