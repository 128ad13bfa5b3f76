/*
 * Rebuilds saved queue text from an allowlist instead of deleting unwanted parts, so a member that
 * no rule here names cannot reach the output. The text passes a depth scan, then the parser, then
 * a rebuild of each entry, its params and its paragraph map into fresh objects. A refusal of the
 * whole text gives "[]", a bad entry is dropped alone, and a bad optional member is mostly just
 * left out. Nothing is shared between calls except a constant string.
 */
#include "sync/offline_queue_redaction.h"

#include <string>

#include "common/digest.h"
#include "common/json.h"
#include "common/utf8.h"
#include "readers/source_read.h"
#include "store/rows.h"

namespace qc::sync {

namespace {

// The deepest nesting of arrays and objects, found without parsing: a text over the bound is
// refused before the parser builds anything of it.
std::size_t nesting_depth(std::string_view text) {
  // Brackets inside strings don't count: `["[{"]` has depth 1, while `[{"a":[]}]` has depth 3.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is consumed unseen, so `\"` does not end the string and
        // `\\` does not escape the quote behind it.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ']':
      case '}':
        // A stray closer leaves the count at zero, because the unsigned value would otherwise
        // wrap; the parser refuses such text afterwards.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

bool is_plain_identifier(const CanonicalJson& value) {
  // The identifier rule is written once, for the ordered JSON type; only strings can pass it.
  return value.is_string() && readers::is_plain_identifier_value(Json(value.get_ref<const std::string&>()));
}

bool is_hex_digest(const CanonicalJson& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 16) return false;
  for (unsigned char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The result has a "paragraphs" array whatever was saved: null, a number or an object without that
// array all give {"paragraphs":[]}.
CanonicalJson rebuild_paragraph_map(const CanonicalJson& saved) {
  CanonicalJson elements = CanonicalJson::array();
  if (saved.is_object()) {
    if (auto it = saved.find("paragraphs"); it != saved.end() && it->is_array()) {
      // The element rule is the store's; converting keeps the values and sorts the members.
      elements = CanonicalJson(store::paragraph_map_from_json(Json(*it)));
    }
  }
  CanonicalJson map = CanonicalJson::object();
  map["paragraphs"] = std::move(elements);
  return map;
}

// Params that are not an object, or are empty, become {}. Members failing their check are left out
// without dropping the entry.
CanonicalJson rebuild_params(const CanonicalJson& saved) {
  CanonicalJson params = CanonicalJson::object();
  if (!saved.is_object() || saved.empty()) return params;
  auto copy_if = [&](const char* name, auto&& keep) {
    if (auto it = saved.find(name); it != saved.end() && keep(*it)) params[name] = *it;
  };
  copy_if("requestId", is_plain_identifier);
  copy_if("incremental", [](const CanonicalJson& v) { return v.is_boolean(); });
  copy_if("povCharacterId", is_plain_identifier);
  if (auto it = saved.find("paragraphMap"); it != saved.end()) params["paragraphMap"] = rebuild_paragraph_map(*it);
  copy_if("contentHash", is_hex_digest);
  copy_if("contentChars", [](const CanonicalJson& v) { return v.is_number(); });
  copy_if("contentOmitted", [](const CanonicalJson& v) { return v.is_boolean(); });
  // Must stay after the copies above, so that values computed from the text replace a saved
  // contentHash or contentChars.
  if (auto it = saved.find("content"); it != saved.end()) {
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      params["contentHash"] = fnv1a_hex(text);
      // The parser accepted the text, so it is valid UTF-8 and has a length.
      params["contentChars"] = static_cast<std::uint64_t>(utf8_length(text).value_or(0));
    }
    // Set for content of any type, even null. A queue already redacted has no content, so its
    // saved hash, count and flag pass through the copies instead.
    params["contentOmitted"] = true;
  }
  return params;
}

}  // namespace

std::optional<CanonicalJson> redact_offline_queue_entry(const CanonicalJson& entry) {
  if (!entry.is_object() || entry.empty()) return std::nullopt;
  const auto id = entry.find("id");
  if (id == entry.end() || !is_plain_identifier(*id)) return std::nullopt;
  const auto type = entry.find("type");
  // The type test comes before get_ref, which throws on a value that is not a string.
  if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "validate") {
    return std::nullopt;
  }
  CanonicalJson out = CanonicalJson::object();
  out["id"] = *id;
  out["type"] = *type;
  for (const char* name : {"timestamp", "retries"}) {
    if (auto it = entry.find(name); it != entry.end() && it->is_number()) out[name] = *it;
  }
  if (auto it = entry.find("params"); it != entry.end()) out["params"] = rebuild_params(*it);
  return out;
}

CanonicalJson redact_offline_queue_entries(const CanonicalJson& entries) {
  CanonicalJson kept = CanonicalJson::array();
  if (!entries.is_array()) return kept;
  for (const auto& entry : entries) {
    // Dropped entries leave no gap: of three entries with a bad second one, the first and third
    // remain, in that order.
    if (auto redacted = redact_offline_queue_entry(entry)) kept.push_back(std::move(*redacted));
  }
  return kept;
}

std::string redact_offline_queue_json(std::string_view text) {
  static const std::string kEmpty = "[]";
  // Depth 127 still passes; 128 is refused.
  if (nesting_depth(text) > kMaxQueueJsonDepth) return kEmpty;
  // Strict: no comments, nothing but white space after the value, strings valid UTF-8.
  CanonicalJson parsed = CanonicalJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return kEmpty;
  try {
    return redact_offline_queue_entries(parsed).dump();
  } catch (const CanonicalJson::exception&) {
    return kEmpty;
  }
}

}  // namespace qc::sync
