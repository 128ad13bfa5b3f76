/*
 * Writes different texts under `floating_window` into a throwaway metadata store and checks that
 * the command answers true for the bare text 1 alone, with a missing value counting as false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "harness.h"
#include "store/settings.h"
#include "store/setup.h"

namespace qc {
namespace {

TEST(GetFloatingWindow, IsTrueExactlyForTheStoredTextOne) {
  std::random_device rd;
  const auto folder = std::filesystem::temp_directory_path() / ("qc-floating-" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  testing::Harness h;
  auto db = store::open_store_for_setup(folder);
  ASSERT_TRUE(db.has_value());
  *h.state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
  EXPECT_EQ(h.line("get_floating_window"), "ok false");  // no value
  const struct {
    const char* stored;
    const char* line;
  } cases[] = {{"1", "ok true"}, {"0", "ok false"}, {"11", "ok false"}, {"true", "ok false"}, {"\"1\"", "ok false"}};
  for (const auto& c : cases) {
    {
      // The guard lives only in this inner block, so the lock is free again before the command
      // below needs the store.
      auto lock = h.state.db.lock();
      ASSERT_TRUE(store::settings_put(**lock, "floating_window", c.stored));
    }
    EXPECT_EQ(h.line("get_floating_window"), c.line) << c.stored;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qc
