/*
 * Reads, writes, deletes and lists rows of one SQLite table, with a statement prepared afresh on
 * each call. A failed prepare returns its error before anything is bound. The row functions take a
 * key as given and add no scope; the builders further down put the db's current scope in front, so
 * callers build a key first and then pass it on.
 */
#include "store/settings.h"

namespace qc::store {

StoreResult<std::optional<std::string>> settings_get(MetadataDb& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value_json FROM settings WHERE key = ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, key);
  return stmt->query_optional_text();
}

StoreResult<std::int64_t> settings_put(MetadataDb& db, std::string_view key, std::string_view value) {
  // The conflict clause relies on `key` being unique in the table. `excluded` is the row the
  // insert tried to add, so an existing row takes the new value and time in place.
  auto stmt = db.prepare(
      "INSERT INTO settings (key, value_json, updated_at) VALUES (?1, ?2, unixepoch()) "
      "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, "
      "updated_at = excluded.updated_at");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, key).bind_text(2, value);
  return stmt->run();
}

StoreResult<std::int64_t> settings_delete(MetadataDb& db, std::string_view key) {
  auto stmt = db.prepare("DELETE FROM settings WHERE key = ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, key);
  return stmt->run();
}

StoreResult<std::vector<std::string>> list_settings_keys(MetadataDb& db, std::string_view prefix) {
  // Filtered here rather than with LIKE or GLOB, so no character of the prefix is special.
  auto stmt = db.prepare("SELECT key FROM settings ORDER BY key ASC");
  if (!stmt) return std::move(stmt).error();
  std::vector<std::string> keys;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // Two levels of result: no row result is a database error and drops the keys gathered so far,
    // a false one is the normal end of the rows.
    if (!*row) break;
    auto key = stmt->text(0);
    if (!key) return std::move(key).error();
    // An empty prefix matches every key. "acct:a:" takes "acct:a:x" but not "acct:ab:x", because
    // the closing colon is compared too.
    if (key->size() >= prefix.size() && key->compare(0, prefix.size(), prefix) == 0) {
      keys.push_back(std::move(*key));
    }
  }
  return keys;
}

std::string scope_prefix(const std::optional<std::string>& scope) {
  // A scope that is present but empty still gives "acct::", distinct from no scope.
  return scope ? "acct:" + *scope + ":" : std::string();
}

std::string scoped_settings_key(const MetadataDb& db, std::string_view name, std::string_view id) {
  std::string key = scope_prefix(db.current_scope());
  // With scope "a", name "global_pause" and id "s1" this gives "acct:a:global_pause:s1"; with no
  // scope, "global_pause:s1".
  key.append(name).append(":").append(id);
  return key;
}

std::string notified_findings_key(const MetadataDb& db) {
  return scope_prefix(db.current_scope()) + kNotifiedFindingsName;
}

std::string global_pause_key(const MetadataDb& db, std::string_view source_id) {
  return scoped_settings_key(db, kGlobalPauseName, source_id);
}

StoreResult<std::optional<std::string>> get_accepted_scope(MetadataDb& db, std::string_view source_id) {
  return settings_get(db, scoped_settings_key(db, kSourceScopeAcceptedName, source_id));
}

}  // namespace qc::store
