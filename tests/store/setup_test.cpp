/*
 * Opens a store in a folder under good, damaged and impossible conditions and checks the resulting
 * database, the reported damage and the exact log lines. Each test prepares the folder first and
 * creates a LogCapture before the call under test, since records written earlier are not
 * collected. Expected lines name files through path_log_tag, the same function for the original
 * and the kept file.
 */
#include "store/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_safe.h"
#include "store_test_support.h"

namespace qc::store {
namespace {

using testing::RawDb;
using testing::TempFolder;

struct Captured {
  std::vector<std::string> lines;
};

// Installs a sink for the test's duration; the debug log is off again afterwards.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object, so a capture must stay where it was constructed.
    // Each record becomes one string: level, target and message, separated by spaces.
    qc::set_log_sink([this](qc::LogLevel level, std::string_view target, std::string_view message) {
      captured_.lines.push_back(std::string(qc::log_level_name(level)) + " " + std::string(target) + " " +
                                std::string(message));
    });
  }
  // The destructor body runs before captured_ is destroyed, so the sink is removed while the
  // vector still exists.
  ~LogCapture() { qc::set_log_sink(nullptr); }
  const std::vector<std::string>& lines() const { return captured_.lines; }

 private:
  Captured captured_;
};

TEST(StoreSetup, OpensAndUpgradesTheFileInTheFolder) {
  TempFolder folder;
  LogCapture log;
  auto db = open_store_for_setup(folder.path());
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(*db->user_version(), 12);
  EXPECT_EQ(RawDb(folder.file("companion.sqlite3")).one("PRAGMA user_version"), "12");
  EXPECT_TRUE(log.lines().empty());
}

// The debug log says which happened, in the start-up lines' key=value form, never with a path.
TEST(StoreSetup, ADamagedFileIsSetAsideWithOneLogRecordWithoutThePath) {
  TempFolder folder;
  const std::string path = folder.file("companion.sqlite3");
  const std::string text = "not a database, but a text file that some other program left here.\n";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // store looks at it.
  std::ofstream(path) << text;
  LogCapture log;
  auto setup = set_up_store(folder.path());
  ASSERT_TRUE(setup.db.has_value());
  EXPECT_EQ(setup.damage, StoreDamage::MovedAside);
  EXPECT_EQ(RawDb(path).one("PRAGMA user_version"), "12");

  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    // Only the prefix of the new name is known here, so the folder is searched for it.
    if (entry.path().filename().string().starts_with(kDamagedStorePrefix)) kept = entry.path().string();
  }
  ASSERT_FALSE(kept.empty());
  std::ifstream in(kept);
  std::string first_line;
  std::getline(in, first_line);
  // getline drops the newline, which is added back to compare with the text as written.
  EXPECT_EQ(first_line + "\n", text);

  const std::string expected =
      "WARN quenbrix_companion event=store.damaged reason=not_a_database file=" + path_log_tag(path) +
      " action=set_aside_new_store kept=" + path_log_tag(kept);
  // Comparing the whole vector also rules out a second record.
  EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
  EXPECT_EQ(log.lines().front().find(folder.path().string()), std::string::npos);
}

TEST(StoreSetup, AnEmptyStoreAfterEarlierUseIsOpenedInPlaceAndLogged) {
  TempFolder folder;
  const std::string path = folder.file("companion.sqlite3");
  // Creates the file with no bytes in it. SQLite takes such a file for a valid empty database, so
  // opening it raises no error that could reveal the loss.
  std::ofstream{path};
  LogCapture log;
  StoreSetupOptions options;
  // Tells the setup that a store was in use before, which is what the test's name and the expected
  // Emptied result depend on.
  options.earlier_use = true;
  auto setup = set_up_store(folder.path(), options);
  ASSERT_TRUE(setup.db.has_value());
  EXPECT_EQ(setup.damage, StoreDamage::Emptied);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARN quenbrix_companion event=store.damaged reason=zero_length file=" +
                                     path_log_tag(path) + " action=opened_empty"});
}

// The ERROR record of a store that could not be opened stays for a store that really stays absent:
// here no file can be made at all.
TEST(StoreSetup, WhenNoStoreCanBeMadeOneErrorRecordAndNoStore) {
  TempFolder folder;
  // A plain file stands where the folder should be. Unlike missing permissions, this also stops a
  // privileged user from creating anything beneath it.
  std::ofstream(folder.file("not-a-folder")) << "x";
  const auto inside = folder.path() / "not-a-folder";
  const std::string path = (inside / "companion.sqlite3").string();
  {
    LogCapture log;
    auto setup = set_up_store(inside);
    EXPECT_FALSE(setup.db.has_value());
    // Failing to open is not damage: there was no store file to set aside or find empty.
    EXPECT_EQ(setup.damage, StoreDamage::None);
    const std::string expected =
        "ERROR quenbrix_companion failed to open companion metadata db: file=" + path_log_tag(path) +
        " kind=SqliteFailure";
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
  }
  // With the debug log off nothing is formatted or written.
  EXPECT_FALSE(open_store_for_setup(inside).has_value());
}

}  // namespace
}  // namespace qc::store
