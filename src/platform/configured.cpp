/*
 * Parses the compiled-in configuration texts, looked up by name. Access rules start from the
 * application configuration: each capability id it lists names one more text, and an id without a
 * text throws instead of being skipped.
 */
#include "platform/configured.h"

#include <stdexcept>
#include <string>

namespace qc::platform {

namespace {
Json text_of(const std::string& name) {
  const char* t = configured_text(name.c_str());
  if (!t) throw std::runtime_error("configuration lacks " + name);
  return Json::parse(t);
}
}  // namespace

AppConfig configured_app_config() { return parse_app_config(text_of("app.json")); }

AccessRules configured_access_rules() {
  const AppConfig config = configured_app_config();
  std::vector<Json> caps;
  for (const auto& id : config.capabilities) caps.push_back(text_of("capabilities/" + id + ".json"));
  return AccessRules::resolve(text_of("permissions.json"), caps);
}

}  // namespace qc::platform
