/*
 * Writes one manifest row for a diagnostics bundle before its upload, and reads it back at the
 * acknowledgement to learn which journal rows the bundle named. Recording turns the event ids into
 * JSON text and inserts only when no open row has the same digest. The acknowledgement stamps the
 * events, the crash and the manifest with one time in one transaction, so they become visible
 * together. The validation cache marking is independent of this: it remembers in the database
 * object's kept facts, tied to a scope and a content mark, that no row is left to mark.
 */
#include "store/exports.h"

#include <algorithm>

#include "common/json.h"

namespace qc::store {

namespace {

// Accepts a single spelling, lowercase, so that equal digests are also equal text, which is what
// the lookups by bundle_digest compare.
bool bundle_digest_ok(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An empty optional means no open row, which is not an error. Uploaded rows do not match, so a
// digest recorded again after its upload goes on to the insert.
StoreResult<std::optional<std::string>> unuploaded_export_with(MetadataDb& db, std::string_view digest) {
  auto stmt = db.prepare("SELECT id FROM diagnostic_exports WHERE bundle_digest = ?1 AND uploaded_at IS NULL");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, digest);
  return stmt->query_optional_text();
}

// Event ids as stored: a JSON array of signed 64-bit integers, nothing else.
std::optional<std::vector<std::int64_t>> parse_event_ids(const std::string& text) {
  qc::Json value;
  try {
    value = qc::Json::parse(text);
  } catch (const qc::Json::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& element : value) {
    if (!element.is_number_integer()) return std::nullopt;
    // The parser holds large positive numbers as unsigned. 9223372036854775808 is one above the
    // signed maximum, and the conversion below would turn it into a negative id instead of
    // failing.
    if (element.is_number_unsigned() && element.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    ids.push_back(element.get<std::int64_t>());
  }
  return ids;
}

}  // namespace

// Three statements that hold together only under a write lock the caller already has. When the
// first lookup finds a row, the remaining arguments are ignored and the answered id can differ
// from export_id.
StoreResult<std::string> find_or_insert_diagnostic_export(
    MetadataDb& db, std::string_view export_id, bool user_confirmed, std::string_view included_categories_json,
    std::string_view redaction_version, std::string_view event_ids_json, std::optional<std::int64_t> crash_event_id,
    std::string_view bundle_digest) {
  auto existing = unuploaded_export_with(db, bundle_digest);
  if (!existing) return std::move(existing).error();
  if (*existing) return std::move(**existing);

  auto stmt = db.prepare(
      "INSERT INTO diagnostic_exports (id, user_confirmed, included_categories_json, "
      "redaction_version, event_ids_json, crash_event_id, bundle_digest) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, export_id).bind_int(2, user_confirmed ? 1 : 0);
  stmt->bind_text(3, included_categories_json).bind_text(4, redaction_version);
  stmt->bind_text(5, event_ids_json).bind_optional_int(6, crash_event_id);
  stmt->bind_text(7, bundle_digest);
  if (auto inserted = stmt->run(); !inserted) return std::move(inserted).error();

  // The id is read back from the table, so the answer is the row a later lookup by digest finds;
  // finding none becomes an error rather than an id that is not stored.
  auto stored = unuploaded_export_with(db, bundle_digest);
  if (!stored) return std::move(stored).error();
  if (!*stored) return StoreError::no_row();
  return std::move(**stored);
}

StoreResult<std::string> record_diagnostic_export(MetadataDb& db, std::string_view export_id, bool user_confirmed,
                                                  std::string_view included_categories_json,
                                                  std::string_view redaction_version,
                                                  const std::vector<std::int64_t>& event_ids,
                                                  std::optional<std::int64_t> crash_event_id,
                                                  std::string_view bundle_digest) {
  // An empty event list passes, as does a missing crash id; 51 ids or an id of 0 do not. The
  // acknowledgement applies the same limits to the stored row.
  const bool manifest_ok = event_ids.size() <= kMaxExportEventIds &&
                           std::all_of(event_ids.begin(), event_ids.end(), [](std::int64_t id) { return id >= 1; }) &&
                           bundle_digest_ok(bundle_digest) && (!crash_event_id || *crash_event_id >= 1);
  if (!manifest_ok) return StoreError::invalid_value("invalid diagnostic export manifest");

  std::string event_ids_json;
  try {
    event_ids_json = qc::Json(event_ids).dump();
  } catch (const qc::Json::exception&) {
    return StoreError::invalid_value("invalid event ids");
  }

  // The write lock is taken before the read, so two recordings of one bundle cannot both insert.
  return with_transaction(db, TransactionKind::Immediate, [&] {
    return find_or_insert_diagnostic_export(db, export_id, user_confirmed, included_categories_json, redaction_version,
                                            event_ids_json, crash_event_id, bundle_digest);
  });
}

Status ack_diagnostic_export_rows(MetadataDb& db, std::string_view export_id, std::string_view bundle_digest,
                                  std::int64_t now) {
  if (!bundle_digest_ok(bundle_digest) || now < 0) {
    return fail("invalid diagnostic export acknowledgement");
  }
  auto tx = Transaction::begin(db, TransactionKind::Plain);
  if (!tx) return fail(tx.error().text());
  // Every answer below other than success leaves through `tx`'s destructor: ROLLBACK.

  std::string event_ids_json;
  std::optional<std::int64_t> crash_event_id;
  std::optional<std::int64_t> uploaded_at;
  {
    // Id and digest must both match, so a known id with another digest is answered as not found.
    // The statement lives only in this block: its values are moved out before the updates begin.
    auto stmt = db.prepare(
        "SELECT event_ids_json, crash_event_id, uploaded_at FROM diagnostic_exports "
        "WHERE id = ?1 AND bundle_digest = ?2");
    if (!stmt) return fail("diagnostic manifest unavailable");
    stmt->bind_text(1, export_id).bind_text(2, bundle_digest);
    auto row = stmt->step();
    if (!row) return fail("diagnostic manifest unavailable");
    if (!*row) return fail("diagnostic manifest not found");
    auto ids = stmt->text(0);
    auto crash = stmt->optional_integer(1);
    auto uploaded = stmt->optional_integer(2);
    // These test for a failed column read, not for NULL. A NULL crash_event_id arrives as a
    // successful result holding an empty optional.
    if (!ids || !crash || !uploaded) return fail("diagnostic manifest unavailable");
    event_ids_json = std::move(*ids);
    crash_event_id = *crash;
    uploaded_at = *uploaded;
  }

  // An export already marked uploaded skips the updates and still succeeds, so repeating an
  // acknowledgement keeps the first time.
  if (!uploaded_at) {
    const auto ids = parse_event_ids(event_ids_json);
    const bool valid = ids && ids->size() <= kMaxExportEventIds &&
                       std::all_of(ids->begin(), ids->end(), [](std::int64_t id) { return id >= 1; }) &&
                       (!crash_event_id || *crash_event_id >= 1);
    if (!valid) return fail("diagnostic manifest invalid");

    // A statement that changes no row still counts as success: the event may have been
    // acknowledged through another export or deleted by the journal retention since. The NULL
    // condition in the SQL preserves the earlier time.
    const auto acknowledge = [&](const char* sql, std::int64_t id) {
      auto stmt = db.prepare(sql);
      if (!stmt) return false;
      stmt->bind_int(1, now).bind_int(2, id);
      return stmt->run().ok();
    };
    for (const std::int64_t id : *ids) {
      if (!acknowledge("UPDATE diagnostic_events SET acknowledged_at = ?1 "
                       "WHERE id = ?2 AND acknowledged_at IS NULL",
                       id)) {
        return fail("diagnostic acknowledgement failed");
      }
    }
    if (crash_event_id && !acknowledge("UPDATE crash_events SET acknowledged_at = ?1 "
                                       "WHERE id = ?2 AND acknowledged_at IS NULL",
                                       *crash_event_id)) {
      return fail("diagnostic acknowledgement failed");
    }
    auto stmt = db.prepare("UPDATE diagnostic_exports SET uploaded_at = ?1 WHERE id = ?2 AND uploaded_at IS NULL");
    if (!stmt) return fail("diagnostic acknowledgement failed");
    stmt->bind_int(1, now).bind_text(2, export_id);
    if (!stmt->run()) return fail("diagnostic acknowledgement failed");
  }

  if (auto committed = tx->commit(); !committed) return fail(committed.error().text());
  return {};
}

// The service answers every upload with a new canon version, so a first sync marks once per
// upload. Once no row of the scope is left to mark, the marks that follow have nothing to do
// until some other write: they answer 0 without reading the cache or taking the write lock.
StoreResult<std::int64_t> mark_validation_stale(MetadataDb& db, std::string_view canon_version) {
  const auto scope = current_scope(db);
  auto before = db.content_mark();
  if (!before) return std::move(before).error();
  KeptFacts& facts = db.kept_facts();
  if (*before && facts.settled_cache && facts.settled_cache_scope == scope && facts.settled_cache_mark == **before) {
    return 0;
  }

  // IS rather than = lets a NULL scope match rows without an account. A row that already has
  // another non-empty stale reason keeps it.
  auto stmt = db.prepare(
      "UPDATE validation_cache SET stale_reason = 'canon_updated' "
      "WHERE account_id IS ?1 AND canon_version IS NOT NULL AND canon_version <> ?2 "
      "AND (stale_reason IS NULL OR stale_reason = '')");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_scope(1, scope).bind_text(2, canon_version);
  auto marked = stmt->run();
  if (!marked) return marked;
  // A stale reason is no part of any kept fact but this one, which is read again below.
  db.discount_changes(*marked);

  // The mark is taken again after the update, because the kept fact must describe the content
  // including this call's own write.
  auto after = db.content_mark();
  if (!after) return std::move(after).error();
  if (!*after) return marked;
  // No version is compared here, so a settled cache stays settled for whatever version comes next.
  // With fresh rows at versions A and B, a call for B marks only the A row; the B row remains, the
  // cache is not settled, and a later call for C runs the update.
  auto left = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM validation_cache WHERE account_id IS ?1 "
      "AND canon_version IS NOT NULL AND (stale_reason IS NULL OR stale_reason = ''))");
  if (!left) return std::move(left).error();
  left->bind_scope(1, scope);
  auto any_left = left->query_optional_int();
  if (!any_left) return std::move(any_left).error();
  // A missing answer counts as rows left, which costs a repeated update but never skips a needed
  // one.
  facts.settled_cache = any_left->value_or(1) == 0;
  facts.settled_cache_scope = scope;
  facts.settled_cache_mark = **after;
  return marked;
}

}  // namespace qc::store
