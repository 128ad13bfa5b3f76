// Two syncs of one bundle overlapping on the real services and a real store: the one that read
// first and records last must not put its older read over the newer one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/harness.h"
#include "sync/commands/sync_commands.h"
#include "sync/source_units.h"
#include "sync/store_sync_steps.h"
#include "sync/sync_fixture.h"

namespace {

using namespace qc;
using namespace qc::sync::testing;

// Holds the first read after it has read, until the test lets it go.
class HeldRead {
 public:
  // Reads before it takes the lock, so a held call already owns what the files said at that
  // moment, and other calls are not kept from reading while it waits.
  Result<ParsedSource> operator()(const std::string& path, const SourceScope& scope) {
    auto read = sync::read_source_units(path, scope);
    std::unique_lock lock(mutex_);
    // Just the call that finds the count at 0 waits. The wait gives up the mutex, so a second call
    // can enter, see 1 and return at once.
    if (calls_++ == 0) {
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return read;
  }
  // Once this returns, the first read has its result, and changing the files can no longer alter
  // it.
  void wait_until_first_read() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return calls_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
};

TEST(OverlappingSyncs, TheOvertakenReadRecordsNothing) {
  qc::testing::Harness h;
  StoreRig rig;
  *h.state.db.lock() = *rig.state.db.lock();
  const auto bundle =
      make_bundle(rig.tmp.path(), "Novel", scrivx(binder_item("A", "Text", "One") + binder_item("B", "Text", "Two")),
                  std::map<std::string, std::string>{{"A", cocoa_rtf("First")}, {"B", cocoa_rtf("Second")}});
  // Shared because a HeldRead holds a mutex and cannot be copied, while the lambda that carries it
  // into the steps can.
  auto held = std::make_shared<HeldRead>();
  auto env = std::make_shared<sync::IdentityEnv>(rig.env);
  sync::register_sync_commands(
      h.dispatcher, env,
      sync::make_store_sync_steps(env, [held](const std::string& p, const SourceScope& s) { return (*held)(p, s); }));

  const Json args = {
      {"projectPath", bundle.string()},
      {"apiUrl", "https://api.example.invalid"},
      {"sourceScope", {{"includeResearch", false}, {"includeNonCompile", false}, {"excludedUnitIds", Json::array()}}},
      {"transitionEpoch", 0}};
  // Starts a sync without waiting for its answer. The slot is shared with the callback, which may
  // fill it long after this lambda has returned.
  auto start = [&] {
    auto slot = std::make_shared<std::optional<platform::Answer>>();
    h.desktop.invoke("sync_to_quenbrix", args, "main", [slot](platform::Answer a) { *slot = std::move(a); });
    h.desktop.run_pending();
    return slot;
  };
  auto wait = [&](const std::shared_ptr<std::optional<platform::Answer>>& slot) {
    // A lambda that returns a value cannot use ASSERT, so a timeout is turned into a failed answer
    // that stops the test at its ok check.
    EXPECT_TRUE(h.desktop.run_until([&] { return slot->has_value(); }, std::chrono::seconds(20)));
    return slot->value_or(platform::Answer::failure("no answer"));
  };

  auto older = start();
  held->wait_until_first_read();
  write_file(bundle / "Files" / "Data" / "A" / "content.rtf", cocoa_rtf("First, revised"));
  const auto newer = wait(start());
  ASSERT_TRUE(newer.ok) << newer.value;
  // The older sync has recorded nothing yet, so both A and B count as changed.
  ASSERT_EQ(newer.value["changed_units"].size(), 2u) << newer.value;
  const std::string revised_hash = newer.value["changed_units"][0]["content_hash"];

  held->release();
  const auto stale = wait(older);
  ASSERT_TRUE(stale.ok) << stale.value;
  // The overtaken sync still succeeds: it read "First" for A, yet reports no change.
  EXPECT_EQ(stale.value["changed_units"], Json::array());
  EXPECT_EQ(stale.value["source_id"], newer.value["source_id"]);
  // The store holds the newer read alone: one attempt per operation, and A's revised text.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sync_operations"), 2);
  EXPECT_EQ(rig.count("SELECT MAX(attempts) FROM sync_operations"), 1);
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM sync_operations WHERE content_hash = '" + revised_hash + "'"), 1);
}

}  // namespace
