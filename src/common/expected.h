#pragma once
// A value or an error, in the manner of std::expected (which the compilers we build with lack):
// every subsystem's result is this one template with its own error type. Once std::expected is
// everywhere, this header becomes an alias of it and the ok()/take_error() conveniences go.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qc {

// How error() shows an error type. Most show the error itself; an error whose callers only ever
// want its text (qc::Error) specialises this to show the text.
template <class E>
struct ErrorView {
  static const E& view(const E& e) { return e; }
  static E&& take(E&& e) { return std::move(e); }
};

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  bool ok() const { return has_value(); }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  decltype(auto) error() const& { return ErrorView<E>::view(std::get<1>(v_)); }
  decltype(auto) error() && { return ErrorView<E>::take(std::get<1>(std::move(v_))); }
  // The error itself, whatever error() shows of it.
  const E& error_record() const& { return std::get<1>(v_); }
  E take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool has_value() const { return !error_.has_value(); }
  bool ok() const { return has_value(); }
  explicit operator bool() const { return has_value(); }

  decltype(auto) error() const& { return ErrorView<E>::view(*error_); }
  decltype(auto) error() && { return ErrorView<E>::take(std::move(*error_)); }
  const E& error_record() const& { return *error_; }
  E take_error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace qc
