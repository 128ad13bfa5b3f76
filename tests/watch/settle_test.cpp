/*
 * Checks the small decisions a watch makes before it reports a file: whether its size and time
 * have held still long enough, whether its digest is new, whether a conflict copy was already
 * reported, and whether a write has dragged on. Each decision is a free function that updates a
 * record passed in by the caller, so the same arguments can give different answers on successive
 * calls and the order of calls within a test matters. Instants are handed in as values, so nothing
 * sleeps. Only the conflict memory also consults a file system, to find remembered copies that
 * have vanished.
 */
#include "watch/settle.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"

namespace qc::watch {
namespace {

using qc::testing::FakeClock;
using qc::testing::FakeFileSystem;

using namespace std::chrono_literals;

TEST(SettleStep, SettlesAfterOneAndAHalfSecondsOfUnchangedSizeAndTime) {
  FakeClock clock;
  const SteadyInstant t = clock.steady_now();
  FileObservation r;
  const ModTime m{100, 5};
  EXPECT_FALSE(settle_step(r, 10, m, t));  // first look stores the record
  EXPECT_EQ(r.since, t);
  EXPECT_FALSE(settle_step(r, 10, m, t + 1400ms));
  // One millisecond short is still unsettled and exactly 1500 ms is settled: the limit is
  // inclusive. A settled answer does not use up the record, so later passes keep returning true
  // until the caller resets it.
  EXPECT_FALSE(settle_step(r, 10, m, t + 1499ms));
  EXPECT_TRUE(settle_step(r, 10, m, t + 1500ms));
  EXPECT_TRUE(settle_step(r, 10, m, t + 9s));
  EXPECT_EQ(r.since, t);  // the time counts from the first pass that saw these values
}

TEST(SettleStep, AnyChangeOrResetRestartsTheCount) {
  const SteadyInstant t = FakeClock().steady_now();
  struct Case {
    const char* what;
    std::uint64_t size;
    ModTime modified;
    bool reset;
  } cases[] = {
      {"size grew", 11, {100, 5}, false},
      {"time changed, size not", 10, {100, 6}, false},
      {"record reset", 10, {100, 5}, true},
  };
  for (const auto& c : cases) {
    FileObservation r;
    settle_step(r, 10, {100, 5}, t);
    // Clearing only the start instant, with size and time left equal, is enough to begin a new
    // count.
    if (c.reset) r.since.reset();
    // The gap since the first look is already 2 s, more than the limit, so only a restart can
    // explain false here. The new count runs from t + 2 s and is full at t + 3.5 s.
    EXPECT_FALSE(settle_step(r, c.size, c.modified, t + 2s)) << c.what;
    EXPECT_EQ(r.since, t + 2s) << c.what;
    EXPECT_FALSE(settle_step(r, c.size, c.modified, t + 3s)) << c.what;
    EXPECT_TRUE(settle_step(r, c.size, c.modified, t + 3500ms)) << c.what;
  }
}

TEST(SettleStep, FileWithoutModificationTimeSettlesOnItsSize) {
  const SteadyInstant t = FakeClock().steady_now();
  FileObservation r;
  // A missing time compares equal to itself on the next pass, so it neither blocks settling nor
  // restarts it.
  EXPECT_FALSE(settle_step(r, 7, ModTime{}, t));
  EXPECT_TRUE(settle_step(r, 7, ModTime{}, t + 1500ms));
}

// Looks fall at 0, 500, 1000 and 1500 ms; the fourth is the first to reach the limit.
TEST(SettleStep, OnHalfSecondPassesAFileSettlesOnTheFourthLook) {
  const SteadyInstant t = FakeClock().steady_now();
  FileObservation r;
  int looks = 0;
  bool settled = false;
  while (!settled) settled = settle_step(r, 1, {1, 0}, t + 500ms * looks++);
  EXPECT_EQ(looks, 4);
}

TEST(SettleStep, ClockBackwardsNeverSettles) {
  const SteadyInstant t = FakeClock().steady_now();
  FileObservation r;
  settle_step(r, 1, {1, 0}, t);
  // An instant before the recorded one must count as no time passed, not as a long wait.
  EXPECT_FALSE(settle_step(r, 1, {1, 0}, t - 5s));
}

TEST(ContentHashChanged, TrueForNewOrDifferentDigestOnly) {
  std::optional<std::string> u, v;
  EXPECT_TRUE(content_hash_changed(u, "aa"));
  EXPECT_FALSE(content_hash_changed(u, "aa"));
  EXPECT_TRUE(content_hash_changed(u, "bb"));
  EXPECT_FALSE(content_hash_changed(u, "bb"));
  // Each optional is its own memory: "bb" is old for u but new for v, which has seen nothing yet.
  EXPECT_TRUE(content_hash_changed(v, "bb"));
  EXPECT_EQ(u, "bb");
}

// Digests are compared as text, so a switch to upper case would make an unchanged file look
// changed.
TEST(Sha256Hex, StandardVectorsInLowerCase) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class ConflictMemoryTest : public ::testing::Test {
 protected:
  FakeFileSystem fs;
  ConflictMemory memory;

  // The file is really written to the fake disk, because a full memory looks for vanished files
  // before it drops live ones. For i = 7 the path is "/data/u7/content (7).rtf".
  fs::path dup(int i) {
    fs::path p = "/data/u" + std::to_string(i) + "/content (" + std::to_string(i) + ").rtf";
    fs.write_file(p, "x");
    return p;
  }
};

TEST_F(ConflictMemoryTest, OnlyConflictedNamesAndOnlyOnce) {
  EXPECT_FALSE(is_new_conflict_duplicate(memory, "/data/u/content.rtf", fs));
  EXPECT_FALSE(is_new_conflict_duplicate(memory, "/", fs));
  // A name holding a byte that is not valid UTF-8 must give a plain false, not an exception.
  EXPECT_FALSE(is_new_conflict_duplicate(memory, fs::path("/data/content (1)\xFF.rtf"), fs));
  EXPECT_TRUE(is_new_conflict_duplicate(memory, "/data/u/content (1).rtf", fs));
  EXPECT_FALSE(is_new_conflict_duplicate(memory, "/data/u/content (1).rtf", fs));
  EXPECT_FALSE(is_new_conflict_duplicate(memory, "/data//u/content (1).rtf", fs)) << "paths compare as paths";
}

TEST_F(ConflictMemoryTest, AfterTwoHundredFiftySixNewerOnesTheOldestCanBeReportedAgain) {
  const fs::path first = dup(0);
  ASSERT_TRUE(is_new_conflict_duplicate(memory, first, fs));
  for (int i = 1; i <= 255; ++i) ASSERT_TRUE(is_new_conflict_duplicate(memory, dup(i), fs));
  // Asking about a remembered path must not move it to the back of the queue; otherwise the next
  // insertion would drop another path and the last check would fail.
  EXPECT_FALSE(is_new_conflict_duplicate(memory, first, fs)) << "still remembered at 256";
  ASSERT_TRUE(is_new_conflict_duplicate(memory, dup(256), fs));
  EXPECT_EQ(memory.paths.size(), 256u);
  EXPECT_EQ(memory.order.size(), 256u);
  EXPECT_TRUE(is_new_conflict_duplicate(memory, first, fs)) << "oldest was dropped";
}

TEST_F(ConflictMemoryTest, VanishedDuplicatesAreForgottenBeforeLiveOnes) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 256; ++i) {
    paths.push_back(dup(i));
    ASSERT_TRUE(is_new_conflict_duplicate(memory, paths.back(), fs));
  }
  fs.remove(paths[10]);
  fs.remove(paths[20]);
  ASSERT_TRUE(is_new_conflict_duplicate(memory, dup(256), fs));
  // 256 remembered, minus the two removed files, plus the new one makes 255. Forgetting the
  // vanished ones already made room, so the oldest live path did not have to go.
  EXPECT_EQ(memory.paths.size(), 255u);
  EXPECT_FALSE(is_new_conflict_duplicate(memory, paths[0], fs)) << "oldest live one kept";
  EXPECT_EQ(memory.order.front(), paths[0]);
}

TEST(WatchStateEntry, CountsPartialWriteOncePerSpellAfterThirtySeconds) {
  FakeClock clock;
  const SteadyInstant t = clock.steady_now();
  WatchSignalCounters c;
  std::optional<UnsettledEntry> spell;
  // The first call only opens the spell at t; 29.9 s later nothing is counted, and at exactly 30 s
  // the count goes up.
  watch_state_entry(c, spell, t);
  watch_state_entry(c, spell, t + 29900ms);
  EXPECT_EQ(c.partial_write, 0u);
  watch_state_entry(c, spell, t + 30s);
  EXPECT_EQ(c.partial_write, 1u);
  watch_state_entry(c, spell, t + 90s);
  EXPECT_EQ(c.partial_write, 1u) << "never twice in one spell";
  spell.reset();  // the file settled: a later spell counts again
  watch_state_entry(c, spell, t + 100s);
  // The new spell began at 100 s, so 130 s is its thirtieth second. The counter carries over from
  // the first spell and reaches 2.
  watch_state_entry(c, spell, t + 130s);
  EXPECT_EQ(c.partial_write, 2u);
}

}  // namespace
}  // namespace qc::watch
