#include "store/setup.h"

#include "common/digest.h"
#include "common/log.h"
#include "common/log_safe.h"

namespace qc::store {

std::string store_open_failure_message(std::string_view db_path, const StoreError& error) {
  return "failed to open companion metadata db: file=" + path_log_tag(db_path) + " kind=" + error.kind_word();
}

std::optional<MetadataDb> open_store_for_setup(const std::filesystem::path& folder) {
  const std::string path = (folder / kDatabaseFileName).string();
  auto db = migrate_schema(path);
  if (db) return std::move(*db);
  if (qc::log_enabled()) {
    qc::log_record(qc::LogLevel::Error, kStartupLogTarget, store_open_failure_message(path, db.error()));
  }
  return std::nullopt;
}

}  // namespace qc::store
