/*
 * Copies the results of prepared statements into records, pairs and maps. Most readers pass a row
 * mapper to read_rows, which does the stepping and collecting, and the map readers then fold the
 * collected pairs into a map. Column numbers are a contract with the SELECT list of the statement,
 * so a reordered query needs the same change here. A separate filter cuts paragraph JSON down to
 * the few fields that pass its rules.
 */
#include "store/rows.h"

#include "common/utf8.h"

namespace qc::store {

namespace {

// Declares `var` from a column read, returning the read's error from the enclosing function.
#define QC_STORE_COLUMN(var, expr)                       \
  auto var##_read = (expr);                              \
  if (!var##_read) return std::move(var##_read).error(); \
  auto var = std::move(*var##_read)

// Both columns are required, so a NULL in either one fails the read for each reader that uses this
// mapper.
StoreResult<std::pair<std::string, std::string>> text_pair(const Statement& s) {
  // Each use declares two names, here first_read and first, and expands to several statements. It
  // therefore needs a braced scope and a name not yet used there.
  QC_STORE_COLUMN(first, s.text(0));
  QC_STORE_COLUMN(second, s.text(1));
  return std::make_pair(std::move(first), std::move(second));
}

}  // namespace

StoreResult<std::vector<std::string>> read_source_ids(Statement& stmt) {
  return read_rows<std::string>(stmt, [](const Statement& s) { return s.text(0); });
}

StoreResult<std::vector<SourceRow>> read_source_rows(Statement& stmt) {
  return read_rows<SourceRow>(stmt, [](const Statement& s) -> StoreResult<SourceRow> {
    QC_STORE_COLUMN(id, s.text(0));
    QC_STORE_COLUMN(platform, s.text(1));
    QC_STORE_COLUMN(canonical_path, s.text(2));
    QC_STORE_COLUMN(display_name, s.optional_text(3));
    QC_STORE_COLUMN(fingerprint, s.optional_text(4));
    QC_STORE_COLUMN(project, s.optional_text(5));
    QC_STORE_COLUMN(status, s.text(6));
    // The record is filled by position. Neighbouring fields of the same type, such as the three
    // optional texts, could be swapped without a compile error, so the order has to follow the
    // struct.
    return SourceRow{std::move(id),          std::move(platform), std::move(canonical_path), std::move(display_name),
                     std::move(fingerprint), std::move(project),  std::move(status)};
  });
}

StoreResult<std::vector<SourceUnitRow>> read_source_unit_rows(Statement& stmt) {
  return read_rows<SourceUnitRow>(stmt, [](const Statement& s) -> StoreResult<SourceUnitRow> {
    QC_STORE_COLUMN(id, s.text(0));
    QC_STORE_COLUMN(source_id, s.text(1));
    QC_STORE_COLUMN(external_id, s.text(2));
    QC_STORE_COLUMN(title, s.optional_text(3));
    QC_STORE_COLUMN(unit_type, s.optional_text(4));
    // The schema declares this column NOT NULL with a default of 0, so it is read as a required
    // integer between the optional texts.
    QC_STORE_COLUMN(order_index, s.integer(5));
    QC_STORE_COLUMN(content_hash, s.optional_text(6));
    QC_STORE_COLUMN(document_id, s.optional_text(7));
    QC_STORE_COLUMN(version, s.optional_text(8));
    return SourceUnitRow{std::move(id),           std::move(source_id),   std::move(external_id),
                         std::move(title),        std::move(unit_type),   order_index,
                         std::move(content_hash), std::move(document_id), std::move(version)};
  });
}

StoreResult<std::vector<std::pair<std::string, std::string>>> read_unit_id_pairs(Statement& stmt) {
  return read_rows<std::pair<std::string, std::string>>(stmt, text_pair);
}

StoreResult<std::vector<DiagnosticEventRow>> read_diagnostic_event_rows(Statement& stmt) {
  return read_rows<DiagnosticEventRow>(stmt, [](const Statement& s) -> StoreResult<DiagnosticEventRow> {
    QC_STORE_COLUMN(id, s.integer(0));
    QC_STORE_COLUMN(subsystem, s.text(1));
    QC_STORE_COLUMN(code, s.text(2));
    QC_STORE_COLUMN(occurred_at, s.integer(3));
    return DiagnosticEventRow{id, std::move(subsystem), std::move(code), occurred_at};
  });
}

// Steps only once, so which event counts as first depends on the ORDER BY of the query. No row
// gives an empty optional, which the caller can tell from a failed step. The statement is left
// standing on the row.
StoreResult<std::optional<CrashEventRow>> read_first_crash_event_row(Statement& stmt) {
  auto more = stmt.step();
  if (!more) return std::move(more).error();
  if (!*more) return std::optional<CrashEventRow>();
  const Statement& s = stmt;
  QC_STORE_COLUMN(id, s.integer(0));
  QC_STORE_COLUMN(kind, s.text(1));
  QC_STORE_COLUMN(location, s.text(2));
  QC_STORE_COLUMN(app_version, s.text(3));
  QC_STORE_COLUMN(digest, s.text(4));
  QC_STORE_COLUMN(occurred_at, s.integer(5));
  return std::optional<CrashEventRow>(
      CrashEventRow{id, std::move(kind), std::move(location), std::move(app_version), std::move(digest), occurred_at});
}

StoreResult<std::vector<std::pair<std::string, std::string>>> read_fingerprint_matches(Statement& stmt) {
  return read_rows<std::pair<std::string, std::string>>(stmt, text_pair);
}

StoreResult<std::vector<ScopeSourceRow>> read_scope_source_rows(Statement& stmt) {
  return read_rows<ScopeSourceRow>(stmt, [](const Statement& s) -> StoreResult<ScopeSourceRow> {
    QC_STORE_COLUMN(id, s.text(0));
    QC_STORE_COLUMN(platform, s.text(1));
    QC_STORE_COLUMN(canonical_path, s.text(2));
    QC_STORE_COLUMN(fingerprint, s.optional_text(3));
    return ScopeSourceRow{std::move(id), std::move(platform), std::move(canonical_path), std::move(fingerprint)};
  });
}

// The content_hash column may be NULL in the schema, but a NULL here fails the whole read. The
// query has to leave out units without a hash.
StoreResult<std::map<std::string, std::string>> read_stored_hashes(Statement& stmt) {
  auto pairs = read_rows<std::pair<std::string, std::string>>(stmt, text_pair);
  if (!pairs) return std::move(pairs).error();
  std::map<std::string, std::string> out;
  for (auto& [external_id, hash] : *pairs) out[std::move(external_id)] = std::move(hash);
  return out;
}

namespace {
// Rows of a text and an integer as a map; a repeated text keeps the later row.
StoreResult<std::map<std::string, std::int64_t>> read_text_integers(Statement& stmt) {
  using Pair = std::pair<std::string, std::int64_t>;
  auto pairs = read_rows<Pair>(stmt, [](const Statement& s) -> StoreResult<Pair> {
    QC_STORE_COLUMN(text, s.text(0));
    QC_STORE_COLUMN(number, s.integer(1));
    return Pair{std::move(text), number};
  });
  if (!pairs) return std::move(pairs).error();
  std::map<std::string, std::int64_t> out;
  // Assignment through operator[] is what lets the later row win: the rows (a, 1) and (a, 3) leave
  // a with 3, where insert would keep 1.
  for (auto& [text, number] : *pairs) out[std::move(text)] = number;
  return out;
}
}  // namespace

StoreResult<std::map<std::string, std::int64_t>> read_title_generations(Statement& stmt) {
  return read_text_integers(stmt);
}

// next_retry_at may be NULL in the schema while the integer read requires a value, so the query
// must select only rows that have one.
StoreResult<std::map<std::string, std::int64_t>> read_backoff_units(Statement& stmt) {
  return read_text_integers(stmt);
}

#undef QC_STORE_COLUMN

namespace {

// These are the code points with the Unicode White_Space property, not just the ASCII ones. The
// zero width space U+200B lacks that property and is therefore not matched.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one scalar value of valid UTF-8 at `i`, advancing it.
char32_t next_scalar(const std::string& s, std::size_t& i) {
  // The lead byte gives the length and nothing checks the end of the string, so the text must be
  // validated first. The bytes E2 80 89 have two extra bytes: c starts as 2, becomes 0x80 and then
  // 0x2009, and i moves on by 3.
  const auto b = static_cast<unsigned char>(s[i]);
  const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(extra) + 1;
  return c;
}

// A JSON text of 1 to 64 characters none of which is white space.
bool plain_identifier_value(const qc::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The UTF-8 check has to come before the loop, because next_scalar trusts each lead byte and
  // would read past the end of a cut-off sequence.
  if (text.empty() || !qc::utf8_valid(text)) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_white_space(next_scalar(text, i))) return false;
    // Counts scalar values, not bytes: 64 characters of three bytes each pass with 192 bytes, and
    // a 65th character fails.
    if (++count > 64) return false;
  }
  return true;
}

}  // namespace

qc::Json paragraph_map_from_json(const qc::Json& elements) {
  qc::Json out = qc::Json::array();
  if (!elements.is_array()) return out;
  for (const auto& element : elements) {
    // Every element yields an entry, even an empty one, so output positions match input positions.
    // For an element with id "p 1", start_offset 0, end_offset 12 and a text field, the entry
    // keeps just the two offsets, since the id contains a space.
    qc::Json entry = qc::Json::object();
    if (element.is_object()) {
      if (auto id = element.find("id"); id != element.end() && plain_identifier_value(*id)) {
        entry["id"] = *id;
      }
      for (const char* key : {"start_offset", "end_offset"}) {
        // Any JSON number passes, including negative and fractional ones, and the two offsets are
        // not compared with each other.
        if (auto v = element.find(key); v != element.end() && v->is_number()) entry[key] = *v;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qc::store
