#pragma once
// Counts what a connection runs, through SQLite's profile trace: the statements that end on it,
// the virtual machine steps they took and their SQL texts. The work of an operation, unlike its
// time, is the same on every run, so tests can compare it between two sizes of a store.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qc::store::testing {

class StatementCount {
 public:
  // Takes the connection's one trace slot until destroyed.
  explicit StatementCount(sqlite3* connection) : connection_(connection) {
    sqlite3_trace_v2(connection_, SQLITE_TRACE_PROFILE, &StatementCount::on_profile, this);
  }
  ~StatementCount() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }
  StatementCount(const StatementCount&) = delete;
  StatementCount& operator=(const StatementCount&) = delete;

  std::int64_t statements() const { return static_cast<std::int64_t>(texts_.size()); }
  std::int64_t steps() const { return steps_; }
  const std::vector<std::string>& texts() const { return texts_; }
  void clear() {
    texts_.clear();
    steps_ = 0;
  }

 private:
  static int on_profile(unsigned, void* self, void* stmt, void*) {
    auto* count = static_cast<StatementCount*>(self);
    auto* statement = static_cast<sqlite3_stmt*>(stmt);
    const char* sql = sqlite3_sql(statement);
    count->texts_.emplace_back(sql != nullptr ? sql : "");
    count->steps_ += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  }

  sqlite3* connection_;
  std::vector<std::string> texts_;
  std::int64_t steps_ = 0;
};

}  // namespace qc::store::testing
