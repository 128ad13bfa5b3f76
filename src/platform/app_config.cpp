/*
 * Turns the configuration JSON into one AppConfig, filling in "$name" variables on the way.
 * parse_app_config copies the plain fields, then builds the variable table from the service
 * addresses and the values derived from them, and only then the policies and lists, because these
 * look their variables up in that table. A missing key, a wrong type or an unknown variable
 * throws, so a partly filled record is never returned.
 */
#include "platform/app_config.h"

#include <map>
#include <stdexcept>

namespace qc::platform {
namespace {

using Vars = std::map<std::string, std::string>;

// Only a '$' at the very start marks a variable; one further along is left as plain text.
std::string substitute(const std::string& text, const Vars& vars) {
  if (text.empty() || text[0] != '$') return text;
  // The longest variable that prefixes the text, so "$releaseEndpoint/companion/..." works.
  std::string best;
  for (const auto& [name, value] : vars) {
    if (text.compare(0, name.size() + 1, "$" + name) == 0 && name.size() > best.size()) best = name;
  }
  if (best.empty()) throw std::runtime_error("unknown configuration variable in " + text);
  // The extra 1 skips the '$'. With webAppHost set to "h", "$webAppHost:8" has a best name of 10
  // characters, keeps ":8" from position 11 on and gives "h:8".
  return vars.at(best) + text.substr(best.size() + 1);
}

// Directives in their configured order, each "name source source", joined by "; ".
std::string build_policy(const Json& directives, const Vars& vars) {
  // A directive whose sources all come out empty still appears as its bare name, which in a
  // content security policy allows no source at all; dropping the name would lift the restriction
  // instead.
  std::string out;
  for (const auto& [name, sources] : directives.items()) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      // A setting left empty (no analytics service in a build for users) grants nothing.
      const auto source = substitute(s.get<std::string>(), vars);
      if (!source.empty()) out += " " + source;
    }
  }
  return out;
}

std::vector<std::string> strings(const Json& list, const Vars& vars) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(substitute(s.get<std::string>(), vars));
  return out;
}

}  // namespace

std::string host_of(const std::string& origin) {
  const auto p = origin.find("://");
  if (p == std::string::npos) return origin;
  const auto start = p + 3;
  const auto end = origin.find('/', start);
  return origin.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

AppConfig parse_app_config(const Json& config) {
  AppConfig c;
  c.product_name = config.at("productName").get<std::string>();
  c.version = config.at("version").get<std::string>();
  c.identifier = config.at("identifier").get<std::string>();
  c.package_name = config.at("packageName").get<std::string>();
  c.asset_scheme = config.at("assetScheme").get<std::string>();
  c.asset_host = config.at("assetHost").get<std::string>();
  c.services = config.at("services");

  // Only the first window record is read; an empty list throws.
  const auto& w = config.at("windows").at(0);
  c.main_window.label = w.at("label").get<std::string>();
  c.main_window.title = w.at("title").get<std::string>();
  c.main_window.url = w.at("url").get<std::string>();
  c.main_window.width = w.at("width").get<int>();
  c.main_window.height = w.at("height").get<int>();
  c.main_window.min_width = w.at("minWidth").get<int>();
  c.main_window.min_height = w.at("minHeight").get<int>();

  Vars vars;
  // Each service name becomes a variable, so its value must be a string. The derived names are set
  // afterwards and replace a service of the same name.
  for (const auto& [k, v] : c.services.items()) vars[k] = v.get<std::string>();
  // Our page origin stands for both the asset origin and the command origin: the command channel
  // is a script-message handler, reached from pages of that origin only.
  vars["assetOrigin"] = c.asset_origin();
  vars["ipcOrigin"] = c.asset_origin();
  vars["publicSiteHost"] = host_of(vars.at("publicSiteBase"));
  vars["webAppHost"] = host_of(vars.at("webAppBase"));
  vars["releaseHost"] = host_of(vars.at("releaseEndpoint"));

  c.csp = build_policy(config.at("security").at("csp"), vars);
  c.dev_csp = build_policy(config.at("security").at("devCsp"), vars);
  const auto& plugins = config.at("plugins");
  c.deep_link_schemes = strings(plugins.at("deep-link").at("desktop").at("schemes"), vars);
  c.shell_hosts = strings(plugins.at("shell").at("open").at("hosts"), vars);
  c.updater_endpoints = strings(plugins.at("updater").at("endpoints"), vars);
  c.release_endpoint = vars.at("releaseEndpoint");
  c.updater_pubkey = plugins.at("updater").at("pubkey").get<std::string>();
  // The section may be absent, which leaves both file names empty, but when it is there it must
  // hold both keys.
  if (config.contains("loopbackRelease")) {
    const auto& loopback = config.at("loopbackRelease");
    c.release_ca_file = loopback.at("caFile").get<std::string>();
    c.release_certificate_file = loopback.at("certificate").get<std::string>();
  }
  for (const auto& cap : config.at("capabilities")) c.capabilities.push_back(cap.get<std::string>());
  return c;
}

}  // namespace qc::platform
