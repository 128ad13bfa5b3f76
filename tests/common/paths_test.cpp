#include "common/paths.h"

#include <gtest/gtest.h>

namespace qc {
namespace {

TEST(PathWithin, WholeComponentsOnly) {
  const struct {
    const char* inner;
    const char* outer;
    bool within;
  } cases[] = {
      {"/a/Book", "/a/Book", true},
      {"/a/Book/Files/Data", "/a/Book", true},
      {"/a/Book/", "/a/Book", true},
      {"/a/Book", "/a/Book/", true},
      {"/a/Book 2", "/a/Book", false},
      {"/a/Boo", "/a/Book", false},
      {"/a", "/a/Book", false},
      {"/b/Book", "/a/Book", false},
      {"a/Book", "/a/Book", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}

}  // namespace
}  // namespace qc
