/*
 * Drives commands through the dispatcher and checks what comes back, on which thread and how
 * often. Most tests build a `Harness`, bind small bodies by name and call them through the
 * headless desktop; two hand a request straight to `handle` to see what it returns before the
 * answer arrives. Answers reach the caller when the desktop's loop runs, so tests without `call`
 * have to run it themselves. A harness made with `false` starts without the core commands' bodies,
 * the others have them.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "harness.h"

namespace qc {
namespace {

using testing::Harness;

// Pins the table as a whole. Names are gathered in a set, so a duplicate would leave it short of
// 65 even though the shape counts still add up: 56 sync and 9 others, 5 of which run in the pool.
// The five names looked up at the end are therefore the complete pool group.
TEST(CommandTable, HoldsTheSixtyFiveCommandsWithTheirShapes) {
  std::set<std::string_view> names;
  int sync = 0, async = 0, pool = 0;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    EXPECT_GE(c.name.size(), 13u) << c.name;
    EXPECT_LE(c.name.size(), 29u) << c.name;
    (c.shape == Shape::Sync ? sync : c.shape == Shape::Async ? async : pool)++;
  }
  EXPECT_EQ(names.size(), 65u);
  EXPECT_EQ(sync, 56);
  EXPECT_EQ(async + pool, 9);
  EXPECT_EQ(pool, 5);
  for (auto n :
       {"start_watching", "scan_source_for_changes", "sync_to_quenbrix", "parse_fdx_file", "parse_scrivener_project"}) {
    EXPECT_EQ(find_command(n)->shape, Shape::AsyncPool) << n;
  }
}

// Names match byte for byte, with no trimming, case folding or prefix match. The refusal repeats
// the name as it was sent, so the empty name gives "Command  not found" with two spaces.
TEST(Dispatch, NamesThatOnlyResembleACommandAreNotFound) {
  Harness h;
  for (const char* name : {"Begin_account_transition", "begin_account_transition ", " begin_account_transition",
                           "BEGIN_ACCOUNT_TRANSITION", "begin_account_transitio", "", "sync"}) {
    auto a = h.call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Command " + std::string(name) + " not found");
  }
}

// Reading comes first so that a bad argument gets its proper reason whether or not a body exists:
// a count of -1 is refused as no u32, while 3 gets as far as the missing body. `start_watching`
// shows the same for a command of the pool, with its optional argument left out.
TEST(Dispatch, AnUnboundCommandReadsItsArgumentsFirstThenAnswersNotBuiltYet) {
  Harness h;
  EXPECT_EQ(h.line("notify_new_findings", {{"count", 3}}), "err \"command notify_new_findings is not built yet\"");
  EXPECT_EQ(h.line("notify_new_findings", {{"count", -1}}),
            "err \"invalid args `count` for command `notify_new_findings`: invalid value: integer `-1`, expected "
            "u32\"");
  EXPECT_EQ(h.line("start_watching", {{"path", "/x"}}), "err \"command start_watching is not built yet\"");
}

TEST(Dispatch, EveryCommandAnswersExactlyOnce) {
  Harness h;
  for (const auto& c : command_table()) {
    int answers = 0;
    // The empty object makes commands with required keys fail and lets the others go on. Either
    // way exactly one answer is due.
    h.desktop.invoke(std::string(c.name), Json::object(), "main", [&](platform::Answer) { ++answers; });
    h.desktop.run_until([&] { return answers > 0; }, std::chrono::seconds(5));
    // The wait above ends with the first answer. The short pause and one more turn of the loop
    // give a second one the chance to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    h.desktop.run_pending();
    EXPECT_EQ(answers, 1) << c.name;
  }
}

// The body blocks until `release` is set, so a `handle` that waited for it would never return. The
// flag is atomic because the body reads it from another thread.
TEST(Dispatch, AnAsyncCommandIsHandledAtOnceAndAnsweredOnTheUserInterfaceThread) {
  Harness h(false);
  std::atomic<bool> release{false};
  h.dispatcher.bind("check_update_for_channel", [&](App&, std::string channel) -> Reply {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json(channel);
  });
  std::optional<platform::Answer> answer;
  std::thread::id answered_on;
  const bool handled = h.dispatcher.handle(platform::CommandRequest{
      "check_update_for_channel", Json{{"channel", "beta"}}, false, "main", [&](platform::Answer a) {
        answer = std::move(a);
        answered_on = std::this_thread::get_id();
      }});
  EXPECT_TRUE(handled);
  // The answer is delivered by the loop on this thread, which has not run yet, so reading the
  // optional here does not race with the blocked body.
  EXPECT_FALSE(answer.has_value());
  // Must come before the wait, or the body would keep spinning until the time limit.
  release = true;
  ASSERT_TRUE(h.desktop.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "beta");
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

// The return value of `handle` says that the command was taken on, not that it succeeded: it is
// true even though the arguments are refused.
TEST(Dispatch, AnAsyncCommandWithAMissingKeyIsHandledAndItsErrorArrivesLater) {
  Harness h;
  std::optional<platform::Answer> answer;
  EXPECT_TRUE(h.dispatcher.handle(platform::CommandRequest{"scan_source_for_changes", Json::object(), false, "main",
                                                           [&](platform::Answer a) { answer = std::move(a); }}));
  ASSERT_TRUE(h.desktop.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(answer->value,
            "invalid args `projectPath` for command `scan_source_for_changes`: command scan_source_for_changes "
            "missing required key projectPath");
}

TEST(Dispatch, PoolBodiesRunOffTheUserInterfaceThread) {
  Harness h(false);
  std::thread::id ran_on;
  h.dispatcher.bind("parse_fdx_file", [&](App&, std::string) -> Reply {
    ran_on = std::this_thread::get_id();
    return Json(nullptr);
  });
  auto a = h.call("parse_fdx_file", {{"path", "/a.fdx"}});
  EXPECT_TRUE(a.ok);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A default id stands for no thread. Without this check a body that never ran would pass the
  // line above, since the unset id also differs from this thread's.
  EXPECT_NE(ran_on, std::thread::id());
}

// The user-interface thread only passes the text on: the answer comes written, keys in the order
// the body made them and non-ASCII as UTF-8, for a command run inline and for one run in the pool.
TEST(Dispatch, AnswersArriveAsTheTextWrittenWhereTheyWereMade) {
  Harness h(false);
  // The keys are made out of alphabetical order on purpose, so a writer that sorted them would put
  // `alpha` first and fail.
  auto record = [] {
    Json j = Json::object();
    j["zeta"] = "Chlo\xc3\xa9";
    j["alpha"] = Json::array({1, 2});
    return j;
  };
  h.dispatcher.bind("parse_fdx_file", [&](App&, std::string) -> Reply { return record(); });
  h.dispatcher.bind("check_cloud_sync", [&](App&, std::string) -> Reply { return record(); });
  for (const char* name : {"parse_fdx_file", "check_cloud_sync"}) {
    SCOPED_TRACE(name);
    auto a = h.call(name, {{"path", "/a.fdx"}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, "{\"zeta\":\"Chlo\xc3\xa9\",\"alpha\":[1,2]}");
    // The ready text has to come back as it is, not written anew in another form.
    EXPECT_EQ(platform::answer_text(a), a.text);
  }
}

// Arguments are found by key but passed by position. The absent `error` arrives as an empty
// optional, the extra key `unused` is ignored, and the body's own key order shows in the compared
// text.
TEST(Dispatch, BodiesGetTheTypedArgumentsInTableOrder) {
  Harness h(false);
  h.dispatcher.bind("mark_sync_complete",
                    [](App&, std::string path, bool accepted, std::optional<std::string> error,
                       std::optional<std::vector<std::string>> failed, std::uint64_t epoch) -> Reply {
                      return Json{{"path", path},
                                  {"accepted", accepted},
                                  {"error", error ? Json(*error) : Json()},
                                  {"failed", failed ? Json(*failed) : Json()},
                                  {"epoch", epoch}};
                    });
  auto a = h.call(
      "mark_sync_complete",
      {{"projectPath", "/p"}, {"accepted", false}, {"failedUnitIds", {"u1"}}, {"transitionEpoch", 7}, {"unused", 1}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value.dump(), R"({"path":"/p","accepted":false,"error":null,"failed":["u1"],"epoch":7})");
}

// A wider integer is refused as firmly as a missing parameter: u64 does not pass for u32. The
// refused attempts leave nothing behind, which is why the first correct bind succeeds and only the
// next one throws.
TEST(Dispatch, BindingRefusesUnknownNamesWrongParametersAndASecondBody) {
  Harness h(false);
  EXPECT_THROW(h.dispatcher.bind("no_such_command", [](App&) -> Reply { return Json(); }), std::logic_error);
  EXPECT_THROW(h.dispatcher.bind("notify_new_findings", [](App&, std::uint64_t) -> Reply { return Json(); }),
               std::logic_error);
  EXPECT_THROW(h.dispatcher.bind("notify_new_findings", [](App&) -> Reply { return Json(); }), std::logic_error);
  h.dispatcher.bind("notify_new_findings", [](App&, std::uint32_t) -> Reply { return Json(); });
  EXPECT_THROW(h.dispatcher.bind("notify_new_findings", [](App&, std::uint32_t) -> Reply { return Json(); }),
               std::logic_error);
}

TEST(Dispatch, ABodyThatThrowsAnswersAFailedTaskAndLeavesItsLockPoisoned) {
  Harness h;
  h.dispatcher.bind("mini_open_main", [](App& app) -> Reply {
    // The guard is held while the exception passes through, and that is what poisons the lock. The
    // two core commands called at the end then answer an error instead of using state that was
    // left half changed.
    auto guard = account_transition_guard(app.state());
    throw std::runtime_error("boom \"quoted\"");
  });
  std::string reported;
  // The reporter gets the bare message, while the answer shows it in quotes with the inner quotes
  // escaped.
  h.app.set_panic_reporter([&](std::string_view task, std::string_view message) {
    reported = std::string(task) + ": " + std::string(message);
  });
  auto a = h.call("mini_open_main");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "task mini_open_main panicked with message \"boom \\\"quoted\\\"\"");
  EXPECT_EQ(reported, "mini_open_main: boom \"quoted\"");
  EXPECT_EQ(h.line("begin_account_transition"), "err \"poisoned lock: another task failed inside\"");
  EXPECT_EQ(h.line("get_account_transition_epoch"), "err \"poisoned lock: another task failed inside\"");
}

// The byte 0xff cannot occur in UTF-8. In a result it turns the success into a failure with the
// writer's message; in an error text it is replaced by U+FFFD, the bytes ef bf bd, so the original
// reason still arrives.
TEST(Dispatch, AResultThatCannotBeWrittenAnswersTheWritersMessage) {
  Harness h(false);
  h.dispatcher.bind("check_cloud_sync", [](App&, std::string) -> Reply { return Json("bad \xff path"); });
  h.dispatcher.bind("generate_deep_link",
                    [](App&, std::string, std::string) -> Reply { return fail("cannot open \xff"); });
  auto a = h.call("check_cloud_sync", {{"path", "/x"}});
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.is_string());
  EXPECT_NE(a.value.get<std::string>().find("invalid UTF-8"), std::string::npos) << a.value;
  auto b = h.call("generate_deep_link", {{"bundlePath", "/x"}, {"uuid", "u"}});
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.value, "cannot open \xef\xbf\xbd");
}

// The epoch starts at 0 and goes up by one with each transition, so one answer's `currentEpoch` is
// the next one's `previousEpoch`. Reading it changes nothing.
TEST(CoreCommands, AccountTransitionsAnswerTheirJsonForms) {
  Harness h;
  EXPECT_EQ(h.line("get_account_transition_epoch"), "ok 0");
  EXPECT_EQ(h.line("begin_account_transition"), R"(ok {"previousEpoch":0,"currentEpoch":1})");
  EXPECT_EQ(h.line("begin_account_transition"), R"(ok {"previousEpoch":1,"currentEpoch":2})");
  EXPECT_EQ(h.line("get_account_transition_epoch"), "ok 2");
}

}  // namespace
}  // namespace qc
