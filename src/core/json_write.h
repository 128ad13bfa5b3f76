#pragma once
// The one compact JSON writer: no whitespace, keys in insertion (declared) order, every non-ASCII
// character as UTF-8. Text that is not valid UTF-8 cannot be written; the writer then answers its
// message instead of throwing.
#include <string>

#include "common/json.h"
#include "core/result.h"

namespace qc {

Result<std::string> write_json(const Json& value);

// For records whose texts always come from parsed JSON (and so are valid UTF-8): never fails; an
// ill-formed sequence, should one ever get in, is written as U+FFFD.
std::string write_json_lossy(const Json& value);

}  // namespace qc
