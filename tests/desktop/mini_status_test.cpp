/*
 * Follows a mini status from the command argument to the mini window. The reader checks the JSON
 * form, the bounds then shorten the record, and publishing stores the result and sends it as an
 * event. A window that opens later can fetch the same stored record with mini_get_status. The last
 * test covers the way back, from the mini window to the main one.
 */
#include <gtest/gtest.h>

#include "desktop/mini_status.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;

struct Refusal {
  const char* json;
  const char* error;  // empty: accepted
};

TEST(MiniStatusForm, SkipsUnknownKeysAndWritesNullsForAbsentValues) {
  // Of the three known keys just kinds is required; for the others null means the same as leaving
  // them out. The count must fit 32 unsigned bits: 4294967295 passes, and one more is refused as
  // an invalid value. A fraction is refused for its type instead.
  const Refusal cases[] = {
      {R"({"kinds":[]})", ""},
      {R"({"kinds":["a"],"foo":[1,{"x":null}]})", ""},
      {R"({"state":null,"openCount":null,"kinds":[]})", ""},
      {R"({"openCount":4294967295,"kinds":[]})", ""},
      {R"({"openCount":4294967296,"kinds":[]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"openCount":2.5,"kinds":[]})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"openCount":-1,"kinds":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"state":"x"})", "missing field `kinds`"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_mini_status(Json::parse(c.json));
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      // An accepted result is turned into the word "accepted", so a wrongly accepted row fails
      // with a readable difference and no error is read from a success.
      EXPECT_EQ(r.ok() ? std::string("accepted") : r.error(), c.error) << c.json;
    }
  }
  EXPECT_EQ(mini_status_json(MiniStatus{}).dump(), R"({"state":null,"openCount":null,"kinds":[]})");
  EXPECT_EQ(mini_status_json(MiniStatus{"ok", 3, {"a", "b"}}).dump(),
            R"({"state":"ok","openCount":3,"kinds":["a","b"]})");
}

// No status at all is a plain null, unlike an empty status, which is written as an object with
// null members.
TEST(MiniStatusForm, NoStatusIsNull) { EXPECT_EQ(optional_mini_status_json(std::nullopt).dump(), "null"); }

// The command's argument is read by the record's own reader, and its refusal answers as an argument
// error before the body runs.
TEST(MiniStatusForm, TheArgumentIsReadBeforeTheBody) {
  Harness h;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"status":{"kinds":[],"extra":{"x":1}}})", "ok null"},
      {R"({"status":{"openCount":-1,"kinds":[]}})",
       R"(err "invalid args `status` for command `publish_mini_status`: invalid value: integer `-1`, expected u32")"},
      {R"({"status":{"state":"ok"}})",
       R"(err "invalid args `status` for command `publish_mini_status`: missing field `kinds`")"},
      {R"({})",
       R"(err "invalid args `status` for command `publish_mini_status`: command publish_mini_status missing required key status")"},
  };
  for (const auto& [args, line] : cases) EXPECT_EQ(h.line("publish_mini_status", Json::parse(args)), line) << args;
  // Of the four calls above just the first reached the body, so one event proves that the refused
  // arguments published nothing.
  EXPECT_EQ(h.desktop.events_named("mini:status").size(), 1u);
}

TEST(MiniStatusBounds, KindsThenTextsInScalarValues) {
  const std::string forty(40, 'k');
  // This is 31 accented letters and one emoji, exactly 32 scalar values but 66 bytes in UTF-8. It
  // must come through whole, which a limit counted in bytes would not allow.
  const std::string wide =
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\U0001F600";
  const auto bounded = bound_mini_status(MiniStatus{forty + "\U0001F600", 7, {forty, wide, "c", "d", "e"}});
  // Five kinds become the first three, and texts are cut after 32 scalar values: the 40 letters
  // shrink to 32 while the wide text stays. The state, 41 scalar values long, is cut the same way,
  // and the count is untouched.
  EXPECT_EQ(bounded.kinds, (std::vector<std::string>{std::string(32, 'k'), wide, "c"}));
  EXPECT_EQ(bounded.state, std::string(32, 'k'));
  EXPECT_EQ(bounded.open_count, 7u);
  EXPECT_EQ(bound_mini_status(MiniStatus{std::nullopt, std::nullopt, {}}),
            (MiniStatus{std::nullopt, std::nullopt, {}}));
}

TEST(MiniStatus, PublishStoresAndSendsToTheMiniWindowOnly) {
  Harness h;
  EXPECT_EQ(h.line("mini_get_status"), "ok null");
  EXPECT_EQ(h.line("publish_mini_status",
                   {{"status", {{"state", "ok"}, {"openCount", 4}, {"kinds", {"a", "b", "c", "d", "e"}}}}}),
            "ok null");
  const auto events = h.desktop.events_named("mini:status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "mini");
  // The event carries the shortened record, and the next line shows that the stored one is the
  // same, so both ways of getting the status agree.
  EXPECT_EQ(events[0].payload, Json::parse(R"({"state":"ok","openCount":4,"kinds":["a","b","c"]})"));
  EXPECT_EQ(h.line("mini_get_status"), R"(ok {"state":"ok","openCount":4,"kinds":["a","b","c"]})");
}

TEST(MiniStatus, OpenMainRestoresAndFocuses) {
  Harness h;
  EXPECT_EQ(h.line("mini_open_main"), "ok null");  // no main window: nothing happens
  h.desktop.create_window(platform::WindowSpec{"main"});
  h.desktop.hide_window("main");
  // Clearing the calls leaves just those made by the command, so their number and order can be
  // checked.
  h.desktop.clear_calls();
  EXPECT_EQ(h.line("mini_open_main"), "ok null");
  const auto calls = h.desktop.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "show_window");
  EXPECT_EQ(calls[1].method, "unminimize_window");
  // Focus comes last, after the window has been shown and restored from a minimized state.
  EXPECT_EQ(calls[2].method, "focus_window");
  EXPECT_TRUE(h.desktop.window_visible("main") && h.desktop.window_focused("main"));
}

}  // namespace
}  // namespace qc::desktop
