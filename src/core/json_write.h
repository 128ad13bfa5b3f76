#pragma once
// The one compact JSON writer: no whitespace, keys in insertion (declared) order, every non-ASCII
// character as UTF-8. Text that is not valid UTF-8 cannot be written; the writer then answers its
// message instead of throwing.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qc {

Result<std::string> write_json(const Json& value);

// For records whose texts always come from parsed JSON (and so are valid UTF-8): never fails; an
// ill-formed sequence, should one ever get in, is written as U+FFFD.
std::string write_json_lossy(const Json& value);

// Builds an object whose keys are distinct by construction (a record's declared keys), in the
// order added, without the ordered map's search for an existing key on every insert.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t members) : value_(Json::object()) { container().reserve(members); }
  ObjectWriter& add(std::string_view key, Json member) {
    container().emplace_back(std::string(key), std::move(member));
    return *this;
  }
  Json done() { return std::move(value_); }

 private:
  Json::object_t::Container& container() {
    return static_cast<Json::object_t::Container&>(value_.get_ref<Json::object_t&>());
  }
  Json value_;
};

// An absent optional text is written as null.
inline Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// An object built from members whose names are known to be distinct (they come from a map): the
// members are appended without the ordered map's linear search for an existing key.
Json object_of_distinct(const std::map<std::string, std::string>& members);

// A list of texts as a JSON array of strings, in its order.
Json text_list_json(const std::vector<std::string>& texts);

template <class T, class F>
Json array_of(const std::vector<T>& items, F&& write) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(write(item));
  return out;
}

}  // namespace qc
