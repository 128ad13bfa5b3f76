#include "store/setup.h"

#include <gtest/gtest.h>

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
    qc::set_log_sink([this](qc::LogLevel level, std::string_view target, std::string_view message) {
      captured_.lines.push_back(std::string(qc::log_level_name(level)) + " " + std::string(target) + " " +
                                std::string(message));
    });
  }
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

TEST(StoreSetup, AFileInTheWayGivesNoStoreAndOneLogRecordWithoutThePath) {
  TempFolder folder;
  const std::string path = folder.file("companion.sqlite3");
  std::ofstream(path) << "not a database, but a text file that some other program left here.\n";
  {
    LogCapture log;
    EXPECT_FALSE(open_store_for_setup(folder.path()).has_value());
    const std::string expected =
        "ERROR quenbrix_companion failed to open companion metadata db: file=" + path_log_tag(path) +
        " kind=SqliteFailure";
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
    EXPECT_EQ(log.lines().front().find(folder.path().string()), std::string::npos);
  }
  // With the debug log off nothing is formatted or written, and the file is left as it was.
  EXPECT_FALSE(open_store_for_setup(folder.path()).has_value());
  std::ifstream in(path);
  std::string first_line;
  std::getline(in, first_line);
  EXPECT_EQ(first_line, "not a database, but a text file that some other program left here.");
}

}  // namespace
}  // namespace qc::store
