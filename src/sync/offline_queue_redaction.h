#pragma once
// Redaction of the web interface's offline queue before it reaches the store, which must never
// hold manuscript text: only queued validation requests survive, each cut down to a fixed set of
// members, and the text to validate is replaced by its length and digest.
//
// The output is canonical (compact, object members in ascending byte order), so redacting a
// redacted queue gives the same bytes: the start-up sweep relies on that to leave clean rows alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qc::sync {

// Sorted members: dumping it writes them in ascending byte order.
using CanonicalJson = nlohmann::json;

// Deeper nesting than this refuses the whole text (it also bounds the work of a hostile text).
inline constexpr std::size_t kMaxQueueJsonDepth = 127;

// The redacted queue; "[]" for text that is not strict JSON, nests too deep, is not an array, or
// cannot be written. Never fails.
std::string redact_offline_queue_json(std::string_view text);

// The kept entries, in order.
CanonicalJson redact_offline_queue_entries(const CanonicalJson& entries);

// The redacted entry, or none when it is dropped.
std::optional<CanonicalJson> redact_offline_queue_entry(const CanonicalJson& entry);

}  // namespace qc::sync
