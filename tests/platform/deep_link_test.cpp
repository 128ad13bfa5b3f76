/*
 * Checks how launch arguments are taken as deep links, with one scheme list shared by all the
 * tests. A second launch gives a link only when it is the sole argument after the program path,
 * while a first launch picks links out from among other arguments. Scrubbing then overwrites the
 * link arguments where they lie.
 */
#include <gtest/gtest.h>

#include "platform/deep_link.h"

namespace qc::platform {
namespace {

const std::vector<std::string> kSchemes = {"quenbrix"};

TEST(DeepLink, SecondLaunchTakesExactlyOneLinkOfOurScheme) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  // The scheme matches in either letter case and the link comes back as written. It must end at
  // the colon, so quenbrixx fails.
  const Case cases[] = {
      {{"/usr/bin/quenbrix-companion"}, std::nullopt},
      {{"/p", "quenbrix://auth/callback?code=1"}, "quenbrix://auth/callback?code=1"},
      {{"/p", "QUENBRIX://auth/callback"}, "QUENBRIX://auth/callback"},
      {{"/p", "quenbrix://a", "quenbrix://b"}, std::nullopt},
      {{"/p", "--flag", "quenbrix://a"}, std::nullopt},
      {{"/p", "https://app.quenbrix.com/"}, std::nullopt},
      {{"/p", "quenbrixx://a"}, std::nullopt},
      {{"/p", "quenbrix"}, std::nullopt},
      {{"/p", "quenbrix://a b"}, std::nullopt},
      {{"/p", "/home/me/Novel.scriv"}, std::nullopt},
      {{"/p", ""}, std::nullopt},
      // Not UTF-8: refused, never repaired into a link that was not sent.
      {{"/p", "quenbrix://auth/callback?code=\xff\xfe"}, std::nullopt},
      {{"/p", "quenbrix://auth/\xc3"}, std::nullopt},
      {{"/p", "quenbrix://auth/callback?name=\xc3\xa9"}, "quenbrix://auth/callback?name=\xc3\xa9"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_of_second_launch(c.args, kSchemes), c.link) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST(DeepLink, FirstLaunchKeepsEveryLinkArgument) {
  EXPECT_EQ(deep_links_of_launch({"/p", "--automation", "quenbrix://auth/callback", "x"}, kSchemes),
            std::vector<std::string>{"quenbrix://auth/callback"});
  EXPECT_TRUE(deep_links_of_launch({"/p"}, kSchemes).empty());
  // A lone \x80 is not valid UTF-8, so the argument is no link here either.
  EXPECT_TRUE(deep_links_of_launch({"/p", "quenbrix://a\x80"}, kSchemes).empty());
}

// Only the link arguments are blanked, in the process's own argument memory, each byte of them.
TEST(DeepLink, ScrubBlanksEveryLinkArgumentInPlace) {
  std::string program = "/p", flag = "--debug-log", link = "quenbrix://auth/callback?code=c&state=s",
              other = "QUENBRIX://x", not_utf8 = "quenbrix://a\x80";
  // data() hands out the strings' own memory, so the scrub writes into them. The count of 5 leaves
  // out the closing null.
  char* argv[] = {program.data(), flag.data(), link.data(), other.data(), not_utf8.data(), nullptr};
  const std::size_t link_size = link.size();
  scrub_deep_link_arguments(5, argv, kSchemes);
  EXPECT_STREQ(argv[0], "/p");
  EXPECT_STREQ(argv[1], "--debug-log");
  // Compared over the full length, since a C string comparison would stop at the first zero byte.
  EXPECT_EQ(link, std::string(link_size, '\0'));
  EXPECT_EQ(argv[3][0] == '\0', is_deep_link("QUENBRIX://x", kSchemes)) << "the one rule of what a link is";
  EXPECT_STREQ(argv[4], "quenbrix://a\x80");
}

}  // namespace
}  // namespace qc::platform
