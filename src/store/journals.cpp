/*
 * Stores checked diagnostic and crash events and keeps both tables bounded by pruning on inserts
 * and reads. An insert checks its fields, adds the row, notes its id and then runs the retention;
 * the two reads run the retention first, so they also write. When pruning removes unacknowledged
 * rows, their number is added to a JSON record in the settings. These are separate statements, so
 * they form one unit only inside a transaction of the caller.
 */
#include "store/journals.h"

#include <algorithm>
#include <limits>
#include <set>

#include "common/json.h"
#include "store/settings.h"

namespace qc::store {

namespace {

template <std::size_t N>
bool one_of(std::string_view word, const std::array<const char*, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Splits at the last colon: "parser.rs:42" gives the name "parser.rs" and the line "42". A second
// colon ends up in the name and is refused there, as are slashes, so a directory path does not
// pass. The limit of 64 covers the whole text.
bool valid_location(std::string_view location) {
  if (location == "unknown") return true;
  if (location.size() > 64) return false;
  const auto colon = location.rfind(':');
  if (colon == std::string_view::npos) return false;
  const auto name = location.substr(0, colon);
  const auto line = location.substr(colon + 1);
  if (name.empty() || line.empty()) return false;
  const bool name_ok =
      std::all_of(name.begin(), name.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
  const bool line_ok = std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
  return name_ok && line_ok;
}

bool valid_app_version(std::string_view version) {
  if (version.empty() || version.size() > 32) return false;
  return std::all_of(version.begin(), version.end(),
                     [](char c) { return ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; });
}

bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The test subtracts because max - b cannot wrap, while a + b can. With a = max - 1 and b = 3, a
// exceeds max - 3 and the answer is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The journal tables the retention may name; their SQL is built from this list only.
struct JournalTable {
  const char* name;
  std::int64_t cap;
};
constexpr JournalTable kJournalTables[] = {{"diagnostic_events", kDiagnosticEventsCap},
                                           {"crash_events", kCrashEventsCap}};

StoreResult<std::int64_t> run_with_int(MetadataDb& db, const std::string& sql, std::optional<std::int64_t> param) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  if (param) stmt->bind_int(1, *param);
  return stmt->run();
}

// The table name is pasted into the SQL, so it must come from kJournalTables and not from a
// caller's text.
StoreResult<std::int64_t> count_rows(MetadataDb& db, const std::string& table) {
  auto stmt = db.prepare("SELECT count(*) FROM " + table);
  if (!stmt) return std::move(stmt).error();
  auto count = stmt->query_optional_int();
  if (!count) return std::move(count).error();
  return count->value_or(0);
}

}  // namespace

std::optional<UnacknowledgedJournalDrops> deserialize_unacknowledged_journal_drops(std::string_view text) {
  // Keys seen at the top level, so a key given twice refuses the text.
  std::set<std::string> seen;
  bool repeated = false;
  qc::Json value;
  try {
    // By default the parser lets a repeated key overwrite the earlier value silently, so the
    // callback is the place to notice it. Depth 1 limits the check to the outer object; repeats
    // inside a nested value are accepted. Returning true keeps what was parsed.
    value = qc::Json::parse(text.begin(), text.end(), [&](int depth, qc::Json::parse_event_t event, qc::Json& parsed) {
      if (event == qc::Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
        repeated = true;
      }
      return true;
    });
  } catch (const qc::Json::exception&) {
    return std::nullopt;
  }
  if (repeated || !value.is_object()) return std::nullopt;
  // Non-negative whole numbers normally parse as unsigned, which keeps counts above the signed
  // maximum intact. A value such as 2.0 is a fraction type to the parser and is refused.
  const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
  };
  const auto diagnostic = count("diagnostic_events");
  const auto crash = count("crash_events");
  if (!diagnostic || !crash) return std::nullopt;
  return UnacknowledgedJournalDrops{*diagnostic, *crash};
}

std::string serialize_unacknowledged_journal_drops(const UnacknowledgedJournalDrops& drops) {
  qc::Json out = qc::Json::object();
  out["diagnostic_events"] = drops.diagnostic_events;
  out["crash_events"] = drops.crash_events;
  return out.dump();
}

StoreResult<std::uint64_t> prune_journal_table(MetadataDb& db, std::string_view table, std::int64_t cutoff,
                                               std::int64_t cap) {
  // Table names cannot be bound as parameters, so the SQL uses the name from the list and the
  // argument serves only for the comparison.
  const auto* known = std::find_if(std::begin(kJournalTables), std::end(kJournalTables),
                                   [&](const JournalTable& t) { return table == t.name; });
  if (known == std::end(kJournalTables)) return StoreError::invalid_value("journal table");
  const std::string name = known->name;

  // Acknowledged rows go for age; then, while the table is over its cap, the oldest acknowledged
  // rows; only then the oldest unacknowledged ones. Unacknowledged rows never go for age.
  if (auto aged =
          run_with_int(db, "DELETE FROM " + name + " WHERE acknowledged_at IS NOT NULL AND occurred_at < ?1", cutoff);
      !aged) {
    return std::move(aged).error();
  }
  // The inner SELECT carries the order and limit because SQLite accepts them directly on DELETE
  // only when built with that option. The id settles equal times.
  const auto oldest = [&](const char* acknowledged) {
    return "DELETE FROM " + name + " WHERE id IN (SELECT id FROM " + name + " WHERE acknowledged_at " + acknowledged +
           " ORDER BY occurred_at ASC, id ASC LIMIT ?1)";
  };
  auto count = count_rows(db, name);
  if (!count) return std::move(count).error();
  // The guard matters because SQLite reads a negative LIMIT as no limit: below the cap, the delete
  // would remove all acknowledged rows.
  if (*count - cap > 0) {
    if (auto deleted = run_with_int(db, oldest("IS NOT NULL"), *count - cap); !deleted) {
      return std::move(deleted).error();
    }
  }
  // Counted again because there may have been too few acknowledged rows. With cap 100, 103 rows
  // and 2 of them acknowledged, the first delete removes 2, 101 remain, and the second removes 1
  // unacknowledged row, so the answer is 1.
  count = count_rows(db, name);
  if (!count) return std::move(count).error();
  if (*count - cap < 1) return std::uint64_t{0};
  auto deleted = run_with_int(db, oldest("IS NULL"), *count - cap);
  if (!deleted) return std::move(deleted).error();
  return static_cast<std::uint64_t>(*deleted);
}

StoreStatus enforce_journal_retention(MetadataDb& db, std::int64_t now) {
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  // Clamps instead of letting the subtraction overflow for a very low time. For now = 10000000 the
  // cutoff is 7408000, and an acknowledged row from exactly that second stays.
  const std::int64_t cutoff = now < lowest + kJournalAgeLimitSeconds ? lowest : now - kJournalAgeLimitSeconds;
  auto d = prune_journal_table(db, "diagnostic_events", cutoff, kDiagnosticEventsCap);
  if (!d) return std::move(d).error();
  auto c = prune_journal_table(db, "crash_events", cutoff, kCrashEventsCap);
  if (!c) return std::move(c).error();
  // Losing only acknowledged rows leaves the settings untouched.
  if (*d == 0 && *c == 0) return {};

  auto stored = settings_get(db, kJournalDropsKey);
  if (!stored) return std::move(stored).error();
  UnacknowledgedJournalDrops drops{*d, *c};
  // The stored record is a running total: 4 and 0 earlier plus 1 and 2 now become 5 and 2. A
  // record that cannot be read counts as zero and is replaced by the new counts.
  if (*stored) {
    if (auto earlier = deserialize_unacknowledged_journal_drops(**stored)) {
      drops.diagnostic_events = saturating_add(drops.diagnostic_events, earlier->diagnostic_events);
      drops.crash_events = saturating_add(drops.crash_events, earlier->crash_events);
    }
  }
  std::string text;
  try {
    text = serialize_unacknowledged_journal_drops(drops);
  } catch (const qc::Json::exception&) {
    return StoreError::invalid_value("journal drop record");
  }
  if (auto put = settings_put(db, kJournalDropsKey, text); !put) return std::move(put).error();
  return {};
}

StoreResult<std::int64_t> insert_diagnostic_event(MetadataDb& db, std::string_view subsystem, std::string_view code,
                                                  std::int64_t occurred_at) {
  if (!one_of(subsystem, kDiagnosticSubsystemWords) || !one_of(code, kDiagnosticCodeWords)) {
    return StoreError::invalid_value("invalid diagnostic event");
  }
  auto stmt = db.prepare("INSERT INTO diagnostic_events (subsystem, code, occurred_at) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, subsystem).bind_text(2, code).bind_int(3, occurred_at);
  if (auto inserted = stmt->run(); !inserted) return std::move(inserted).error();
  // Read before the retention, whose settings write may insert a row and change the last row id.
  const std::int64_t id = db.last_insert_rowid();
  // The event's own time serves as now, so an old event moves the age cutoff back. If the table is
  // full of newer unacknowledged rows, the new row is itself the oldest and is dropped, and its id
  // is still answered.
  if (auto kept = enforce_journal_retention(db, occurred_at); !kept) return std::move(kept).error();
  return id;
}

StoreResult<std::int64_t> insert_crash_event(MetadataDb& db, std::string_view kind, std::string_view location,
                                             std::string_view app_version, std::string_view digest,
                                             std::int64_t occurred_at) {
  // All fields are checked before the insert, so a refused crash neither stores a row nor runs the
  // retention.
  if (!one_of(kind, kCrashKindWords) || !valid_location(location) || !valid_app_version(app_version) ||
      !lower_hex(digest, 16)) {
    return StoreError::invalid_value("invalid crash event");
  }
  auto stmt = db.prepare(
      "INSERT INTO crash_events (kind, location, app_version, digest, occurred_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_text(1, kind).bind_text(2, location).bind_text(3, app_version);
  stmt->bind_text(4, digest).bind_int(5, occurred_at);
  if (auto inserted = stmt->run(); !inserted) return std::move(inserted).error();
  const std::int64_t id = db.last_insert_rowid();
  // With 10 unacknowledged crashes stored, an eleventh pushes out the oldest and raises the crash
  // drop count by 1.
  if (auto kept = enforce_journal_retention(db, occurred_at); !kept) return std::move(kept).error();
  return id;
}

StoreResult<std::vector<DiagnosticEventRow>> list_unacknowledged_diagnostic_events(MetadataDb& db, std::int64_t now) {
  // Running first keeps the list from naming rows that this same call would drop.
  if (auto kept = enforce_journal_retention(db, now); !kept) return std::move(kept).error();
  auto stmt = db.prepare(
      "SELECT id, subsystem, code, occurred_at FROM diagnostic_events "
      "WHERE acknowledged_at IS NULL ORDER BY occurred_at DESC, id DESC LIMIT ?1");
  if (!stmt) return std::move(stmt).error();
  // The table may hold up to 100 rows while 50 are listed, which is also the most an export
  // accepts. Older ones come up once newer ones are acknowledged.
  stmt->bind_int(1, static_cast<std::int64_t>(kUnacknowledgedEventsListed));
  return read_diagnostic_event_rows(*stmt);
}

StoreResult<std::optional<CrashEventRow>> newest_unacknowledged_crash(MetadataDb& db, std::int64_t now) {
  if (auto kept = enforce_journal_retention(db, now); !kept) return std::move(kept).error();
  // Reading does not acknowledge, so the same crash is answered until it is acknowledged, pruned
  // or followed by a newer one. The id decides between crashes of the same second.
  auto stmt = db.prepare(
      "SELECT id, kind, location, app_version, digest, occurred_at FROM crash_events "
      "WHERE acknowledged_at IS NULL ORDER BY occurred_at DESC, id DESC LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  return read_first_crash_event_row(*stmt);
}

}  // namespace qc::store
