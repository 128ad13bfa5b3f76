/*
 * Pins how findings that were already notified are remembered: as short digests of their keys, in
 * a capped list stored under the setting notified_findings. The first tests call the digest,
 * marking and filtering functions directly on plain lists. The command tests then go through the
 * harness, where notice_mark_seen writes the list that notice_unseen later filters against, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "common/digest.h"
#include "desktop/notified.h"
#include "desktop_harness.h"

namespace qc::desktop {
namespace {

using test::Harness;

// The range is half open: keys(4, 2004) runs from finding-4 to finding-2003, which is 2000 keys.
std::vector<std::string> keys(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("finding-" + std::to_string(i));
  return out;
}

std::vector<std::string> digests(const std::vector<std::string>& ks) {
  std::vector<std::string> out;
  for (const auto& k : ks) out.push_back(sha256_hex16(k));
  return out;
}

TEST(NotifiedDigest, IsTheFirstEightBytesOfSha256) {
  EXPECT_EQ(sha256_hex16(""), "e3b0c44298fc1c14");
  EXPECT_EQ(sha256_hex16("abc"), "ba7816bf8f01cfea");
}

TEST(NotifiedMemory, CapKeepsTheNewest2000AndStoresRepeatsOnce) {
  const struct {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> marked;
    std::vector<std::string> expected;
  } cases[] = {
      {"1999 and 5 new", digests(keys(0, 1999)), keys(1999, 2004), digests(keys(4, 2004))},
      {"repeats in one call", {}, {"a", "b", "a", "a"}, digests({"a", "b"})},
      {"already stored", digests({"a"}), {"a", "b"}, digests({"a", "b"})},
      {"exactly 2000",
       digests(keys(0, 1998)),
       {"x", "x", "y"},
       [] {
         // 1998 stored digests plus x and y fill the list to exactly 2000, so nothing is dropped;
         // the second x takes no slot.
         auto d = digests(keys(0, 1998));
         d.push_back(sha256_hex16("x"));
         d.push_back(sha256_hex16("y"));
         return d;
       }()},
      {"past the cap with repeats",
       digests(keys(0, 2000)),
       {"z", "finding-5", "z"},
       [] {
         // finding-5 is stored already and z counts once, so the list would reach 2001 and loses
         // just its oldest entry, finding-0.
         auto d = digests(keys(1, 2000));
         d.push_back(sha256_hex16("z"));
         return d;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_findings_seen(c.stored, c.marked), c.expected) << c.name;
}

TEST(NotifiedMemory, UnseenKeepsOrderAndRepeats) {
  EXPECT_EQ(filter_unnotified_findings({"b", "a", "c", "b"}, digests({"a"})),
            (std::vector<std::string>{"b", "c", "b"}));
}

TEST(NotifiedCommands, LookAtTheFirst5000KeysOnly) {
  Harness h;
  auto many = keys(0, 6000);
  const auto unseen = h.call("notice_unseen", {{"keys", many}});
  ASSERT_TRUE(unseen.ok);
  EXPECT_EQ(unseen.value.size(), 5000u);
  EXPECT_EQ(unseen.value.back(), "finding-4999");

  h.call("notice_mark_seen", {{"keys", many}});
  const auto stored = Json::parse(*h.setting("notified_findings"));
  ASSERT_EQ(stored.size(), 2000u);
  // Only finding-0 to finding-4999 are taken in, and the cap then keeps the last 2000 of them,
  // hence 5000 - 2000 = 3000.
  EXPECT_EQ(stored.front(), sha256_hex16("finding-3000"));
  EXPECT_EQ(stored.back(), sha256_hex16("finding-4999"));
  // finding-5500 lay past the 5000 key limit and finding-0 fell to the cap, so both look new
  // again.
  EXPECT_EQ(h.line("notice_unseen", {{"keys", {"finding-5500", "finding-4999", "finding-0"}}}),
            "ok [\"finding-5500\",\"finding-0\"]");
}

TEST(NotifiedCommands, MarkingNothingRewritesTheList) {
  Harness h;
  // Valid JSON that is no list reads as an empty one. Marking no keys still writes, which replaces
  // this value with [].
  h.put("notified_findings", "{\"not\":\"a list\"}");
  EXPECT_EQ(h.line("notice_unseen", {{"keys", {"a"}}}), "ok [\"a\"]");
  EXPECT_EQ(h.line("notice_mark_seen", {{"keys", Json::array()}}), "ok null");
  EXPECT_EQ(h.setting("notified_findings"), "[]");
  h.call("notice_mark_seen", {{"keys", {"a"}}});
  const auto once = h.setting("notified_findings");
  h.call("notice_mark_seen", {{"keys", Json::array()}});
  EXPECT_EQ(h.setting("notified_findings"), once);
}

TEST(NotifiedCommands, EachAccountScopeHasItsOwnList) {
  Harness h;
  h.call("notice_mark_seen", {{"keys", {"unscoped"}}});
  {
    // The inner block releases the lock before the next command runs.
    auto lock = h.state.db.lock();
    (*lock)->set_current_scope(std::string("0123456789abcdef"));
  }
  EXPECT_EQ(h.line("notice_unseen", {{"keys", {"unscoped"}}}), "ok [\"unscoped\"]");
  h.call("notice_mark_seen", {{"keys", {"scoped"}}});
  EXPECT_TRUE(h.setting("acct:0123456789abcdef:notified_findings"));
  EXPECT_EQ(h.setting("notified_findings"), "[\"" + sha256_hex16("unscoped") + "\"]");
}

TEST(NotifiedCommands, WithoutAStoreNothingLooksNewAndNothingIsWritten) {
  Harness h(false);
  EXPECT_EQ(h.line("notice_unseen", {{"keys", {"a"}}}), "ok []");
  EXPECT_EQ(h.line("notice_mark_seen", {{"keys", {"a"}}}), "ok null");
}

}  // namespace
}  // namespace qc::desktop
