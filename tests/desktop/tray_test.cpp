/*
 * Drives the tray icon against a headless desktop that records calls and events and can be told to
 * fail. Setup creates the tray with a menu and tooltip for the offline state; each
 * update_tray_status command then derives the status text and the menu flags from its arguments
 * and renders both again. Clicks on menu entries travel the other way and end as window calls,
 * events for the page or an exit. Tests that look at recorded calls clear them first, because
 * setup leaves its own behind.
 */
#include <gtest/gtest.h>

#include "desktop/tray.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;

TEST(TrayStatusText, MapsWholeKeysCaseSensitively) {
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"error", "Error"},
      {"paused", "Paused"},
      {"syncing", "Syncing changes"},
      {"warning", "Needs attention"},
      {"offline", "Offline"},
      {"watching", "Watching for saves"},
      {"validating", "Checking against Loremark"},
      {"no_project", "No manuscript linked"},
      {"signed_out", "Signed out"},
      {"connecting", "Connecting"},
      {"Watching", "Companion"},
      {"", "Companion"},
      {"watching ", "Companion"},
      {"idle", "Companion"},
  };
  // A key that matches no entry exactly falls back to Companion, so a different case, a trailing
  // space or an empty key is never an error.
  for (const auto& c : cases) EXPECT_EQ(tray_status_text(c.key), c.text) << c.key;
}

TEST(TrayMenu, ValidateEntryHasThreeForms) {
  // The missing session is named before the missing manuscript: with both flags false the text
  // asks for the sign-in. The entry is enabled only when both are true.
  const struct {
    bool session_ready, source_focused;
    const char* text;
    bool enabled;
  } cases[] = {
      {false, false, "Validate Now (sign in first)", false},
      {false, true, "Validate Now (sign in first)", false},
      {true, false, "Validate Now (no manuscript selected)", false},
      {true, true, "Validate Now", true},
  };
  for (const auto& c : cases) {
    const auto menu = tray_menu("Offline", TrayFlags{true, c.session_ready, c.source_focused});
    EXPECT_EQ(menu.at(1).id, "validate");
    EXPECT_EQ(menu.at(1).text, c.text);
    EXPECT_EQ(menu.at(1).enabled, c.enabled) << c.text;
  }
}

// The recorded menu as "id|text|enabled" lines ("-" for a separator).
std::vector<std::string> rows(const std::vector<platform::TrayMenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu) out.push_back(i.separator ? "-" : i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off"));
  return out;
}

TEST(Tray, StartsOfflineAndRendersEachStatusReport) {
  Harness h;
  ASSERT_TRUE(setup_tray(h.app));
  // No status has been reported yet, so the menu shows the starting flags: watching is on, while
  // the session is not ready and Validate Now is off.
  auto tray = h.desktop.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "quenbrix-tray");
  EXPECT_EQ(tray->tooltip, "Quenbrix \u2014 Offline");
  EXPECT_EQ(rows(tray->menu), (std::vector<std::string>{"show|Show|on", "validate|Validate Now (sign in first)|off",
                                                        "pause|Pause Watching|on", "mini|Show or hide mini window|on",
                                                        "mini_reset|Bring back the mini window|on", "-",
                                                        "status|Status: Offline|off", "-", "quit|Quit|on"}));

  // watcherActive false turns the label into Resume Watching, but the id stays pause, so the click
  // handler need not know the state.
  EXPECT_EQ(
      h.line("update_tray_status",
             {{"status", "validating"}, {"watcherActive", false}, {"sessionReady", true}, {"sourceFocused", true}}),
      "ok null");
  tray = h.desktop.tray();
  EXPECT_EQ(tray->tooltip, "Quenbrix \u2014 Checking against Loremark");
  EXPECT_EQ(rows(tray->menu),
            (std::vector<std::string>{"show|Show|on", "validate|Validate Now|on", "pause|Resume Watching|on",
                                      "mini|Show or hide mini window|on", "mini_reset|Bring back the mini window|on",
                                      "-", "status|Status: Checking against Loremark|off", "-", "quit|Quit|on"}));
}

TEST(Tray, StatusUpdateLogsTheRawKeyEvenWithoutATray) {
  Harness h;
  // The capture has to exist before the command runs, or the record would be missed.
  test::LogCapture log;
  EXPECT_EQ(
      h.line("update_tray_status",
             {{"status", "validating"}, {"watcherActive", true}, {"sessionReady", true}, {"sourceFocused", false}}),
      "ok null");
  EXPECT_TRUE(h.desktop.calls_of("set_tray_menu").empty());
  const auto records = log.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Info);
  EXPECT_EQ(records[0].target, "quenbrix_companion::tray");
  // The log carries the key as sent, not the display text. validate_active is the session flag and
  // the focus flag combined, so true and false give false.
  EXPECT_EQ(records[0].message, "Tray status updated: validating watcher_active=true validate_active=false");
}

TEST(Tray, FailuresOfSetupAndOfTheMenuAreAnswered) {
  {
    Harness h;
    // A missing icon makes setup fail with an error instead of giving a tray without an image.
    h.desktop.script_result("default_icon", false);
    auto setup = setup_tray(h.app);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error(), "packaged default application icon is missing");
  }
  {
    Harness h;
    h.desktop.script_result("create_tray", false);
    EXPECT_FALSE(setup_tray(h.app));
  }
  Harness h;
  ASSERT_TRUE(setup_tray(h.app));
  // The failure is scripted only after setup has succeeded, so it hits the update. Clearing the
  // calls keeps any tooltip call made during setup out of the last check.
  h.desktop.script_result("set_tray_menu", false);
  h.desktop.clear_calls();
  const auto answer =
      h.call("update_tray_status",
             {{"status", "error"}, {"watcherActive", true}, {"sessionReady", false}, {"sourceFocused", false}});
  EXPECT_FALSE(answer.ok);
  // The error of the desktop layer reaches the caller unchanged.
  EXPECT_EQ(answer.value, "headless: the tray menu could not be set");
  EXPECT_TRUE(h.desktop.calls_of("set_tray_tooltip").empty());  // the tooltip stays as it was
}

TEST(Tray, MenuActions) {
  Harness h;
  h.desktop.create_window(platform::WindowSpec{"main"});
  ASSERT_TRUE(setup_tray(h.app));
  // Hiding the window first makes the later visibility check meaningful: the click itself must
  // bring it back.
  h.desktop.hide_window("main");
  h.desktop.clear_calls();

  h.desktop.click_tray_menu("validate");
  const auto calls = h.desktop.calls();
  ASSERT_GE(calls.size(), 2u);
  // The window is shown before it gets the focus, and the event follows with a null payload.
  EXPECT_EQ(calls[0].method, "show_window");
  EXPECT_EQ(calls[1].method, "focus_window");
  EXPECT_TRUE(h.desktop.window_visible("main"));
  ASSERT_EQ(h.desktop.events().size(), 1u);
  EXPECT_EQ(h.desktop.events()[0].event, "tray:validate-requested");
  EXPECT_EQ(h.desktop.events()[0].payload, nullptr);

  h.desktop.click_tray_menu("pause");
  EXPECT_EQ(h.desktop.events_named("tray:toggle-watching").size(), 1u);

  h.desktop.clear_calls();
  h.desktop.clear_events();
  // status is a real but disabled entry, and the other two ids match no entry; none may cause a
  // call or an event.
  for (const char* inert : {"status", "", "nothing"}) h.desktop.click_tray_menu(inert);
  EXPECT_TRUE(h.desktop.calls().empty());
  EXPECT_TRUE(h.desktop.events().empty());

  h.desktop.click_tray_menu("quit");
  EXPECT_EQ(h.desktop.exit_code(), 0);
}

TEST(Tray, WithoutAMainWindowSetupSucceedsAndClosesAreNotHandled) {
  Harness h;
  ASSERT_TRUE(setup_tray(h.app));
  // The window is made only after setup ran, so no close handling is attached to it: request_close
  // answers false and the window is really gone.
  h.desktop.create_window(platform::WindowSpec{"main"});
  EXPECT_FALSE(h.desktop.request_close("main"));
  EXPECT_FALSE(h.desktop.has_window("main"));
}

}  // namespace
}  // namespace qc::desktop
