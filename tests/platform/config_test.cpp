// The embedded configuration and access rules, read from the same files the build embeds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/access_rules.h"
#include "platform/app_config.h"
#include "platform/shell_scope.h"

namespace qc::platform {
namespace {

// `rel` is taken below config/ of the source tree: "app.json" becomes
// QC_SOURCE_DIR/config/app.json.
Json read_json(const std::string& rel) {
  std::ifstream in(std::string(QC_SOURCE_DIR) + "/config/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

// Parsed afresh on each call, so a test that edits its own Json copy does not disturb another.
AppConfig config() { return parse_app_config(read_json("app.json")); }

AccessRules rules() {
  std::vector<Json> caps;
  // The ids in app.json choose the files, here capabilities/default.json and
  // capabilities/mini.json; a capability file not listed there takes no part. The loop keeps the
  // temporary config() alive because it binds to a member of it; a reference handed back by a
  // function call would not do that.
  for (const auto& id : config().capabilities) caps.push_back(read_json("capabilities/" + id + ".json"));
  return AccessRules::resolve(read_json("permissions.json"), caps);
}

// The literals must change together with app.json: a version bump there fails here until 0.1.24 is
// changed too.
TEST(AppConfig, IdentityAndMainWindow) {
  const auto c = config();
  EXPECT_EQ(c.product_name, "Quenbrix Companion");
  EXPECT_EQ(c.version, "0.1.24");
  EXPECT_EQ(c.identifier, "com.quenbrix.companion");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.url, "index.html");
  EXPECT_EQ(c.main_window.width, 480);
  EXPECT_EQ(c.main_window.height, 760);
  EXPECT_EQ(c.main_window.min_width, 400);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"quenbrix"});
  EXPECT_EQ(c.updater_endpoints,
            std::vector<std::string>{"https://releases.quenbrix.com/companion/stable/latest.json"});
  EXPECT_EQ(c.release_endpoint, "https://releases.quenbrix.com");
  EXPECT_EQ(c.updater_pubkey, read_json("app.json")["plugins"]["updater"]["pubkey"].get<std::string>());
  // The comparison above would also hold if the key were empty on both sides, so its presence is
  // checked apart.
  EXPECT_FALSE(c.updater_pubkey.empty());
  EXPECT_EQ(c.capabilities, (std::vector<std::string>{"default", "mini"}));
}

TEST(AppConfig, ProductionPolicyInOrderWithOurOrigins) {
  // The whole policy is compared as one string, so moving a directive, or a source inside one,
  // fails even where a browser would treat both the same.
  EXPECT_EQ(config().csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: quenbrix-app://localhost data:; font-src 'self'; "
            "connect-src 'self' ipc: quenbrix-app://localhost https://app.quenbrix.com "
            "https://api.quenbrix.com https://releases.quenbrix.com; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  // The accounts host and the public site are never reachable from a page.
  EXPECT_EQ(config().csp.find("accounts."), std::string::npos);
  EXPECT_EQ(config().csp.find("https://quenbrix.com"), std::string::npos);
  EXPECT_EQ(config().csp.find("unsafe-eval"), std::string::npos);
}

// A build for users has no analytics service: its empty capture base leaves connect-src without a
// gap or a stray source, and a configured one joins it where the configuration puts it.
TEST(AppConfig, AnalyticsCaptureBaseJoinsConnectSrcOnlyWhenSet) {
  auto json = read_json("app.json");
  EXPECT_EQ(json["services"]["analyticsCaptureBase"], "");
  for (const auto& policy : {config().csp, config().dev_csp}) {
    // An empty source would show as two spaces in the middle of a directive or as a space before
    // the semicolon at its end. The third check pins the release host as the last source of
    // connect-src.
    EXPECT_EQ(policy.find("  "), std::string::npos) << policy;
    EXPECT_EQ(policy.find(" ;"), std::string::npos) << policy;
    EXPECT_NE(policy.find("https://releases.quenbrix.com; object-src"), std::string::npos) << policy;
  }
  // The base is put into the Json and parsed again, because the policy text comes out of
  // parse_app_config. The new source follows the release host and stays inside connect-src.
  json["services"]["analyticsCaptureBase"] = "https://capture.example.test";
  const auto c = parse_app_config(json);
  EXPECT_NE(c.csp.find("https://releases.quenbrix.com https://capture.example.test; object-src"), std::string::npos)
      << c.csp;
}

// The shipped configuration trusts the system's certificates only; an end-to-end build's copy names
// the test's authority and server certificate, and both reach the parsed configuration.
TEST(AppConfig, LoopbackReleaseTrustOnlyWhereTheConfigurationNamesIt) {
  const auto shipped = config();
  EXPECT_TRUE(shipped.release_ca_file.empty());
  EXPECT_TRUE(shipped.release_certificate_file.empty());
  auto json = read_json("app.json");
  json["loopbackRelease"] = {{"caFile", "/b/e2e-release/ca.crt"}, {"certificate", "/b/e2e-release/server.crt"}};
  const auto e2e = parse_app_config(json);
  EXPECT_EQ(e2e.release_ca_file, "/b/e2e-release/ca.crt");
  EXPECT_EQ(e2e.release_certificate_file, "/b/e2e-release/server.crt");
  // Assigning the whole object drops the certificate set above. The authority without the
  // certificate makes the parse throw, so the two have to be given together.
  json["loopbackRelease"] = {{"caFile", "/b/e2e-release/ca.crt"}};
  EXPECT_ANY_THROW(parse_app_config(json));
}

TEST(AccessRules, TableHasEveryGrantAndNothingElse) {
  const auto r = rules();
  // These totals change with the permission and capability files: a command granted or withdrawn
  // there needs the numbers here changed as well. Of the 169 grants 65 are the program's own,
  // which leaves 104 for plugins.
  EXPECT_EQ(r.grants().size(), 169u);
  std::size_t own = 0, mini = 0;
  for (const auto& [command, grant] : r.grants()) {
    // rfind from position 0 can match only at the start, so this is a prefix test:
    // plugin:app|version gives 0 and counts as a plugin's, mini_get_status gives npos and counts
    // as our own.
    if (command.rfind("plugin:", 0) != 0) ++own;
    // main comes first in every grant, including those shared with mini, so the mini window holds
    // no command that main lacks.
    EXPECT_EQ(grant.windows.front(), "main") << command;
    EXPECT_TRUE(grant.local_only) << command;
    if (grant.windows.size() > 1) {
      ++mini;
      EXPECT_EQ(grant.windows[1], "mini");
    }
  }
  EXPECT_EQ(own, 65u);
  EXPECT_EQ(mini, 4u);  // mini_get_status, mini_open_main, event listen and unlisten
}

TEST(AccessRules, CallsByWindowAndPage) {
  const auto r = rules();
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // A call passes only when the command is granted, to that window, and the page is local.
  // begin_account_transition shows each part: allowed from a local page in main, refused from a
  // remote page there, and refused from mini, from an unknown window and from an empty label. An
  // unknown command is refused like an ungranted one, so allows alone does not tell them apart.
  const Case cases[] = {
      {"begin_account_transition", "main", true, true},
      {"get_watched_paths", "main", true, true},           // granted though the interface never calls it
      {"begin_account_transition", "main", false, false},  // a remote page in the main window
      {"plugin:app|version", "main", false, false},
      {"begin_account_transition", "mini", true, false},
      {"publish_mini_status", "mini", true, false},
      {"get_credential", "mini", true, false},
      {"plugin:app|version", "mini", true, false},
      {"mini_get_status", "mini", true, true},
      {"mini_open_main", "mini", true, true},
      {"plugin:event|listen", "mini", true, true},
      {"plugin:event|unlisten", "mini", true, true},
      {"plugin:event|emit", "mini", true, false},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "main", true, false},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:webview|create_webview", "main", true, false},
      {"plugin:process|restart", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:autostart|is_enabled", "main", true, true},
      {"no_such_command", "main", true, false},
      {"begin_account_transition", "other", true, false},
      {"begin_account_transition", "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.allows(c.command, c.window, c.local), c.allowed) << c.command << " from " << c.window;
  }
  // headless_test.cpp expects the same two wordings from the command channel, so a change of
  // either text has to be made there too.
  EXPECT_EQ(acl_refusal("x"), "Command x not allowed by ACL");
  EXPECT_EQ(command_not_found("x"), "Command x not found");
}

TEST(AccessRules, DenialWinsAndUnknownPermissionsFail) {
  const Json perms = read_json("permissions.json");
  // get_credential is both allowed and denied by one capability, and the denial wins.
  // stop_watching, allowed beside it, shows that a denial takes away only its own command.
  Json cap = {{"identifier", "t"},
              {"windows", {"main"}},
              {"permissions", {"allow-get-credential", "deny-get-credential", "allow-stop-watching"}}};
  const auto r = AccessRules::resolve(perms, {cap});
  EXPECT_FALSE(r.allows("get_credential", "main", true));
  EXPECT_TRUE(r.allows("stop_watching", "main", true));
  // A permission name that permissions.json does not define fails the whole resolve instead of
  // being passed over, so a misspelt grant shows at once.
  Json bad = {{"identifier", "t"}, {"windows", {"main"}}, {"permissions", {"allow-get-everything"}}};
  EXPECT_THROW(AccessRules::resolve(perms, {bad}), std::runtime_error);
}

// Main may listen to events of other areas. Mini needs its own label, the colon directly after it,
// and a name behind that: mini:status passes, while mini: has no name and minix:status belongs to
// another label. The last check keeps an empty label from matching an event that starts with a
// colon.
TEST(AccessRules, OnlyMainHearsEventsOfOtherAreas) {
  EXPECT_TRUE(event_listen_allowed("main", "watcher:error"));
  EXPECT_TRUE(event_listen_allowed("main", "deep-link://new-url"));
  EXPECT_TRUE(event_listen_allowed("mini", "mini:status"));
  EXPECT_FALSE(event_listen_allowed("mini", "deep-link://new-url"));
  EXPECT_FALSE(event_listen_allowed("mini", "watcher:error"));
  EXPECT_FALSE(event_listen_allowed("mini", "mini:"));
  EXPECT_FALSE(event_listen_allowed("mini", "minix:status"));
  EXPECT_FALSE(event_listen_allowed("", ":x"));
}

TEST(ShellScope, OnlyHttpsToTheFourHosts) {
  const auto hosts = config().shell_hosts;
  ASSERT_EQ(hosts.size(), 4u);
  struct Case {
    const char* target;
    bool allowed;
  };
  // The scheme must be lower-case https and the host must match whole: a port, a longer host name,
  // a user part before @ or an allowed address inside the query is refused. The dot is a plain
  // dot, so appxquenbrix.com fails. Spaces are refused, the no-break space included, while other
  // non-ASCII letters such as é pass. That row splits its literal because b is a hex digit and
  // would otherwise join the \xa0 escape.
  const Case cases[] = {
      {"https://app.quenbrix.com", true},
      {"https://app.quenbrix.com/", true},
      {"https://app.quenbrix.com/docs/x?y=1#z", true},
      {"https://quenbrix.com/help", true},
      {"https://accounts.quenbrix.com/login", true},
      {"https://releases.quenbrix.com/companion", true},
      {"http://app.quenbrix.com/", false},
      {"https://app.quenbrix.com:8443/", false},
      {"https://app.quenbrix.com.evil.example/", false},
      {"https://appxquenbrix.com/", false},
      {"https://evil.example/?u=https://app.quenbrix.com/", false},
      {"https://app.quenbrix.com/a b", false},
      {"https://app.quenbrix.com/a\tb", false},
      {"https://app.quenbrix.com/a\xc2\xa0"
       "b",
       false},  // no-break space
      {"https://app.quenbrix.com/caf\xc3\xa9", true},
      {"https://app.quenbrix.com@evil.example/", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"", false},
      {"HTTPS://app.quenbrix.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_scope_allows(c.target, hosts), c.allowed) << c.target;
}

}  // namespace
}  // namespace qc::platform
