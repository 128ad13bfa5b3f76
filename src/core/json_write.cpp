/*
 * Dumps JSON values to compact text and builds objects and string arrays by appending directly to
 * the library's own containers.
 */
#include "core/json_write.h"

namespace qc {

Result<std::string> write_json(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// Indent -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
std::string write_json_lossy(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json object_of_distinct(const std::map<std::string, std::string>& members) {
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  using Container = Json::object_t::Container;
  auto& container = static_cast<Container&>(object);
  container.reserve(members.size());
  // Members follow the map's order, sorted by name, not the order in which they were added.
  for (const auto& [name, value] : members) container.emplace_back(name, value);
  return out;
}

Json text_list_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(texts.size());
  for (const auto& t : texts) array.emplace_back(t);
  return out;
}

}  // namespace qc
