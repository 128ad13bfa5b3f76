#include "desktop/notified.h"

#include <unordered_set>

#include "common/digest.h"
#include "common/json.h"
#include "store/settings.h"

namespace qc::desktop {

namespace {

void keep_first(std::vector<std::string>& keys) {
  if (keys.size() > kMaxKeysPerCall) keys.resize(kMaxKeysPerCall);
}

}  // namespace

std::string sha256_hex16(std::string_view key) { return sha256_hex(key).substr(0, 16); }

std::vector<std::string> read_notified_findings(store::MetadataDb& db, const std::string& key) {
  auto stored = store::settings_get(db, key);
  if (!stored || !*stored) return {};
  return stored_json_list<std::string>(**stored);
}

std::vector<std::string> filter_unnotified_findings(const std::vector<std::string>& keys,
                                                    const std::vector<std::string>& notified) {
  // A set in place of a scan of up to 2000 digests for each of up to 5000 keys.
  const std::unordered_set<std::string> known(notified.begin(), notified.end());
  std::vector<std::string> out;
  for (const auto& key : keys) {
    if (!known.count(sha256_hex16(key))) out.push_back(key);
  }
  return out;
}

std::vector<std::string> mark_findings_seen(std::vector<std::string> notified, const std::vector<std::string>& keys) {
  std::unordered_set<std::string> known(notified.begin(), notified.end());
  for (const auto& key : keys) {
    auto digest = sha256_hex16(key);
    if (known.insert(digest).second) notified.push_back(std::move(digest));
  }
  if (notified.size() > kMaxNotifiedDigests) {
    notified.erase(notified.begin(),
                   notified.begin() + static_cast<std::ptrdiff_t>(notified.size() - kMaxNotifiedDigests));
  }
  return notified;
}

std::vector<std::string> notice_unseen(App& app, std::vector<std::string> keys) {
  keep_first(keys);
  auto lock = app.state().db.lock();
  // Without a store nothing looks new, so no notice is asked for.
  if (lock.poisoned() || !*lock) return {};
  auto& db = **lock;
  return filter_unnotified_findings(keys, read_notified_findings(db, store::notified_findings_key(db)));
}

void notice_mark_seen(App& app, std::vector<std::string> keys) {
  keep_first(keys);
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return;
  auto& db = **lock;
  const std::string key = store::notified_findings_key(db);
  // Written even when nothing was added, which replaces a stored value that could not be read.
  const Json list = mark_findings_seen(read_notified_findings(db, key), keys);
  (void)store::settings_put(db, key, list.dump());
}

}  // namespace qc::desktop
