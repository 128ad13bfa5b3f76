// The setup hook's store step through the real composition root on the headless desktop.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/application.h"
#include "kit/temp_folder.h"
#include "platform/headless/headless_platform.h"
#include "store/metadata_db.h"

namespace qc::app {
namespace {

using qc::testing::TempFolder;

std::string user_version(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    out = std::to_string(sqlite3_column_int(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

std::string line(platform::HeadlessPlatform& desktop, const std::string& name, Json args) {
  auto a = desktop.invoke_and_wait(name, std::move(args), "main");
  return (a.ok ? "ok " : "err ") + a.value.dump();
}

TEST(StoreStartup, TheSetupHookCreatesTheStoreAndCommandsUseIt) {
  TempFolder folder;
  const auto data = folder.path() / "com.quenbrix.companion";
  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(data);
  auto application = assemble(desktop);
  ASSERT_TRUE(setup_app(application->app));

  EXPECT_EQ(user_version(data / "companion.sqlite3"), "12");
  EXPECT_TRUE(*application->state.db.lock());
  EXPECT_EQ(line(desktop, "mark_canon_version_changed", {{"canonVersion", "v1"}, {"transitionEpoch", 0}}), "ok 0");
  EXPECT_EQ(line(desktop, "mark_canon_version_changed", {{"canonVersion", "v1"}, {"transitionEpoch", 4}}),
            "err \"stale account transition\"");
}

TEST(StoreStartup, AFileInTheWayLeavesTheProgramRunningWithoutAStore) {
  TempFolder folder;
  const auto data = folder.path() / "com.quenbrix.companion";
  std::filesystem::create_directories(data);
  { std::ofstream(data / "companion.sqlite3") << "a note some other program left exactly here, not a database\n"; }
  std::ofstream(data / "crash.log") << "old";

  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(data);
  auto application = assemble(desktop);
  ASSERT_TRUE(setup_app(application->app));

  EXPECT_FALSE(*application->state.db.lock());
  EXPECT_FALSE(std::filesystem::exists(data / "crash.log"));
  EXPECT_EQ(line(desktop, "mark_canon_version_changed", {{"canonVersion", "v1"}, {"transitionEpoch", 0}}),
            "err \"local metadata store is unavailable\"");
  EXPECT_EQ(line(desktop, "get_account_transition_epoch", Json::object()), "ok 0");
}

}  // namespace
}  // namespace qc::app
