#include "store/setup.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "common/log.h"
#include "common/log_safe.h"

namespace qc::store {

namespace fs = std::filesystem;

namespace {

enum class Finding { Missing, Readable, ZeroLength, NoSchema, Unreadable };

struct Probe {
  Finding finding = Finding::Readable;
  const char* reason = "";
};

bool is_damage_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Reads the file read-only, before anything writes to it. Only what marks the file itself as
// damaged counts; a busy or unreadable file is left for the open to report as it stands.
Probe probe_store(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return {Finding::Missing, ""};
  if (ec) return {};
  if (!fs::is_regular_file(status)) return {Finding::Unreadable, "not_a_file"};
  const auto size = fs::file_size(file, ec);
  if (ec) return {};
  if (size == 0) return {Finding::ZeroLength, "zero_length"};

  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{db};
  if (opened != SQLITE_OK) return {};
  sqlite3_extended_result_codes(db, 1);
  auto one = [db](const char* sql, std::int64_t& out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(stmt, 0);
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    return rc;
  };
  std::int64_t tables = 0, version = 0, pages = 0, page_size = 0;
  for (auto [sql, out] :
       {std::pair{"SELECT count(*) FROM sqlite_master", &tables}, std::pair{"PRAGMA user_version", &version},
        std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA page_size", &page_size}}) {
    const int rc = one(sql, *out);
    if (is_damage_code(rc)) return {Finding::Unreadable, (rc & 0xff) == SQLITE_NOTADB ? "not_a_database" : "corrupt"};
    if (rc != SQLITE_OK) return {};
  }
  // The header says how long the file is; a shorter file lost its end.
  if (pages > 0 && page_size > 0 && static_cast<std::uintmax_t>(pages * page_size) > size) {
    return {Finding::Unreadable, "truncated"};
  }
  if (tables == 0 && version == 0) return {Finding::NoSchema, "no_schema"};
  return {};
}

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Renames the store (and the journal files SQLite keeps beside it, which would otherwise be
// replayed into the new store) to a free damaged name. None when the store could not be moved.
std::optional<fs::path> move_aside(const fs::path& file) {
  const std::string stem = (file.parent_path() / (kDamagedStorePrefix + utc_stamp())).string();
  std::error_code ec;
  fs::path kept = stem;
  for (int n = 2; fs::symlink_status(kept, ec).type() != fs::file_type::not_found && n < 100; ++n) {
    kept = stem + "-" + std::to_string(n);
  }
  fs::rename(file, kept, ec);
  if (ec) return std::nullopt;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path side = file.string() + suffix;
    if (fs::symlink_status(side, ec).type() == fs::file_type::not_found) continue;
    fs::rename(side, kept.string() + suffix, ec);
  }
  return kept;
}

void log_damage(const std::string& path, const char* reason, const std::optional<fs::path>& kept) {
  if (!qc::log_enabled()) return;
  std::string line = std::string("event=store.damaged reason=") + reason + " file=" + path_log_tag(path);
  line += kept ? " action=set_aside_new_store kept=" + path_log_tag(kept->string()) : " action=opened_empty";
  qc::log_record(qc::LogLevel::Warn, kStartupLogTarget, line);
}

}  // namespace

std::string store_open_failure_message(std::string_view db_path, const StoreError& error) {
  return "failed to open companion metadata db: file=" + path_log_tag(db_path) + " kind=" + error.kind_word();
}

std::string_view name_of(StoreDamage damage) {
  switch (damage) {
    case StoreDamage::None:
      return "none";
    case StoreDamage::Emptied:
      return "emptied";
    case StoreDamage::MovedAside:
      return "moved_aside";
  }
  return "none";
}

StoreSetup set_up_store(const fs::path& folder, const StoreSetupOptions& options) {
  const fs::path file = folder / kDatabaseFileName;
  const std::string path = file.string();
  StoreSetup out;

  const Probe probe = probe_store(file);
  const bool lost_links =
      options.earlier_use && (probe.finding == Finding::ZeroLength || probe.finding == Finding::NoSchema);
  if (probe.finding == Finding::Unreadable) {
    // A file that cannot be moved is left for the open below to fail on, and logged there.
    if (auto kept = move_aside(file)) {
      out.damage = StoreDamage::MovedAside;
      log_damage(path, probe.reason, kept);
    }
  } else if (lost_links) {
    // A schema-less file may still hold something worth a look; an empty one holds nothing. One
    // that cannot be moved is opened in place all the same.
    const auto kept = probe.finding == Finding::NoSchema ? move_aside(file) : std::nullopt;
    out.damage = StoreDamage::Emptied;
    log_damage(path, probe.reason, kept);
  }

  for (int attempt = 0;; ++attempt) {
    if (options.prepare_file) options.prepare_file(file);
    auto db = migrate_schema(path);
    if (db) {
      out.db = std::move(*db);
      return out;
    }
    // Damage below the header shows only once the upgrade reads it.
    if (attempt == 0 && out.damage != StoreDamage::MovedAside && is_damage_code(db.error().sqlite_code())) {
      if (auto kept = move_aside(file)) {
        out.damage = StoreDamage::MovedAside;
        log_damage(path, "corrupt", kept);
        continue;
      }
    }
    if (qc::log_enabled()) {
      qc::log_record(qc::LogLevel::Error, kStartupLogTarget, store_open_failure_message(path, db.error()));
    }
    return {};
  }
}

}  // namespace qc::store
