/*
 * Covers two helpers: a containment check on paths, and a call that waits for a body's answer only
 * up to a time limit.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/answer_within.h"

namespace qc {
namespace {

TEST(PathWithin, WholeComponentsOnly) {
  // "/a/Book 2" starts with the text "/a/Book" but is a different component, so a plain prefix
  // test would fail here. A trailing slash on either side changes nothing.
  const struct {
    const char* inner;
    const char* outer;
    bool within;
  } cases[] = {
      {"/a/Book", "/a/Book", true},  {"/a/Book/Files/Data", "/a/Book", true}, {"/a/Book/", "/a/Book", true},
      {"/a/Book", "/a/Book/", true}, {"/a/Book 2", "/a/Book", false},         {"/a/Boo", "/a/Book", false},
      {"/a", "/a/Book", false},      {"/b/Book", "/a/Book", false},           {"a/Book", "/a/Book", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

TEST(AnswerWithin, GivesWhatTheBodyGaveOrNothingOnceTheLimitPassed) {
  EXPECT_EQ(answer_within<int>(std::chrono::seconds(30), [] { return 7; }), 7);
  // A throw gives the same empty answer as a timeout, so the caller can't tell them apart.
  EXPECT_EQ(answer_within<int>(std::chrono::seconds(30), []() -> int { throw std::runtime_error("x"); }), std::nullopt);
  // A body that hangs, like a look at a dead network drive: the caller goes on at the limit.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Capturing the shared pointer by value keeps the flag alive for a body that outlasts the call,
  // and maybe the test.
  auto hanging = [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  };
  EXPECT_EQ(answer_within<int>(std::chrono::milliseconds(50), hanging), std::nullopt);
  // Without this the abandoned body would go on looping.
  release->store(true);
}

}  // namespace
}  // namespace qc
