#pragma once
// The per-account memory of findings already notified or seen: 16-hex-digit digests of the
// interface's finding keys, the newest 2000 kept, under the store's notified-findings key.
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "store/metadata_db.h"

namespace qc::desktop {

inline constexpr std::size_t kMaxKeysPerCall = 5000;
inline constexpr std::size_t kMaxNotifiedDigests = 2000;

// The first 8 bytes of the key's SHA-256 as 16 lower-case hex digits.
std::string sha256_hex16(std::string_view key);

// The stored list; empty for no row, a failed read or a value that is not an array of texts.
std::vector<std::string> read_notified_findings(store::MetadataDb& db, const std::string& key);

// The keys whose digest is not in the list, in order (a repeated key is answered each time).
std::vector<std::string> filter_unnotified_findings(const std::vector<std::string>& keys,
                                                    const std::vector<std::string>& notified);

// The list after marking the keys: new digests appended once, the oldest dropped past the cap.
std::vector<std::string> mark_findings_seen(std::vector<std::string> notified, const std::vector<std::string>& keys);

// The command bodies.
std::vector<std::string> notice_unseen(App& app, std::vector<std::string> keys);
void notice_mark_seen(App& app, std::vector<std::string> keys);

}  // namespace qc::desktop
