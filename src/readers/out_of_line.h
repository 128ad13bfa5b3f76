#pragma once
// A value that most records lack, held behind one pointer: a record without it pays eight bytes
// instead of the value's full size, and one with it pays one allocation. Copies are deep, so the
// record keeps plain value semantics; the interface is the read side of std::optional.
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qc::readers {

template <class T>
class OutOfLine {
 public:
  OutOfLine() = default;
  OutOfLine(std::nullopt_t) {}       // NOLINT: implicit on purpose, as std::optional's
  OutOfLine(std::optional<T> value)  // NOLINT
      : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, OutOfLine> &&
           !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
           !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> && std::constructible_from<T, U&&>)
      OutOfLine(U&& value)  // NOLINT
      : value_(std::make_unique<T>(std::forward<U>(value))) {}

  OutOfLine(const OutOfLine& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  ~OutOfLine() = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace qc::readers
