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
  EXPECT_TRUE(deep_links_of_launch({"/p", "quenbrix://a\x80"}, kSchemes).empty());
}

}  // namespace
}  // namespace qc::platform
