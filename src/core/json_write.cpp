#include "core/json_write.h"

namespace qc {

Result<std::string> write_json(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string write_json_lossy(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qc
