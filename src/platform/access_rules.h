#pragma once
// Which window may call which command. The table is resolved from the permission manifests and the
// capabilities in config/ (embedded at build time) and never changes while the program runs. Every
// call from a web view passes it before any handler sees the call.
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace qc::platform {

struct Grant {
  std::vector<std::string> windows;  // exact labels, in capability order
  bool local_only = true;            // only our own embedded pages may call
};

class AccessRules {
 public:
  // `permissions` is config/permissions.json; `capabilities` the enabled capability records in
  // the configured order. Throws std::runtime_error on a permission that names nothing, so a
  // broken manifest fails the build's tests rather than granting too much or too little.
  static AccessRules resolve(const Json& permissions, const std::vector<Json>& capabilities);

  bool allows(const std::string& command, const std::string& window, bool local_page) const;
  const std::map<std::string, Grant>& grants() const { return grants_; }

 private:
  std::map<std::string, Grant> grants_;
};

// Which events a window may subscribe to: "main" hears every event; any other window only the
// events of its own area ("mini:status" for "mini"), so codes and paths never reach it.
bool event_listen_allowed(const std::string& window, const std::string& event);

// The framework's two refusal texts.
std::string acl_refusal(const std::string& command);        // "Command <name> not allowed by ACL"
std::string command_not_found(const std::string& command);  // "Command <name> not found"

}  // namespace qc::platform
