#include "common/json.h"

namespace qc {

BoundedJson parse_json_bounded(std::string_view text) {
  BoundedJson out;
  // The parser itself keeps its nesting on the heap; only what it builds is bounded here. `depth`
  // counts the containers already open, so the top-level value has depth 0.
  out.value = Json::parse(text, [&out](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) {
      out.too_deep = true;
      return false;
    }
    return true;
  });
  return out;
}

}  // namespace qc
