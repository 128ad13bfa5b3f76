/*
 * Checks when a desktop notice about new findings is sent and what is remembered of it.
 * notice_verdict decides from focus, time since launch and the stamps of earlier notices; no
 * verdict means the notice may go out. The command asks it only when notices are switched on and
 * there is something to tell. A shown notice adds a stamp, while a refused one switches notices
 * off and announces that. The service may answer late, so the stamp and the switch wait for its
 * answer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "desktop/notice.h"
#include "desktop/notified.h"
#include "desktop/surfaces.h"
#include "desktop/tray.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;
using R = FindingsNoticeResult;

// The first rule that fits decides: a focused window gives Seen, less than 60 s since launch gives
// Held, four stamps less than 86,400 s old give Dropped, and a newest stamp less than 600 s old
// gives Held. In the last row both stamp rules fit, and Dropped wins because the daily count is
// tested before the gap.
TEST(NoticeVerdict, RulesDecideInOrder) {
  // The value is large enough that taking more than a day from it does not wrap the unsigned
  // number.
  constexpr std::uint64_t now = 1'000'000;
  const struct {
    const char* name;
    bool focused;
    std::uint64_t since_launch;
    std::vector<std::uint64_t> stamps;
    std::optional<R> verdict;
  } cases[] = {
      {"focused beats the launch minute", true, 5, {}, R::Seen},
      {"focused beats four today", true, 3600, {now - 700, now - 800, now - 900, now - 1000}, R::Seen},
      {"59 s after launch", false, 59, {}, R::Held},
      {"60 s after launch", false, 60, {}, std::nullopt},
      {"four within 86,399 s", false, 3600, {now - 86'399, now - 7200, now - 5000, now - 3600}, R::Dropped},
      {"a stamp 86,400 s old does not count",
       false,
       3600,
       {now - 86'400, now - 7200, now - 5000, now - 3600},
       std::nullopt},
      {"one stamp 599 s old", false, 3600, {now - 599}, R::Held},
      {"one stamp 600 s old", false, 3600, {now - 600}, std::nullopt},
      {"three old stamps", false, 3600, {now - 80'000, now - 40'000, now - 600}, std::nullopt},
      {"a future stamp counts as now", false, 3600, {now + 50}, R::Held},
      {"a future stamp and three more", false, 3600, {now - 9000, now - 8000, now - 7000, now + 50}, R::Dropped},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_verdict(c.focused, c.since_launch, now, c.stamps), c.verdict) << c.name;
}

TEST(NoticeStamps, KeptForADayThenNowAppended) {
  constexpr std::uint64_t now = 1'000'000;
  // Ages 90,000 and 86,400 fall out, while 86,399 and 700 stay and the new stamp goes last. The
  // limit matches the verdict's, so no stamp is dropped that would still count.
  EXPECT_EQ(stamps_after_notice({now - 90'000, now - 86'400, now - 86'399, now - 700}, now),
            (std::vector<std::uint64_t>{now - 86'399, now - 700, now}));
  // One bad entry spoils the whole list: [1,-2] gives no stamps, not the single 1. Bad text is no
  // error to the caller, just an empty list.
  const struct {
    const char* stored;
    std::vector<std::uint64_t> stamps;
  } cases[] = {
      {"[1,2,3]", {1, 2, 3}}, {"[]", {}},       {"[1,-2]", {}},  {"[1.5]", {}},
      {"{\"a\":1}", {}},      {"not json", {}}, {"[\"1\"]", {}}, {"[18446744073709551615]", {18446744073709551615ULL}}};
  for (const auto& c : cases) EXPECT_EQ(parse_notice_stamps(c.stored), c.stamps) << c.stored;
}

TEST(NoticeBody, SingularOnlyForOne) {
  EXPECT_EQ(findings_notice_body(1), "Quenbrix found 1 thing to look at.");
  EXPECT_EQ(findings_notice_body(2), "Quenbrix found 2 things to look at.");
  EXPECT_EQ(findings_notice_body(12), "Quenbrix found 12 things to look at.");
}

struct Launched : Harness {
  explicit Launched(bool with_store = true) : Harness(with_store) {
    desktop.create_window(platform::WindowSpec{"main"});
    EXPECT_TRUE(setup_tray(app));
    // With the main window focused the verdict would be Seen, which would hide the rules these
    // tests are about.
    desktop.set_window_focused("main", false);
  }
};

TEST(Notices, AfterTheLaunchMinuteOneIsSentThenTheNextIsHeld) {
  Launched h;
  EXPECT_EQ(h.line("set_notifications", {{"enabled", true}}), "ok \"on\"");
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 2}}), "ok \"held\"");  // launch minute
  EXPECT_TRUE(h.desktop.calls_of("show_notification").empty());
  // The clock is now past the launch minute, so the same call that was held gets through.
  h.clock->advance(std::chrono::seconds(61));
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 2}}), "ok \"sent\"");
  const auto shown = h.desktop.calls_of("show_notification");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args, Json({{"title", "Quenbrix"}, {"body", "Quenbrix found 2 things to look at."}}));
  // The clock moves just when the test moves it, so the time read here equals the one the command
  // stored.
  const auto now = unix_now(*h.clock);
  EXPECT_EQ(h.setting("notice_sent_at"), "[" + std::to_string(now) + "]");
  // The stamp just stored is 0 s old, under the 600 s gap, so this notice is held. Two lines on,
  // focus wins over that gap.
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 2}}), "ok \"held\"");
  h.desktop.set_window_focused("main", true);
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 2}}), "ok \"seen\"");
}

TEST(Notices, OffOrNothingToTellIsHeldAndStoresNothing) {
  Launched h;
  // An hour after launch and with no stamps, neither the launch minute nor the gap can be the
  // cause, so each "held" below comes from the switch or from the count of 0.
  h.clock->advance(std::chrono::seconds(3600));
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 3}}), "ok \"held\"");  // never switched on
  h.put("notifications", "1 ");
  EXPECT_EQ(h.line("get_notifications"), "ok false");
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 3}}), "ok \"held\"");
  h.put("notifications", "1");
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 0}}), "ok \"held\"");
  EXPECT_FALSE(h.setting("notice_sent_at"));
  EXPECT_TRUE(h.desktop.calls_of("show_notification").empty());
}

TEST(Notices, AnUnreadableStampListIsReplacedAtTheNextNotice) {
  Launched h;
  h.clock->advance(std::chrono::seconds(3600));
  h.put("notifications", "1");
  // The 5 is a good stamp, but the text beside it makes the list unreadable. The list then counts
  // as empty, and the new one holds the present time alone.
  h.put("notice_sent_at", "[5, \"x\"]");
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 1}}), "ok \"sent\"");
  EXPECT_EQ(h.setting("notice_sent_at"), "[" + std::to_string(unix_now(*h.clock)) + "]");
}

TEST(Notices, AFailedShowSwitchesNoticesOffAndSaysSo) {
  Launched h;
  // Declared after the harness, so it misses the start-up records and removes its sink before the
  // harness is taken down.
  test::LogCapture log;
  h.clock->advance(std::chrono::seconds(3600));
  h.put("notifications", "1");
  h.desktop.script_result("show_notification", false);
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 1}}), "ok \"unavailable\"");
  EXPECT_EQ(h.setting("notifications"), "0");
  // A notice that was not shown leaves no stamp and so does not use up the daily count or start
  // the gap.
  EXPECT_FALSE(h.setting("notice_sent_at"));
  const auto events = h.desktop.events_named("notice:setting-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "unavailable");
  bool warned = false;
  for (const auto& r : log.all()) {
    // The whole list is searched, since other records may have been written around the one that
    // matters.
    warned |= r.level == LogLevel::Warn && r.target == "quenbrix_companion::notice" &&
              r.message == "notification not shown: kind=Unavailable";
  }
  EXPECT_TRUE(warned);
  h.desktop.script_result("show_notification", true);
  // The service would work again, but the failure stored "0", so notices stay held until they are
  // switched on anew.
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 1}}), "ok \"held\"");
}

TEST(Notices, ASlowServiceHoldsNothingUpAndALateAnswerDecides) {
  struct Case {
    const char* name;
    platform::DesktopOutcome late;
    std::optional<std::string> stamps_after;  // "now" when the notice counts as shown
    const char* switch_after;
    std::size_t unavailable_events;
  };
  // A success stores a stamp and keeps the switch on. Neither failure leaves a stamp, but they
  // part at the switch: a timeout leaves it at 1 without an event, and a refusal sets it to 0 and
  // sends one.
  const Case cases[] = {
      {"shown late", platform::DesktopOutcome(), "now", "1", 0},
      // A service that never answered has refused nothing: notices stay on.
      {"time limit passed", qc::fail("Timeout (no answer in 5 s)"), std::nullopt, "1", 0},
      {"refused late", qc::fail("Failed (rejected)"), std::nullopt, "0", 1},
  };
  for (const auto& c : cases) {
    Launched h;
    h.clock->advance(std::chrono::seconds(3600));
    h.put("notifications", "1");
    // With this script the service takes the notice but gives no answer until the test calls
    // finish_notification.
    h.desktop.script_result("notification_answers", false);
    // Handed to the service and answered at once; the interface thread does not wait for it.
    EXPECT_EQ(h.line("notify_new_findings", {{"count", 1}}), "ok \"sent\"") << c.name;
    // One notice at a time is with the service.
    EXPECT_EQ(h.line("notify_new_findings", {{"count", 1}}), "ok \"held\"") << c.name;
    // The second call never reached the service. No stamp is stored yet, so the notice still
    // waiting for its answer must be what held it, not the 600 s gap.
    EXPECT_EQ(h.desktop.calls_of("show_notification").size(), 1u) << c.name;
    EXPECT_FALSE(h.setting("notice_sent_at")) << c.name;

    ASSERT_TRUE(h.desktop.finish_notification(c.late)) << c.name;
    const auto now = std::to_string(unix_now(*h.clock));
    // The word "now" in the table just marks that a stamp is expected; the true time is filled in
    // here.
    EXPECT_EQ(h.setting("notice_sent_at"), c.stamps_after ? std::optional<std::string>("[" + now + "]") : std::nullopt)
        << c.name;
    EXPECT_EQ(h.setting("notifications"), c.switch_after) << c.name;
    EXPECT_EQ(h.desktop.events_named("notice:setting-changed").size(), c.unavailable_events) << c.name;
  }
}

TEST(Notices, AnAnswerAfterTheApplicationWentReachesNothing) {
  std::unique_ptr<Launched> h = std::make_unique<Launched>();
  h->clock->advance(std::chrono::seconds(3600));
  h->put("notifications", "1");
  h->desktop.script_result("notification_answers", false);
  EXPECT_EQ(h->line("notify_new_findings", {{"count", 1}}), "ok \"sent\"");
  stop_surface_threads(h->app);
  // The true result shows that an answer was still open and was given. This refusal would
  // otherwise have set the switch to 0, so the unchanged "1" means that nothing acted on it.
  EXPECT_TRUE(h->desktop.finish_notification(qc::fail("Failed (late)")));
  EXPECT_EQ(h->setting("notifications"), "1");
}

TEST(Notices, SwitchClearsTheNotifiedListAndAnswersWithoutAStore) {
  {
    Launched h;
    h.call("notice_mark_seen", {{"keys", {"a", "b"}}});
    // The answer keeps the keys not marked before, so a is left out and c remains.
    EXPECT_EQ(h.line("notice_unseen", {{"keys", {"a", "c"}}}), "ok [\"c\"]");
    EXPECT_EQ(h.line("set_notifications", {{"enabled", false}}), "ok \"off\"");
    EXPECT_EQ(h.setting("notifications"), "0");
    // Changing the switch emptied the list of marked keys, so a counts as unseen again.
    EXPECT_EQ(h.line("notice_unseen", {{"keys", {"a", "c"}}}), "ok [\"a\",\"c\"]");
    EXPECT_EQ(h.desktop.events_named("notice:setting-changed").at(0).payload, "off");
  }
  Launched h(false);
  EXPECT_EQ(h.line("set_notifications", {{"enabled", true}}), "ok \"on\"");
  EXPECT_EQ(h.desktop.events_named("notice:setting-changed").at(0).payload, "on");
  // The switch was answered and announced as on, but it is read back from the store, and with none
  // it is off.
  EXPECT_EQ(h.line("get_notifications"), "ok false");
}

TEST(Notices, CountAboveThirtyTwoBitsIsRefusedBeforeTheBody) {
  Launched h;
  EXPECT_FALSE(h.call("notify_new_findings", {{"count", 4294967296ULL}}).ok);
  EXPECT_FALSE(h.call("notify_new_findings", {{"count", -1}}).ok);
  // The largest 32-bit count is accepted as an argument. Notices were never switched on here, so
  // ok means that the command ran, not that a notice was sent.
  EXPECT_TRUE(h.call("notify_new_findings", {{"count", 4294967295ULL}}).ok);
}

// These words leave the program in command answers and event payloads, so changing one changes
// what the web view receives.
TEST(NoticeNames, AreTheWordsTheCommandsAnswer) {
  EXPECT_EQ(name_of(NotificationStatus::Denied), "denied");
  EXPECT_EQ(name_of(FindingsNoticeResult::Dropped), "dropped");
  EXPECT_EQ(name_of(FindingsNoticeResult::Unavailable), "unavailable");
}

}  // namespace
}  // namespace qc::desktop
