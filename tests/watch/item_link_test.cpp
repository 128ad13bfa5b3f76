/*
 * Checks how a watched path and a document id become something the desktop can open, from byte
 * encoding up to the shell call. Table rows pin the strict conversion, which can refuse its input,
 * and a separate test pins the looser deep link, which hands back a plain string. The probe test
 * covers real files and a check that never answers in time. The last test joins the pieces: a path
 * must be among the watchers in the app state before a link or file reaches the headless shell.
 */
#include "watch/item_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "watch_test_support.h"

namespace qc::watch {
namespace {

TEST(ItemLink, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b/c?d#e&f=g"), "a%20b%2Fc%3Fd%23e%26f%3Dg");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");  // each byte of a non-ASCII character
  // The path variant leaves slashes alone, even doubled ones, but encodes a backslash as %5C.
  // Windows separators therefore have to become slashes before encoding if they are to survive as
  // separators.
  EXPECT_EQ(percent_encode_path("/My Books//N\\x"), "/My%20Books//N%5Cx");
}

TEST(ItemLink, TargetsAndLinks) {
  struct Case {
    const char* path;
    // An id of nothing but whitespace counts as missing, and the no-break space (C2 A0) is
    // whitespace here. Any other id keeps its outer spaces, so " U1 " ends up as %20U1%20.
    // Screenplay paths need no id.
    const char* uuid;
    const char* target;  // native_open_target, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"C:\\Books\\Novel.scriv", "2F1A-77", "x-scrivener-item://C:/Books/Novel.scriv?id=2F1A-77", true},
      {"C:\\My Books\\Novel.scriv", "a b", "x-scrivener-item://C:/My%20Books/Novel.scriv?id=a%20b", true},
      {"\\\\?\\C:\\Books\\Novel.scriv", "2F1A-77", "x-scrivener-item://C:/Books/Novel.scriv?id=2F1A-77", true},
      {"c:/Books/Novel.scriv", "X", "x-scrivener-item://c:/Books/Novel.scriv?id=X", true},
      {"/home/me/Novel.scriv", "U1", "x-scrivener-item:///home/me/Novel.scriv?id=U1", true},
      {"rel/Novel.scriv", "U1", "x-scrivener-item:///rel/Novel.scriv?id=U1", true},
      {"/home/me/Script.FDX", "", "/home/me/Script.FDX", true},
      // What the watch start takes for a screenplay: a folder "x.fdx/" is one, a bare ".fdx" name not.
      {"/home/me/Script.fdx/", "U1", "/home/me/Script.fdx/", true},
      {"/home/me/.fdx", "U1", "x-scrivener-item:///home/me/.fdx?id=U1", true},
      {"/home/me/Novel.scriv", "", "missing document id", false},
      {"/home/me/Novel.scriv", "   ", "missing document id", false},
      {"/home/me/Novel.scriv", " \t\xC2\xA0", "missing document id", false},
      {"/home/me/Novel.scriv", " U1 ", "x-scrivener-item:///home/me/Novel.scriv?id=%20U1%20", true},
      {"\\\\server\\share\\Novel.scriv", "U1", "unsupported network path", false},
      {"\\\\?\\UNC\\server\\share\\Novel.scriv", "U1", "unsupported network path", false},
      {"//server/share/Novel.scriv", "U1", "unsupported network path", false},
  };
  for (const auto& c : cases) {
    auto r = native_open_target(c.path, c.uuid);
    // ASSERT leaves the whole test at the first wrong outcome, so later rows don't run; a wrong
    // text below lets the loop go on.
    ASSERT_EQ(r.ok(), c.ok) << c.path;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.target) << c.path;
  }
}

TEST(ItemLink, DeepLinkTestsTheExtensionCaseSensitivelyAndKeepsTheUuid) {
  EXPECT_EQ(generate_deep_link("/x/Script.fdx", "u"), "/x/Script.fdx");
  EXPECT_EQ(generate_deep_link("/x/Script.FDX", "u"), "x-scrivener-item:///x/Script.FDX?id=u");
  EXPECT_EQ(generate_deep_link("/x/N.scriv", "a b"), "x-scrivener-item:///x/N.scriv?id=a b");
  // A share is not refused here: its backslashes are encoded as ordinary bytes behind an added
  // slash.
  EXPECT_EQ(generate_deep_link("\\\\server\\s\\N.scriv", "u"), "x-scrivener-item:///%5C%5Cserver%5Cs%5CN.scriv?id=u");
}

TEST(ItemLink, ProbeAnswersWithinItsTimeout) {
  test::TempDir dir;
  test::write_file(dir.path() / "Script.fdx", "x");
  std::filesystem::create_directories(dir.path() / "Novel.scriv");
  EXPECT_TRUE(probe_source_reachable((dir.path() / "Script.fdx").string()).ok());
  EXPECT_TRUE(probe_source_reachable((dir.path() / "Novel.scriv").string()).ok());
  EXPECT_EQ(probe_source_reachable((dir.path() / "Novel.scriv" / "x.fdx").string()).error(), "source not found");
  EXPECT_EQ(probe_source_reachable((dir.path() / "Script.fdx" / "sub").string()).error(), "source not found");

  // A check that hangs, like a dead network drive: the caller gets its answer at the timeout.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The flag is captured as a shared pointer by value, because the check may still be polling it
  // after the probe has given up.
  auto hanging = [release](const std::string&) -> Status {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
  };
  auto r = probe_source_reachable("/any", hanging, std::chrono::milliseconds(50));
  EXPECT_EQ(r.error(), "source unreachable");
  // Ends the polling loop, which would otherwise keep spinning after the assertion.
  release->store(true);
}

}  // namespace
}  // namespace qc::watch

#include "platform/headless/headless_platform.h"
#include "watch/open_item.h"

namespace qc::watch {
namespace {

TEST(OpenInNativeApp, OpensOnlyWatchedSourcesThroughTheShell) {
  platform::HeadlessPlatform platform;
  AppState state;
  App app(platform, state);
  test::TempDir dir;
  const auto bundle = (dir.path() / "My Novel.scriv").string();
  const auto script = (dir.path() / "Pilot.FDX").string();
  std::filesystem::create_directories(bundle);
  test::write_file(script, "x");
  // The key is the exact path string, which is why the trailing slash below misses. The lock is a
  // temporary, released at the end of each statement.
  for (const auto& p : {bundle, script}) state.watchers.lock()->emplace(p, WatcherEntry{{}, p, 0});

  EXPECT_EQ(open_in_native_app(app, bundle + "/", "U1").error(), "not_watched: path is not a watched source");
  EXPECT_EQ(open_in_native_app(app, bundle, "").error(), "missing document id");
  EXPECT_EQ(open_in_native_app(app, bundle, "  ").error(), "missing document id");
  ASSERT_TRUE(open_in_native_app(app, bundle, "U 1").ok());
  ASSERT_TRUE(open_in_native_app(app, script, "").ok());
  auto opened = platform.calls_of("shell_open");
  // The three refusals above never got as far as the shell.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].args.dump().find("\"x-scrivener-item://"), std::string::npos) << opened[0].args.dump();
  EXPECT_NE(opened[0].args.dump().find("My%20Novel.scriv?id=U%201"), std::string::npos) << opened[0].args.dump();
  EXPECT_NE(opened[1].args.dump().find("file://"), std::string::npos) << opened[1].args.dump();

  platform.script_result("shell_open", false);
  EXPECT_EQ(open_in_native_app(app, script, "").error(), "could not open in the native app");
  // The watcher entry stays, so the changed error comes from the missing file and not from the
  // lookup.
  std::filesystem::remove(script);
  EXPECT_EQ(open_in_native_app(app, script, "").error(), "source not found");
}

}  // namespace
}  // namespace qc::watch
