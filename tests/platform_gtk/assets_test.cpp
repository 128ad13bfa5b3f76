// The embedded web interface as the build produced it.
#include <gtest/gtest.h>

#include "platform/gtk/assets.h"

namespace qc::platform::gtk {
namespace {

// The page is checked as text, so the search stops at "index-" and whatever follows in the
// script's file name may change between builds.
TEST(EmbeddedAssets, PageDocumentHasNoInlineScript) {
  const auto page = load_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  // rfind limited to position 0 can match only at the very start, so the result is 0 for a proper
  // doctype and npos otherwise.
  EXPECT_EQ(page->bytes.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page->bytes.find("<script type=\"module\" crossorigin src=\"/assets/index-"), std::string::npos);
  EXPECT_EQ(page->bytes.find("<script>"), std::string::npos);
  // The root path is an alias and must give the same bytes as the page's own path.
  EXPECT_EQ(load_asset("/")->bytes, page->bytes);
}

// Walks the embedded table and loads each entry by its key. Comparing the decoded length with the
// recorded plain_size catches a decode that stops early or runs on.
TEST(EmbeddedAssets, EveryFileIsStoredCompressedAndDecodes) {
  std::size_t scripts = 0;
  for (const auto& a : embedded_assets()) {
    const auto loaded = load_asset(a.key);
    ASSERT_TRUE(loaded) << a.key;
    EXPECT_EQ(loaded->bytes.size(), a.plain_size);
    if (std::string_view(a.mime) == "text/javascript") ++scripts;
  }
  EXPECT_EQ(scripts, 3u);  // the main module and the two on-demand bindings
  // These three are asked for by name because the loop would pass just as well if one of them were
  // absent from the table.
  EXPECT_TRUE(load_asset("/fonts/OFL.txt"));
  EXPECT_TRUE(load_asset("/quenbrix.svg"));
  EXPECT_TRUE(load_asset("/fonts/literata-latin-ext.woff2"));
}

TEST(EmbeddedAssets, ScriptDigestsMatchTheirFiles) {
  EXPECT_EQ(script_digests().size(), 3u);
  // The eight characters are the opening quote, "sha256" and the dash, the form in which a content
  // security policy expects a hash source.
  for (const char* d : script_digests()) EXPECT_EQ(std::string_view(d).substr(0, 8), "'sha256-");
  EXPECT_TRUE(script_digests_match());
}

TEST(EmbeddedAssets, UnknownPathsAreNotServed) {
  // Lookup is by exact key: a trailing or doubled slash, a dot segment, a lost leading slash and
  // another letter case all miss.
  for (const char* p : {"/nope", "/index.html/", "//index.html", "/../index.html", "index.html", "/INDEX.HTML"}) {
    EXPECT_FALSE(load_asset(p)) << p;
  }
}

TEST(EmbeddedAssets, ConfigurationTextsAreEmbedded) {
  for (const char* name :
       {"app.json", "permissions.json", "capabilities/default.json", "capabilities/mini.json", "icon.svg"}) {
    EXPECT_NE(embedded_text(name), nullptr) << name;
  }
  EXPECT_EQ(embedded_text("secrets.json"), nullptr);
}

}  // namespace
}  // namespace qc::platform::gtk

#include "platform/gtk/gtk_platform.h"

namespace qc::platform::gtk {
namespace {

TEST(EmbeddedOptions, AutomationOnlyWhenAsked) {
  const auto plain = embedded_options({"/p", "quenbrix://auth/callback"});
  EXPECT_FALSE(plain.automation);
  EXPECT_EQ(plain.rules.grants().size(), 169u);
  EXPECT_EQ(plain.config.version, "0.1.24");
#ifdef QC_E2E_AUTOMATION
  EXPECT_TRUE(embedded_options({"/p", "--automation"}).automation);
  EXPECT_EQ(refuse_test_switches({"/p", "--automation"}), std::nullopt);
#else
  EXPECT_FALSE(embedded_options({"/p", "--automation"}).automation);
  // The returned optional holds something when the launch is refused, and is empty when it may go
  // on.
  EXPECT_TRUE(refuse_test_switches({"/p", "--automation"}));
  setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1);
  // The inspector variable does not stop the launch. It is taken out of the environment instead,
  // as the next check shows.
  EXPECT_EQ(refuse_test_switches({"/p"}), std::nullopt);
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr) << "no inspector port in a build for users";
#endif
}

TEST(EmbeddedOptions, SoftwareRasterisingStaysOnTheDrawingThreadUnlessTheUserChose) {
  // Cleared first, so that a value from the surrounding environment cannot count as the user's
  // choice.
  unsetenv("LP_NUM_THREADS");
  rasterise_software_frames_inline();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "0");
  setenv("LP_NUM_THREADS", "4", 1);
  rasterise_software_frames_inline();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "4") << "a value the user set is kept";
  unsetenv("LP_NUM_THREADS");
}

}  // namespace
}  // namespace qc::platform::gtk
