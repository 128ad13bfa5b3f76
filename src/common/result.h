#pragma once
// What every body and service returns: its value, or one plain error text. Error texts cross the
// command boundary unchanged, so they are kept as plain strings, never as structured errors.
#include <string>
#include <utility>

#include "common/expected.h"

namespace qc {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// Callers of a Result only ever want the text of its error.
template <>
struct ErrorView<Error> {
  static const std::string& view(const Error& e) { return e.text; }
  static std::string&& take(Error&& e) { return std::move(e.text); }
};

template <class T>
using Result = Expected<T, Error>;
using Status = Result<void>;

}  // namespace qc
