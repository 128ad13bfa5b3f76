// The sync and scan commands over stand-ins for their reading and recording steps.
#include "sync/sync_job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "core/harness.h"
#include "core/parse_generations.h"
#include "sync/commands/sync_commands.h"

namespace qc {
namespace {

using testing::Harness;

// A gate a fake read can wait at, so that a test can act while a sync is reading.
class Gate {
 public:
  // The arrival is counted and announced before sleeping, so a waiting test wakes while this
  // reader is still held. The wait gives up the mutex, which lets the other two methods take it.
  // After the gate has opened, later arrivals pass straight through.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Arrivals are counted cumulatively and not reset, so one that came before this call still
  // satisfies the predicate. A notification sent too early therefore can't be missed.
  void wait_for_arrivals(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Guards arrived_ and open_; the condition variable's predicates read them under it.
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Answers the read, record and scan steps from fields the test fills in, and notes how often it
// was called and whether the transition lock was held at the time. Set the fields before starting
// a sync, because the steps run away from the test's thread.
class FakeSync final : public sync::SyncSteps {
 public:
  ParsedSource read_result;
  std::optional<std::string> read_error;
  std::optional<std::string> record_error;  // e.g. "identity_choice_required"
  // Looked up once per read. Null lets the read run straight through.
  Gate* gate = nullptr;
  ScanStatus scan_status = ScanStatus::Unknown;

  std::atomic<int> reads{0}, records{0};
  // Each flag starts at the value the tests want and can only be flipped by a bad probe: a failed
  // try_lock while reading, a successful one while recording. One violation is enough, and later
  // good calls don't hide it.
  std::atomic<bool> lock_held_while_reading{false}, lock_held_while_recording{true};
  // The probe in the read step dereferences this, so it must be set before the first sync; the
  // SyncHarness constructor does so.
  AppState* state = nullptr;

  Result<ParsedSource> read_source_units(const std::string&, const SourceScope&) override {
    ++reads;
    // The probe lives only as long as this if statement, so a lock it wins is released before the
    // read waits at the gate. Held any longer, it would block the account transition that a test
    // runs meanwhile.
    if (auto probe = state->transition_epoch.try_lock(); !probe) lock_held_while_reading = true;
    if (gate) gate->arrive_and_wait();
    if (read_error) return fail(*read_error);
    return read_result;
  }

  // The unreadable and set-aside units are copied first, so they reach the answer even for a stale
  // generation. The stale check comes before record_error: an overtaken call succeeds with no
  // hashes, and the error shows only for a current one.
  Result<SyncResult> record_sync_snapshot(AppState& s, const ParsedSource& read, const std::string& path,
                                          std::uint64_t generation, const SourceScope&,
                                          const std::optional<std::string>&, bool) override {
    ++records;
    // Winning the lock here means that the caller was not holding it, which breaks the rule that
    // recording happens under it.
    if (auto probe = s.transition_epoch.try_lock(); probe) lock_held_while_recording = false;
    SyncResult r;
    r.source_id = "src:" + path;
    r.unreadable_units = read.unreadable_units;
    r.set_aside_units = read.set_aside_units;
    if (generation != current_parse_generation(path)) return r;  // stale: nothing recorded
    if (record_error) return fail(*record_error);
    for (const auto& u : read.units) r.accepted_unit_hashes[u.external_id] = u.content_hash;
    return r;
  }

  Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>&, const std::string&) override { return scan_status; }
};

struct SyncHarness : Harness {
  std::shared_ptr<FakeSync> fake = std::make_shared<FakeSync>();
  // The event observer and the answer callback both append here, so positions in this one list
  // prove whether an event came before the answer.
  std::vector<std::string> seen;  // events and answers, in the order the page gets them

  // The fake gets its state pointer before the commands that can call it are registered. The
  // fixture keeps its own share of the fake, so tests can still change its fields afterwards.
  SyncHarness() {
    fake->state = &state;
    sync::register_sync_commands(dispatcher, sync::make_identity_env(app.env()), fake);
    desktop.set_event_observer(
        [this](const platform::EmittedEvent& e) { seen.push_back(e.event + " " + e.payload.dump()); });
  }

  static Json args(const std::string& path, std::uint64_t epoch) {
    return {
        {"projectPath", path},
        {"apiUrl", "https://api.example.invalid"},
        {"sourceScope", {{"includeResearch", false}, {"includeNonCompile", false}, {"excludedUnitIds", Json::array()}}},
        {"destinationProjectId", nullptr},
        {"transitionEpoch", epoch}};
  }

  // Starts a sync; its answer lands in the returned slot once the loop runs.
  std::shared_ptr<std::optional<platform::Answer>> start(const std::string& path, std::uint64_t epoch) {
    // Shared with the callback, so the slot outlives whichever side lets go of it first.
    auto slot = std::make_shared<std::optional<platform::Answer>>();
    desktop.invoke("sync_to_quenbrix", args(path, epoch), "main", [this, slot](platform::Answer a) {
      // The answer's text is taken before the answer is moved into the slot.
      seen.push_back(std::string(a.ok ? "ok " : "err ") + a.value.dump());
      *slot = std::move(a);
    });
    desktop.run_pending();  // hands the request to the dispatcher, which starts its task
    return slot;
  }
  platform::Answer wait(const std::shared_ptr<std::optional<platform::Answer>>& slot) {
    // Drives the loop until the callback has filled the slot, for at most ten seconds. On a
    // timeout the expectation fails and a failure answer is returned, so callers don't read an
    // empty optional.
    EXPECT_TRUE(desktop.run_until([&] { return slot->has_value(); }, std::chrono::seconds(10)));
    return slot->value_or(platform::Answer::failure("no answer"));
  }
};

ParsedUnit unit(const std::string& id, const std::string& hash) {
  ParsedUnit u;
  u.external_id = id;
  u.content_hash = hash;
  return u;
}

// The two flags come from the fake's probes, so the test sees the lock state at the moment of each
// step instead of inferring it from the result.
TEST(SyncJob, RecordsUnderTheLockButReadsWithoutIt) {
  SyncHarness h;
  h.fake->read_result.units = {unit("u1", "0000000000000001")};
  auto a = h.wait(h.start("/sync/plain.fdx", 0));
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["accepted_unit_hashes"], Json({{"u1", "0000000000000001"}}));
  EXPECT_FALSE(h.fake->lock_held_while_reading);
  EXPECT_TRUE(h.fake->lock_held_while_recording);
  // Generations are counted per path outside the harness. Each test here syncs a path of its own,
  // which is why an exact count such as 1 can be expected.
  EXPECT_EQ(current_parse_generation("/sync/plain.fdx"), 1u);
}

// The transition moves the epoch from 0 to 1, so a request carrying 0 is refused at once. The
// generation still being 0 shows that the check comes before the draw as well as before the read.
TEST(SyncJob, AStaleEpochAtTheStartReadsNothing) {
  SyncHarness h;
  ASSERT_TRUE(h.call("begin_account_transition").ok);
  auto a = h.wait(h.start("/sync/stale-start.fdx", 0));
  EXPECT_EQ(a.value, "stale account transition");
  EXPECT_EQ(h.fake->reads, 0);
  EXPECT_EQ(current_parse_generation("/sync/stale-start.fdx"), 0u);
}

TEST(SyncJob, AnAccountTransitionDuringTheReadMakesItStaleWithoutEventsOrRecording) {
  SyncHarness h;
  Gate gate;
  h.fake->gate = &gate;
  // An unreadable unit would normally cause a watcher:error, so the empty event list below proves
  // that the epoch is checked again before events are sent.
  h.fake->read_result.unreadable_units = {{"u1", "cannot read", "source_unreadable"}};
  auto slot = h.start("/sync/transition.scriv", 0);
  // Without this wait the transition might run before the sync's first epoch check, and the test
  // would pass without exercising the check after the read.
  gate.wait_for_arrivals(1);
  // The read holds no lock, so the transition goes through at once.
  EXPECT_EQ(h.line("begin_account_transition"), R"(ok {"previousEpoch":0,"currentEpoch":1})");
  gate.open();
  EXPECT_EQ(h.wait(slot).value, "stale account transition");
  EXPECT_EQ(h.fake->records, 0);
  EXPECT_TRUE(h.desktop.events_named("watcher:error").empty());
}

// The first sync draws generation 1 and stops at the gate; the second draws 2 and records. When
// the first goes on, its 1 no longer equals the current 2, so it answers successfully but with no
// accepted hashes.
TEST(SyncJob, OfTwoOverlappingSyncsOfOnePathOnlyTheLaterDrawRecords) {
  SyncHarness h;
  Gate first_gate;
  h.fake->gate = &first_gate;
  h.fake->read_result.units = {unit("u1", "0000000000000001")};
  h.fake->read_result.set_aside_units = {{"r1", "Notes", "research"}};
  auto first = h.start("/sync/twice.scriv", 0);
  first_gate.wait_for_arrivals(1);
  // Safe to change now: the first read has already fetched the pointer, since it has arrived at
  // the gate.
  h.fake->gate = nullptr;  // the second one reads straight through
  auto second = h.wait(h.start("/sync/twice.scriv", 0));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["accepted_unit_hashes"].size(), 1u);
  first_gate.open();
  auto stale = h.wait(first);
  ASSERT_TRUE(stale.ok) << stale.value;
  EXPECT_EQ(stale.value["accepted_unit_hashes"], Json::object());
  EXPECT_EQ(stale.value["changed_units"], Json::array());
  EXPECT_EQ(stale.value["set_aside_units"].size(), 1u);
  EXPECT_EQ(current_parse_generation("/sync/twice.scriv"), 2u);
}

// The sync draws 1 and the removal 2, so recording finds its generation outdated. That is a
// successful answer without hashes, not an error, just as when a newer sync overtakes it.
TEST(SyncJob, ARemovalDrawnDuringTheReadMakesTheSyncStale) {
  SyncHarness h;
  Gate gate;
  h.fake->gate = &gate;
  h.fake->read_result.units = {unit("u1", "0000000000000001")};
  auto slot = h.start("/sync/removed.fdx", 0);
  gate.wait_for_arrivals(1);
  next_parse_generation("/sync/removed.fdx");  // what remove_source does under the guard
  gate.open();
  auto a = h.wait(slot);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["accepted_unit_hashes"], Json::object());
}

TEST(SyncJob, SendsOneWatcherErrorPerUnreadableUnitBeforeItAnswersEvenWhenRecordingFails) {
  SyncHarness h;
  h.fake->read_result.unreadable_units = {{"u1", "first message", "cloud_placeholder"},
                                          {"u2", "second message", "source_unreadable"}};
  h.fake->record_error = "identity_choice_required";
  // Moves the epoch to 1, so the transition_epoch in the events is seen to carry the request's
  // epoch and not a default 0.
  ASSERT_TRUE(h.call("begin_account_transition").ok);
  auto a = h.wait(h.start("/sync/unreadable.scriv", 1));
  EXPECT_EQ(a.value, "identity_choice_required");
  // Two events and one answer. The failed recording comes after the events, so it can't hold them
  // back.
  ASSERT_EQ(h.seen.size(), 3u);
  EXPECT_EQ(
      h.seen[0],
      R"(watcher:error {"path":"/sync/unreadable.scriv","code":"cloud_placeholder","message":"first message","transition_epoch":1})");
  EXPECT_EQ(
      h.seen[1],
      R"(watcher:error {"path":"/sync/unreadable.scriv","code":"source_unreadable","message":"second message","transition_epoch":1})");
  EXPECT_EQ(h.seen[2], R"(err "identity_choice_required")");
}

TEST(SyncJob, AReadFailureIsTheAnswerAndNothingElseHappens) {
  SyncHarness h;
  h.fake->read_error = "XML parse error: mismatched tag";
  // Set although the read fails, to show that a failed read's units cause no events.
  h.fake->read_result.unreadable_units = {{"u1", "m", "c"}};
  auto a = h.wait(h.start("/sync/broken.fdx", 0));
  EXPECT_EQ(a.value, "XML parse error: mismatched tag");
  EXPECT_EQ(h.fake->records, 0);
  EXPECT_TRUE(h.desktop.events().empty());
  EXPECT_EQ(current_parse_generation("/sync/broken.fdx"), 1u);  // the draw happened before the read
}

TEST(SyncJob, WaitsForAShortHolderOfTheTransitionLock) {
  SyncHarness h;
  // Keeps the other thread holding the lock until the test lets go, so the length of the hold
  // doesn't depend on timing.
  std::promise<void> release;
  auto holder = std::async(std::launch::async, [&] {
    auto guard = account_transition_guard(h.state);
    release.get_future().wait();
  });
  while (h.state.transition_epoch.try_lock()) std::this_thread::yield();
  // Reached only after a try_lock has failed, which means the holder really has the lock. Starting
  // earlier could let the sync slip in first.
  auto slot = h.start("/sync/waits.fdx", 0);
  // Gives the sync's task time to run into the lock. The run_pending after it would deliver an
  // answer had one been sent, so an empty slot means that the sync is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  h.desktop.run_pending();
  EXPECT_FALSE(slot->has_value());
  release.set_value();
  holder.get();
  EXPECT_TRUE(h.wait(slot).ok);
}

// Walks both sides of each limit: 500 excluded ids pass and 501 fail, an id of 256 characters
// passes and 257 fail, a project id of 200 passes and 201 fail. Empty ids are refused too. The row
// with both an empty excluded id and an empty project id gets the scope error, so the scope is
// checked first.
TEST(SyncCommand, ChecksItsLimitsInOrderBeforeAnyWork) {
  SyncHarness h;
  const std::string id256(256, 'a');
  // This is 768 bytes long and must still pass, so the limit of 256 counts characters, not bytes.
  std::string wide;  // 256 characters of three bytes each
  for (int i = 0; i < 256; ++i) wide += "\xe2\x82\xac";
  auto args = [](Json excluded, Json dest) {
    Json a = {{"projectPath", "/p"},
              {"apiUrl", "https://example.invalid"},
              {"sourceScope", {{"includeResearch", false}, {"includeNonCompile", true}, {"excludedUnitIds", excluded}}},
              {"transitionEpoch", 0}};
    if (!dest.is_discarded()) a["destinationProjectId"] = dest;
    return a;
  };
  // A discarded value tells args to leave the destination key out altogether, which is a different
  // case from sending null. Both are accepted.
  const Json none = Json(Json::value_t::discarded);
  const std::string synced =
      R"(ok {"source_id":"src:/p","accepted_unit_hashes":{},"status":{"syncing":false,"last_synced_at":null,"error":null},"changed_units":[],"unreadable_units":[],"set_aside_units":[],"waiting_units":[]})";
  const std::string scope = R"(err "source scope exceeds limits")";
  const std::string project = R"(err "Invalid parameter name: project id exceeds limits")";
  struct LimitCase {
    Json excluded;
    Json dest;
    std::string line;
  } cases[] = {
      {Json(std::vector<std::string>(500, id256)), none, synced},
      {Json(std::vector<std::string>(501, "a")), none, scope},
      {Json::array({std::string(257, 'a')}), none, scope},
      {Json::array({""}), none, scope},
      {Json::array({wide}), none, synced},
      {Json::array({""}), Json(""), scope},
      {Json::array(), Json(nullptr), synced},
      {Json::array(), Json(""), project},
      {Json::array(), Json(std::string(200, 'p')), synced},
      {Json::array(), Json(std::string(201, 'p')), project},
  };
  // Grows only on accepted rows, so comparing it after each row shows that a refusal caused no
  // read.
  int reads = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(h.line("sync_to_quenbrix", args(c.excluded, c.dest)), c.line);
    // A refused sync never reaches the manuscript.
    if (c.line == synced) ++reads;
    EXPECT_EQ(h.fake->reads, reads);
  }

  // Only one key is missing here, and the error names it. With no arguments at all, projectPath is
  // the one reported.
  Json without_api = args(Json::array(), none);
  without_api.erase("apiUrl");
  EXPECT_EQ(
      h.line("sync_to_quenbrix", without_api),
      R"(err "invalid args `apiUrl` for command `sync_to_quenbrix`: command sync_to_quenbrix missing required key apiUrl")");
  EXPECT_EQ(
      h.line("sync_to_quenbrix", Json::object()),
      R"(err "invalid args `projectPath` for command `sync_to_quenbrix`: command sync_to_quenbrix missing required key projectPath")");
}

TEST(ScanJob, TakesNoTransitionLock) {
  SyncHarness h;
  h.fake->scan_status = ScanStatus::Changed;
  // Held by the test until the end. A scan that needed this lock could not answer while the guard
  // lives, and certainly not within the second allowed below.
  auto guard = account_transition_guard(h.state);
  ASSERT_TRUE(guard);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.line("scan_source_for_changes", {{"projectPath", "/sync/scan.scriv"}}), R"(ok "changed")");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Paths are compared as plain text: a change of case or a trailing slash starts a separate counter
// at 1. Asking for the current value draws nothing, and an unknown path reads as 0.
TEST(ParseGenerations, CountPerExactPathText) {
  ParseGenerations map;
  EXPECT_EQ(map.current("/A.scriv"), 0u);
  EXPECT_EQ(map.next("/A.scriv"), 1u);
  EXPECT_EQ(map.next("/A.scriv"), 2u);
  EXPECT_EQ(map.next("/a.scriv"), 1u);
  EXPECT_EQ(map.next("/A.scriv/"), 1u);
  EXPECT_EQ(map.current("/A.scriv"), 2u);
}

}  // namespace
}  // namespace qc
