/*
 * Pins down how source ids are classified, scoped and joined, and when a stored and a current
 * binder id count as the same. The last test also checks the Unicode trim on its own.
 */
#include <gtest/gtest.h>

#include "common/ids.h"
#include "common/unicode_text.h"

namespace qc {
namespace {

TEST(Ids, PathDerivedAndScopedIds) {
  struct Case {
    const char* id;
    bool path_derived;
  };
  // In these cases the part after the last colon decides: "src-" alone passes, while "src-1:x"
  // fails because its last part is "x".
  const Case cases[] = {
      {"src-0123456789abcdef", true},      {"acct:0123456789abcdef:src-1", true}, {"src-", true},     {"src", false},
      {"scrivener:scrivx-id:src-x", true}, {"scrivener:scrivx-id:ABC", false},    {"src-1:x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_path_derived_source_id(c.id), c.path_derived) << c.id;
  EXPECT_EQ(scope_source_id(std::nullopt, "src-1"), "src-1");
  EXPECT_EQ(scope_source_id(std::string("0123456789abcdef"), "src-1"), "acct:0123456789abcdef:src-1");
  // A colon inside a part is not escaped, so the result doesn't show where the parts met.
  EXPECT_EQ(join_id_parts("a", "b:c"), "a:b:c");
}

TEST(Ids, ScrivenerIdentityCheckTrimsUnicodeWhiteSpace) {
  using O = std::optional<std::string>;
  struct Case {
    O stored, current;
    bool same;
  };
  // With no current id, the stored run of 64 letters still matches but a stored "scrivx-id:" value
  // does not. A blank current id does not match that value either, and letter case counts.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::string(64, 'a'), std::nullopt, true},
      {"scrivx-id:ABC", std::nullopt, false},
      {"scrivx-id:ABC", " scrivx-id:ABC\t", true},
      {"\xe2\x80\x83scrivx-binder:1", "scrivx-binder:1\xc2\xa0", true},  // em space, no-break space
      {"scrivx-id:ABC", "scrivx-id:abc", false},
      {"scrivx-id:ABC", "   ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_same_scrivener_binder_id(c.stored, c.current), c.same)
        << c.stored.value_or("-") << " / " << c.current.value_or("-");
  }
  EXPECT_EQ(trim_unicode_white_space("\xe3\x80\x80 x y\n"), "x y");
  EXPECT_EQ(trim_unicode_white_space("\xc3\xa9"), "\xc3\xa9");
}

}  // namespace
}  // namespace qc
