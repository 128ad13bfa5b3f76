#include "platform/headless/headless_platform.h"

#include <gtest/gtest.h>

#include <optional>

#include <thread>

namespace qc::platform {
namespace {

TEST(Headless, DeliversEventsFromOtherThreadsOnTheLoopInCallOrder) {
  HeadlessPlatform desktop;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  // The observer fills both vectors without a lock, which holds because it runs on the loop's
  // thread, as the ids checked below confirm.
  desktop.set_event_observer([&](const EmittedEvent& e) {
    seen.push_back(e.target + " " + e.event + " " + e.payload.dump());
    threads.push_back(std::this_thread::get_id());
  });
  std::thread other([&] {
    desktop.emit_all("watcher:error", Json{{"n", 1}});
    desktop.emit_to("mini", "mini:status", Json{{"n", 2}});
  });
  other.join();
  // The join means both events have been sent, so an empty list shows that emitting only queues
  // them.
  EXPECT_TRUE(seen.empty());
  desktop.run_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{R"(* watcher:error {"n":1})", R"(mini mini:status {"n":2})"}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(desktop.events_named("mini:status").size(), 1u);
}

TEST(Headless, TheChannelChecksAccessThenTheHandlerThenAnswersNotFound) {
  HeadlessPlatform desktop;
  desktop.set_command_handler([](CommandRequest&& r) {
    // Answering false passes the request back unanswered, and the channel then replies that the
    // command was not found.
    if (r.name != "known") return false;
    r.respond(Answer::success(Json(r.window)));
    return true;
  });
  EXPECT_EQ(desktop.invoke_and_wait("known", Json::object(), "mini").value, "mini");
  EXPECT_EQ(desktop.invoke_and_wait("other").value, "Command other not found");
  desktop.set_access_rule([](const std::string& window, const std::string&) { return window == "main"; });
  // The handler would still accept this call, as it did above before a rule was set, so the
  // refusal shows that the rule is asked first.
  auto refused = desktop.invoke_and_wait("known", Json::object(), "mini");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command known not allowed by ACL");
}

TEST(Headless, RunsTheLoopUntilExitThenTheExitHandlerOnce) {
  HeadlessPlatform desktop;
  int exits = 0;
  desktop.set_exit_handler([&] { ++exits; });
  std::vector<int> order;
  const int code = desktop.run([&] {
    // Posted before the thread starts, so 1 comes ahead of 2. The thread posts 2 before it calls
    // exit, and that task still has to run before the loop ends.
    desktop.post_to_ui([&] { order.push_back(1); });
    std::thread([&] {
      desktop.post_to_ui([&] { order.push_back(2); });
      desktop.exit(3);
    }).detach();
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(desktop.calls_of("exit").at(0).args, Json({{"code", 3}}));
}

TEST(Headless, KeepsWindowsAndTrayAndServesScriptedAnswers) {
  HeadlessPlatform desktop;
  WindowSpec mini;
  mini.label = "mini";
  mini.visible = false;
  EXPECT_TRUE(desktop.create_window(mini));
  EXPECT_FALSE(desktop.create_window(mini));  // one window per label
  EXPECT_FALSE(desktop.window_visible("mini"));
  desktop.show_window("mini");
  desktop.set_window_position("mini", 10, 20);
  EXPECT_TRUE(desktop.window_visible("mini"));
  EXPECT_EQ(desktop.window_position("mini"), std::make_pair(10, 20));

  // A scripted result holds until it is replaced. The failed creation must leave no tray behind.
  desktop.script_result("create_tray", false);
  EXPECT_FALSE(desktop.create_tray(TraySpec{"tray", "Quenbrix", {}}, nullptr, nullptr).ok());
  EXPECT_FALSE(desktop.has_tray("tray"));
  desktop.script_result("create_tray", true);
  std::string clicked;
  EXPECT_TRUE(
      desktop
          .create_tray(
              TraySpec{"tray", "Quenbrix", {{"quit", "Quit"}}}, [&](const std::string& id) { clicked = id; }, nullptr)
          .ok());
  EXPECT_TRUE(desktop.has_tray("tray"));
  desktop.click_tray_menu("quit");
  EXPECT_EQ(clicked, "quit");

  desktop.script_result("show_notification", false);
  std::optional<DesktopOutcome> shown;
  desktop.show_notification({"New findings", "3 new"}, [&](DesktopOutcome o) { shown = std::move(o); });
  // The loop is not turned in between, so the outcome has to arrive before show_notification
  // returns. The failed call is recorded all the same.
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->ok());
  EXPECT_EQ(desktop.calls_of("show_notification").at(0).args, Json({{"title", "New findings"}, {"body", "3 new"}}));

  bool prevented = false;
  // The assignment is also the handler's answer: true for a close request keeps the window open.
  desktop.set_window_event_handler(
      [&](const std::string&, const WindowEvent& e) { return prevented = e.kind == WindowEventKind::CloseRequested; });
  EXPECT_TRUE(desktop.send_window_event("mini", WindowEvent{WindowEventKind::CloseRequested}));
  EXPECT_TRUE(desktop.has_window("mini"));
}

}  // namespace
}  // namespace qc::platform
