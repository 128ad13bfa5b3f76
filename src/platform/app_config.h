#pragma once
// The application's fixed configuration (config/app.json, embedded at build time): identity, the
// main window, the content security policy, the deep-link scheme, the shell-open scope and the
// service addresses. Read once at start; nothing changes it while the program runs.
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/platform.h"

namespace qc::platform {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string asset_scheme;  // our custom URI scheme for the embedded pages
  std::string asset_host;
  WindowSpec main_window;
  std::string csp;      // the production policy, as the header value
  std::string dev_csp;  // kept as data only: nothing in a release build selects it
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> shell_hosts;
  std::vector<std::string> updater_endpoints;
  std::string release_endpoint;  // the release server's https origin, from the service addresses
  std::string updater_pubkey;    // the minisign public key that every update must be signed with
  // End-to-end builds only (a build for users has neither): the certificate authority the updater
  // trusts in place of the system's, and the one server certificate the web view accepts for the
  // release host, both of the test's loopback release server.
  std::string release_ca_file;
  std::string release_certificate_file;
  std::vector<std::string> capabilities;
  Json services;

  // "<scheme>://<host>", the origin of every embedded page.
  std::string asset_origin() const { return asset_scheme + "://" + asset_host; }
  // The URL of an embedded page such as "index.html?view=mini".
  std::string page_url(const std::string& page) const { return asset_origin() + "/" + page; }
};

// Throws std::exception on a malformed record (the embedded data is checked by the tests).
AppConfig parse_app_config(const Json& config);

// config/app.json as the build compiled it in.
const AppConfig& built_in_app_config();

// "https://a.b/x" -> "a.b"; the text unchanged when it has no scheme.
std::string host_of(const std::string& origin);

}  // namespace qc::platform
