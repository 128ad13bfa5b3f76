#pragma once
// One JSON type for the whole program. The ordered form keeps keys in insertion order, which is
// how every record is written (declared key order).
#include <nlohmann/json.hpp>

#include <string_view>

namespace qc {
using Json = nlohmann::ordered_json;

// The deepest nesting read from outside (a page's command message, a devtool script line). Every
// later copy, comparison and dump of a value recurses once per level, so a hostile value nested a
// few hundred thousand levels deep would end the process on any of them.
inline constexpr int kMaxJsonDepth = 512;
inline constexpr const char* kJsonTooDeep = "JSON nested deeper than 512 levels";

struct BoundedJson {
  Json value;
  bool too_deep = false;  // something sat deeper than kMaxJsonDepth and was left out of `value`
};

// Parses `text` like Json::parse (throws Json::parse_error when it is malformed), leaving out every
// container nested deeper than kMaxJsonDepth. The shallow part stays readable, so a caller can
// still look at a name beside the deep value before refusing it.
BoundedJson parse_json_bounded(std::string_view text);

}  // namespace qc
