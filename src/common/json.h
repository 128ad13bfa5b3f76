#pragma once
// One JSON type for the whole program. The ordered form keeps keys in insertion order, which is
// how every record is written (declared key order).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// A stored list (a JSON array of unsigned numbers or of texts), or an empty list when the text is
// not such an array: a damaged setting reads as nothing remembered rather than failing its reader.
template <class T>
std::vector<T> stored_json_list(std::string_view text) {
  static_assert(std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::string>);
  try {
    const Json value = Json::parse(text);
    if (!value.is_array()) return {};
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (!item.is_number_unsigned()) return {};
      } else {
        if (!item.is_string()) return {};
      }
      out.push_back(item.get<T>());
    }
    return out;
  } catch (const Json::exception&) {
    return {};
  }
}

}  // namespace qc
