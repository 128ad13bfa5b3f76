// The setup hook's store step through the real composition root on the headless desktop.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

// Damage of every kind the writer's disk can leave, at start-up through the real composition root:
// what lies in the data folder afterwards and what the page is told with the previous run's outcome.
namespace damage {

namespace fs = std::filesystem;

// A store at the current version that holds a linked manuscript's worth of rows, over several pages.
void write_used_store(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  std::string sql = "PRAGMA user_version = 12; CREATE TABLE settings (key TEXT PRIMARY KEY, value_json TEXT);";
  for (int i = 0; i < 200; ++i) {
    sql += "INSERT INTO settings VALUES ('k" + std::to_string(i) + "', '" + std::string(120, 'x') + "');";
  }
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> kept_files(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("companion.sqlite3.damaged-")) out.push_back(entry.path());
  }
  return out;
}

struct Case {
  const char* name;
  bool earlier_use;
  std::function<void(const fs::path&)> damage;  // given the store's path
  const char* told;                             // the answer's store_damage, or "" for a null answer
  bool kept;                                    // the damaged file is kept beside the new store
};

TEST(StoreStartup, ADamagedStoreIsSetAsideANewOneOpensAndThePageIsToldOnce) {
  const std::vector<Case> cases = {
      {"zero length after earlier use", true, [](const fs::path& f) { std::ofstream{f}; }, "emptied", false},
      {"zero length on a fresh install", false, [](const fs::path& f) { std::ofstream{f}; }, "", false},
      {"header overwritten", true,
       [](const fs::path& f) {
         write_used_store(f);
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io << std::string(100, '\x5a');
       },
       "moved_aside", true},
      {"cut in half", true,
       [](const fs::path& f) {
         write_used_store(f);
         fs::resize_file(f, fs::file_size(f) / 2);
       },
       "moved_aside", true},
      {"a folder in its place", false, [](const fs::path& f) { fs::create_directories(f / "inside"); }, "moved_aside",
       true},
      {"schema-less but not empty, after earlier use", true,
       [](const fs::path& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t (x); DROP TABLE t;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "emptied", true},
      {"schema-less on a fresh install", false,
       [](const fs::path& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t (x); DROP TABLE t;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto data = folder.path() / "com.quenbrix.companion";
    fs::create_directories(data);
    const auto store_file = data / "companion.sqlite3";
    if (c.earlier_use) std::ofstream(data / "install_id") << "0123456789abcdef0123456789abcdef\n";
    c.damage(store_file);
    const bool was_folder = fs::is_directory(store_file);
    const std::string before = was_folder ? "" : read_bytes(store_file);

    platform::HeadlessPlatform desktop;
    desktop.set_app_data_dir(data);
    auto application = assemble(desktop);
    ASSERT_TRUE(setup_app(application->app));

    // A store at the current version is open, and the commands that need one work.
    EXPECT_TRUE(*application->state.db.lock());
    EXPECT_TRUE(fs::is_regular_file(store_file));
    EXPECT_EQ(user_version(store_file), "12");
    EXPECT_EQ(line(desktop, "mark_canon_version_changed", {{"canonVersion", "v1"}, {"transitionEpoch", 0}}), "ok 0");

    const auto kept = kept_files(data);
    if (c.kept) {
      ASSERT_EQ(kept.size(), 1u);
      if (was_folder) {
        EXPECT_TRUE(fs::exists(kept.front() / "inside"));
      } else {
        EXPECT_EQ(read_bytes(kept.front()), before);
      }
    } else {
      EXPECT_TRUE(kept.empty());
    }

    const std::string told =
        std::string(c.told).empty()
            ? "ok null"
            : std::string("ok {\"kind\":null,\"location\":null,\"app_version\":null,\"store_damage\":\"") + c.told +
                  "\"}";
    EXPECT_EQ(line(desktop, "take_previous_run_outcome", Json::object()), told);
    // Told once: a reload of the window does not repeat it.
    EXPECT_EQ(line(desktop, "take_previous_run_outcome", Json::object()), "ok null");
  }
}

TEST(StoreStartup, TheWordOfDamageRidesAlongWithACrashOfThePreviousRun) {
  TempFolder folder;
  const auto data = folder.path() / "com.quenbrix.companion";
  fs::create_directories(data / "companion.sqlite3");
  std::ofstream(data / "crash_marker") << "other\tmain.cpp:1\t0.1.0\t0123456789abcdef\n";

  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(data);
  auto application = assemble(desktop);
  ASSERT_TRUE(setup_app(application->app));
  EXPECT_EQ(
      line(desktop, "take_previous_run_outcome", Json::object()),
      "ok {\"kind\":\"other\",\"location\":\"main.cpp:1\",\"app_version\":\"0.1.0\",\"store_damage\":\"moved_aside\"}");
}

// Where not even a new store can be made (the data folder is a file), the run goes on without one,
// and nothing is said of damage: there is no store to link into.
TEST(StoreStartup, WhenNoStoreCanBeMadeTheProgramRunsWithoutOne) {
  TempFolder folder;
  const auto data = folder.path() / "com.quenbrix.companion";
  std::ofstream(data) << "a file where the data folder should be";

  platform::HeadlessPlatform desktop;
  desktop.set_app_data_dir(data);
  auto application = assemble(desktop);
  ASSERT_TRUE(setup_app(application->app));

  EXPECT_FALSE(*application->state.db.lock());
  EXPECT_EQ(line(desktop, "mark_canon_version_changed", {{"canonVersion", "v1"}, {"transitionEpoch", 0}}),
            "err \"local metadata store is unavailable\"");
  EXPECT_EQ(line(desktop, "get_account_transition_epoch", Json::object()), "ok 0");
  EXPECT_TRUE(application->state.store_damage.lock()->empty());
}

}  // namespace damage

}  // namespace
}  // namespace qc::app
