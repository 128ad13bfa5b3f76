/*
 * Checks the desktop entry files that start the program at login and make it the handler of its
 * link scheme. Cases about file text build an XdgHome, call the function under test and read the
 * written entry back from the temporary folders. Cases about what GIO makes of those entries go
 * through register_in_own_process, which does the same in a forked child and sends its findings
 * back over a pipe. The XDG variables are shared by the whole process, so an XdgHome has to be
 * alive before any entry is written or looked up.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kit/process.h"
#include "kit/temp_folder.h"
#include "platform/gtk/desktop_entries.h"

namespace qc::platform::gtk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// text search in the caller.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points the two XDG variables at a temporary folder for its lifetime. The member temp has to stay
// declared before root, which is initialised from it. The destructor unsets the variables and does
// not bring back earlier values.
struct XdgHome {
  qc::testing::TempFolder temp{"qc-xdg"};
  const fs::path root = temp.path();
  XdgHome() {
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~XdgHome() {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
};

// The program path holds a space, so entries written from these names must show the quoted form of
// Exec.
const EntryNames kNames{"quenbrix-companion.desktop", "Quenbrix Companion",
                        "/opt/Quenbrix Companion/quenbrix-companion", ""};

// Three rules meet here. A percent sign is doubled with or without quotes, so "100%" becomes
// "100%%". Field codes such as %u stay outside the quotes. Inside them a quote, dollar or backtick
// gets two backslashes in the file, because the entry's string values are unescaped once before
// the quoting is.
TEST(DesktopEntries, ExecQuotesOnlyPathsThatNeedIt) {
  struct Case {
    const char* path;
    const char* codes;
    const char* line;
  };
  // A plain path stays bare: xdg-open's generic path would run the quotes as part of the name.
  const Case cases[] = {
      {"/usr/bin/q", "%u", "/usr/bin/q %u"},
      {"/home/ann/.local/bin/quenbrix-companion", "", "/home/ann/.local/bin/quenbrix-companion"},
      {"/opt/100%/q", "%u", "/opt/100%%/q %u"},
      {"/opt/a=b,c+d@e:f/q", "", "/opt/a=b,c+d@e:f/q"},
      {"/opt/My App/q", "", "\"/opt/My App/q\""},
      {"/opt/a\"b$c`d/q", "", "\"/opt/a\\\\\"b\\\\$c\\\\`d/q\""},
      {"/opt/it's/q", "%u", "\"/opt/it's/q\" %u"},
      {"/opt/~x/q", "", "\"/opt/~x/q\""},
      {"/opt/a;b/q", "", "\"/opt/a;b/q\""},
      {"/opt/(x)/100%/q", "%u", "\"/opt/(x)/100%%/q\" %u"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_line(c.path, c.codes), c.line) << c.path;
}

TEST(DesktopEntries, EntriesAreReadableByAllWhateverTheUmask) {
  XdgHome xdg;
  // Under this mask a newly created file would normally get 0666 without the masked bits, that is
  // 0600. Reaching 0644 takes an explicit change of mode.
  const mode_t before = umask(077);
  const auto path = ensure_scheme_handler_entry(kNames, "quenbrix");
  const bool autostart = set_autostart(kNames, true);
  // The mask belongs to the whole process, so it is put back before the assertions, which may
  // leave the test early.
  umask(before);
  ASSERT_TRUE(path);
  ASSERT_TRUE(autostart);
  for (const auto& p : {*path, xdg.root / "config" / "autostart" / "quenbrix-companion.desktop"}) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0644)) << p;
  }
}

TEST(DesktopEntries, AutostartEntryWithoutExtraArguments) {
  XdgHome xdg;
  EXPECT_FALSE(autostart_enabled(kNames));
  ASSERT_TRUE(set_autostart(kNames, true));
  EXPECT_TRUE(autostart_enabled(kNames));
  const std::string text = read_text(xdg.root / "config" / "autostart" / "quenbrix-companion.desktop");
  // The line break right after the closing quote shows that nothing follows the path.
  EXPECT_NE(text.find("Exec=\"/opt/Quenbrix Companion/quenbrix-companion\"\n"), std::string::npos) << text;
  ASSERT_TRUE(set_autostart(kNames, false));
  EXPECT_FALSE(autostart_enabled(kNames));
  EXPECT_TRUE(set_autostart(kNames, false));  // already off
  // An entry the user switched off in the desktop's settings reads as off.
  ASSERT_TRUE(set_autostart(kNames, true));
  // Appending leaves the written entry as it was and adds the key, so the file still exists and
  // only its content says off.
  std::ofstream(xdg.root / "config" / "autostart" / "quenbrix-companion.desktop", std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(autostart_enabled(kNames));
}

TEST(DesktopEntries, SchemeHandlerEntryNamesOurScheme) {
  XdgHome xdg;
  const auto path = ensure_scheme_handler_entry(kNames, "quenbrix");
  ASSERT_TRUE(path);
  const std::string text = read_text(*path);
  EXPECT_NE(text.find("MimeType=x-scheme-handler/quenbrix;\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/Quenbrix Companion/quenbrix-companion\" %u\n"), std::string::npos);
  // A second call with the entry already in place succeeds and names the same file.
  EXPECT_EQ(ensure_scheme_handler_entry(kNames, "quenbrix"), path);
}

// GIO reads the XDG folders once per process and keeps its index of entries and associations:
// a case run after another in the same process would see the first one's folders. Each GIO case
// therefore registers and looks up in a child process of its own, with fresh folders, and hands
// back the default handler and the associations file.
struct Registration {
  bool registered = false;
  std::string default_handler;
  std::string mimeapps;
};

// Forks, registers in the child and sends the findings as one text: "1" or "0", the default
// handler's id, a line break, then the content of mimeapps.list. The prepare callback runs in the
// child before registration and can fill the fresh folders. A failed pipe, or a child that wrote
// nothing, yields a Registration that reads as not registered.
Registration register_in_own_process(const EntryNames& names, const std::function<void(const fs::path&)>& prepare) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string out;
    {
      // The inner block ends the XdgHome before _exit, which runs no destructors.
      XdgHome xdg;
      prepare(xdg.root);
      out += register_scheme_handler(names, "quenbrix") ? "1" : "0";
      if (GAppInfo* info = g_app_info_get_default_for_uri_scheme("quenbrix")) {
        // The id belongs to info, so it is copied into out before the reference is dropped.
        if (const char* id = g_app_info_get_id(info)) out += id;
        g_object_unref(info);
      }
      out += '\n' + read_text(xdg.root / "config" / "mimeapps.list");
    }
    (void)!write(pipe_fds[1], out.data(), out.size());
    // Leaves without the exit handlers and buffered output that the child inherited from the test
    // runner.
    _exit(0);
  }
  // While the parent still holds a write end, the pipe cannot reach end of file, even after the
  // child is gone.
  close(pipe_fds[1]);
  const std::string got = ::qc::testing::drain_and_reap(pipe_fds[0], child);
  Registration r;
  if (got.empty()) return r;
  r.registered = got[0] == '1';
  const auto nl = got.find('\n');
  // Skips the leading flag. In "1other.desktop" plus a line break, the break is at index 14, so 13
  // characters from index 1 give "other.desktop".
  r.default_handler = got.substr(1, nl == std::string::npos ? std::string::npos : nl - 1);
  if (nl != std::string::npos) r.mimeapps = got.substr(nl + 1);
  return r;
}

// GIO ignores an entry whose program does not exist.
const EntryNames kRunnable{"quenbrix-companion.desktop", "Quenbrix Companion", "/bin/true", ""};

TEST(DesktopEntries, TheSchemeHandlerIsRegisteredWhereBrowsersLookItUp) {
  const auto r = register_in_own_process(kRunnable, [](const fs::path&) {});
  EXPECT_TRUE(r.registered);
  EXPECT_EQ(r.default_handler, "quenbrix-companion.desktop");
  EXPECT_NE(r.mimeapps.find("x-scheme-handler/quenbrix=quenbrix-companion.desktop"), std::string::npos) << r.mimeapps;
}

// Registration must still report success when another program is already the default, and must
// leave that choice alone.
TEST(DesktopEntries, AHandlerTheUserChoseStaysTheDefault) {
  const auto r = register_in_own_process(kRunnable, [](const fs::path& root) {
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    // The rival entry runs /bin/true, a program that exists, so GIO accepts it as a handler.
    std::ofstream(root / "data" / "applications" / "other.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/quenbrix;\n";
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/quenbrix=other.desktop\n";
  });
  EXPECT_TRUE(r.registered);
  EXPECT_EQ(r.default_handler, "other.desktop");
}

}  // namespace
}  // namespace qc::platform::gtk
