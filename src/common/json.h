#pragma once
// One JSON type for the whole program. The ordered form keeps keys in insertion order, which is
// how every record is written (declared key order).
#include <nlohmann/json.hpp>

namespace qc {
using Json = nlohmann::ordered_json;
}  // namespace qc
