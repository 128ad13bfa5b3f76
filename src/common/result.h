#pragma once
// What every body and service returns: its value, or an error. Error texts cross the command
// boundary unchanged; a failure that callers or events tell apart carries its code word beside the
// text, never folded into it.
#include <string>
#include <utility>

#include "common/expected.h"

namespace qc {

struct Error {
  std::string text;
  // The stable word callers and events tell this failure apart by ("multiple_scrivx",
  // "watch_limit", "no_entry", ...); empty for a failure that is only its text.
  std::string code;
  // The log-safe kind word of the failure underneath ("WatchLimit", "InvalidData", ...), for the
  // log lines that name it; empty when there is none.
  std::string kind;
};

inline Error fail(std::string text) { return Error{std::move(text), {}, {}}; }
inline Error fail(std::string text, std::string code, std::string kind = {}) {
  return Error{std::move(text), std::move(code), std::move(kind)};
}

// Most callers of a Result only want the text of its error; error_record() gives the whole record.
template <>
struct ErrorView<Error> {
  static const std::string& view(const Error& e) { return e.text; }
  static std::string&& take(Error&& e) { return std::move(e.text); }
};

template <class T>
using Result = Expected<T, Error>;
using Status = Result<void>;

}  // namespace qc
