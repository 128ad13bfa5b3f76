#include <gtest/gtest.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gtk/desktop_entries.h"

namespace qc::platform::gtk {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct XdgHome {
  fs::path root;
  XdgHome() {
    char tmpl[] = "/tmp/qc-xdg-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~XdgHome() {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const EntryNames kNames{"quenbrix-companion.desktop", "Quenbrix Companion", "/opt/Quenbrix Companion/quenbrix-companion", ""};

TEST(DesktopEntries, ExecKeepsOddPathsOneArgument) {
  EXPECT_EQ(exec_line("/usr/bin/q", "%u"), "\"/usr/bin/q\" %u");
  EXPECT_EQ(exec_line("/opt/My App/q", ""), "\"/opt/My App/q\"");
  EXPECT_EQ(exec_line("/opt/a\"b$c`d/q", ""), "\"/opt/a\\\\\"b\\\\$c\\\\`d/q\"");
  EXPECT_EQ(exec_line("/opt/100%/q", "%u"), "\"/opt/100%%/q\" %u");
}

TEST(DesktopEntries, AutostartEntryWithoutExtraArguments) {
  XdgHome xdg;
  EXPECT_FALSE(autostart_enabled(kNames));
  ASSERT_TRUE(set_autostart(kNames, true));
  EXPECT_TRUE(autostart_enabled(kNames));
  const std::string text = read(xdg.root / "config" / "autostart" / "quenbrix-companion.desktop");
  EXPECT_NE(text.find("Exec=\"/opt/Quenbrix Companion/quenbrix-companion\"\n"), std::string::npos) << text;
  ASSERT_TRUE(set_autostart(kNames, false));
  EXPECT_FALSE(autostart_enabled(kNames));
  EXPECT_TRUE(set_autostart(kNames, false));  // already off
  // An entry the user switched off in the desktop's settings reads as off.
  ASSERT_TRUE(set_autostart(kNames, true));
  std::ofstream(xdg.root / "config" / "autostart" / "quenbrix-companion.desktop", std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostart_enabled(kNames));
}

TEST(DesktopEntries, SchemeHandlerEntryNamesOurScheme) {
  XdgHome xdg;
  const auto path = ensure_scheme_handler_entry(kNames, "quenbrix");
  ASSERT_TRUE(path);
  const std::string text = read(*path);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quenbrix;\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/Quenbrix Companion/quenbrix-companion\" %u\n"), std::string::npos);
  EXPECT_EQ(ensure_scheme_handler_entry(kNames, "quenbrix"), path);
}

// GIO reads the XDG folders once per process; each test runs in a process of its own.
std::string default_handler_of(const char* scheme) {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme);
  if (!info) return "";
  std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
  g_object_unref(info);
  return id;
}

// GIO ignores an entry whose program does not exist.
const EntryNames kRunnable{"quenbrix-companion.desktop", "Quenbrix Companion", "/bin/true", ""};

TEST(DesktopEntries, TheSchemeHandlerIsRegisteredWhereBrowsersLookItUp) {
  XdgHome xdg;
  ASSERT_TRUE(register_scheme_handler(kRunnable, "quenbrix"));
  EXPECT_EQ(default_handler_of("quenbrix"), "quenbrix-companion.desktop");
  EXPECT_NE(read(xdg.root / "config" / "mimeapps.list").find("x-scheme-handler/quenbrix=quenbrix-companion.desktop"),
            std::string::npos);
}

TEST(DesktopEntries, AHandlerTheUserChoseStaysTheDefault) {
  XdgHome xdg;
  fs::create_directories(xdg.root / "data" / "applications");
  fs::create_directories(xdg.root / "config");
  std::ofstream(xdg.root / "data" / "applications" / "other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/quenbrix;\n";
  std::ofstream(xdg.root / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/quenbrix=other.desktop\n";
  ASSERT_TRUE(register_scheme_handler(kRunnable, "quenbrix"));
  EXPECT_EQ(default_handler_of("quenbrix"), "other.desktop");
}

}  // namespace
}  // namespace qc::platform::gtk
