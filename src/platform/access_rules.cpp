/*
 * Builds the table of command grants from permission manifests and capability records, and answers
 * lookups in it. AccessRules::resolve expands each capability's permission identifiers through
 * resolve_permission into allowed and denied command names, merges the allowed ones into grants_
 * and takes the denied ones out at the end. After that, allows only reads the table.
 */
#include "platform/access_rules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace qc::platform {
namespace {

// Identifiers are spelled with hyphens where command names have underscores: the command
// "open_item" is matched by "allow-open-item" and "deny-open-item".
std::string hyphenated(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

struct Resolved {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// One permission identifier to the commands it allows or denies.
void resolve_permission(const Json& perms, const std::string& id, Resolved& out) {
  const auto& own = perms.at(perms.at("appPermissionSet").get<std::string>());
  const auto& manifests = perms.at("manifests");
  if (id.find(':') == std::string::npos) {
    for (const auto& c : own) {
      const std::string name = c.get<std::string>();
      if (id == "allow-" + hyphenated(name)) {
        out.allowed.push_back(name);
        return;
      }
      if (id == "deny-" + hyphenated(name)) {
        out.denied.push_back(name);
        return;
      }
    }
    throw std::runtime_error("unknown permission " + id);
  }
  // Members of an umbrella may be umbrellas themselves, so the manifest must keep them free of
  // cycles for the recursion to end.
  if (auto umbrella = perms.at("umbrella").find(id); umbrella != perms.at("umbrella").end()) {
    for (const auto& inner : *umbrella) resolve_permission(perms, inner.get<std::string>(), out);
    return;
  }
  // Splitting at the last colon lets an area contain colons: "core:event:allow-listen" gives the
  // area "core:event" and the rest "allow-listen", and with the manifest prefix "plugin:event" the
  // command is stored as "plugin:event|listen".
  const auto colon = id.rfind(':');
  const std::string area = id.substr(0, colon);
  const std::string rest = id.substr(colon + 1);
  auto manifest = manifests.find(area);
  if (manifest == manifests.end()) throw std::runtime_error("unknown permission area " + id);
  const std::string prefix = manifest->at("prefix").get<std::string>() + "|";
  if (rest == "default") {
    for (const auto& c : manifest->at("default")) out.allowed.push_back(prefix + c.get<std::string>());
    return;
  }
  for (const auto& c : manifest->at("commands")) {
    const std::string name = c.get<std::string>();
    if (rest == "allow-" + hyphenated(name)) {
      out.allowed.push_back(prefix + name);
      return;
    }
    if (rest == "deny-" + hyphenated(name)) {
      out.denied.push_back(prefix + name);
      return;
    }
  }
  throw std::runtime_error("unknown permission " + id);
}

}  // namespace

AccessRules AccessRules::resolve(const Json& permissions, const std::vector<Json>& capabilities) {
  AccessRules rules;
  // Collected over all capabilities before anything is erased, so a denial in the first record
  // also removes a grant made by the last.
  std::set<std::string> denied;
  for (const auto& cap : capabilities) {
    Resolved r;
    for (const auto& p : cap.at("permissions")) resolve_permission(permissions, p.get<std::string>(), r);
    const bool local = cap.value("local", true);
    for (const auto& command : r.allowed) {
      Grant& g = rules.grants_[command];
      // A new Grant starts with local_only true; one capability with "local" false clears it, and
      // no later one sets it again.
      g.local_only = g.local_only && local;
      for (const auto& w : cap.at("windows")) {
        const std::string label = w.get<std::string>();
        if (std::find(g.windows.begin(), g.windows.end(), label) == g.windows.end()) g.windows.push_back(label);
      }
    }
    denied.insert(r.denied.begin(), r.denied.end());
  }
  // A denial wins over every grant of the same command.
  for (const auto& d : denied) rules.grants_.erase(d);
  return rules;
}

bool AccessRules::allows(const std::string& command, const std::string& window, bool local_page) const {
  auto it = grants_.find(command);
  if (it == grants_.end()) return false;
  if (it->second.local_only && !local_page) return false;
  return std::find(it->second.windows.begin(), it->second.windows.end(), window) != it->second.windows.end();
}

bool event_listen_allowed(const std::string& window, const std::string& event) {
  if (window == "main") return true;
  const std::string area = window + ":";
  // The event must be longer than the area, so "mini:" alone is refused for "mini"; without the
  // empty-window test a window with no label would match events that start with a colon.
  return !window.empty() && event.size() > area.size() && event.compare(0, area.size(), area) == 0;
}

std::string acl_refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }
std::string command_not_found(const std::string& command) { return "Command " + command + " not found"; }

}  // namespace qc::platform
