#include "sync/source_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/digest.h"
#include "core/app.h"
#include "readers/ids.h"
#include "readers/scrivener_paths.h"
#include "common/unicode_text.h"
#include "store/identity.h"
#include "store/metadata_db.h"
#include "store/rekey.h"
#include "store/sources.h"
#include "common/ids.h"

namespace qc::sync {

namespace fs = std::filesystem;

namespace {

std::optional<IdentityCache::FileKey> file_key(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  constexpr std::int64_t kNs = 1'000'000'000;
  IdentityCache::FileKey key;
  key.device = static_cast<std::uint64_t>(st.st_dev);
  key.inode = static_cast<std::uint64_t>(st.st_ino);
  key.size = static_cast<std::uint64_t>(st.st_size);
  key.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
  key.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
  return key;
}

bool is_placeholder(const fs::path& file, const readers::SourceFileAttributes& attributes) {
  auto bits = attributes.attributes(file);
  return bits && (*bits & readers::kCloudPlaceholderAttributes) != 0;
}

std::optional<std::string> identity_of_bytes(std::string_view bytes, bool bundle) {
  if (bundle) {
    if (auto project = readers::read_scrivener_project_identity(bytes)) return project;
  }
  return sha256_hex(bytes);
}

}  // namespace

std::string platform_of_path(std::string_view path) {
  const std::string lower = qc::to_lower_full(path);
  return std::string(lower.ends_with(".fdx") ? readers::kPlatformFinalDraft : readers::kPlatformScrivener);
}

StoredPathProbe probe_source_metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return StoredPathProbe::Present;
  if (errno != ENOENT) return StoredPathProbe::Unknown;
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty() || parent == fs::path(path)) return StoredPathProbe::Unknown;
  if (::stat(parent.c_str(), &st) == 0) return StoredPathProbe::Missing;
  return StoredPathProbe::Unknown;
}

std::optional<std::string> IdentityCache::find(const std::string& path, const FileKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.key == key)) return std::nullopt;
  return it->second.identity;
}

void IdentityCache::store(const std::string& path, const FileKey& key, std::string identity) {
  std::lock_guard lock(mutex_);
  // A handful of linked manuscripts is the normal case; when paths pile up, start over rather
  // than keep an eviction order.
  if (entries_.size() >= kCapacity && !entries_.contains(path)) entries_.clear();
  entries_[path] = Entry{key, std::move(identity)};
}

std::shared_ptr<IdentityEnv> machine_identity_env() {
  auto env = std::make_shared<IdentityEnv>();
  env->prober = std::make_shared<watch::ThreadProber>();
  env->cache = std::make_shared<IdentityCache>();
  return env;
}

std::shared_ptr<IdentityEnv> identity_env(App& app) {
  if (auto env = app.services().get<IdentityEnv>()) return env;
  auto env = machine_identity_env();
  app.services().provide<IdentityEnv>(env);
  return env;
}

std::optional<std::string> source_identity_of_path(const std::string& path, const IdentityEnv& env) {
  std::error_code ec;
  const bool bundle = fs::is_directory(fs::path(path), ec);
  fs::path file = path;
  if (bundle) {
    auto manifest = readers::locate_scrivx_manifest(path);
    if (!manifest.ok()) return std::nullopt;
    file = std::move(manifest).value();
  }
  // The cache entry names what was read and how, so a .scrivx given as a file (its digest) and
  // the same .scrivx found in its bundle (the project identifier) never share an entry.
  const std::string cache_name = (bundle ? "bundle:" : "file:") + file.native();
  std::optional<IdentityCache::FileKey> before;
  if (env.cache) {
    before = file_key(file);
    if (before) {
      if (auto hit = env.cache->find(cache_name, *before)) {
        // A hit skips the read, not its refusals: the size is part of the key, the placeholder
        // attributes are asked again.
        if (is_placeholder(file, *env.attributes)) return std::nullopt;
        return hit;
      }
    }
  }
  auto bytes = readers::read_source_file(file, *env.attributes);
  if (!bytes.ok()) return std::nullopt;
  auto identity = identity_of_bytes(bytes.value(), bundle);
  // Kept only when the file did not change while it was read.
  if (env.cache && before && identity && file_key(file) == before) env.cache->store(cache_name, *before, *identity);
  return identity;
}

IdentityMatch match_source_identity(store::MetadataDb& db, std::string_view platform, const std::string& path,
                                    const std::string& identity, const IdentityEnv& env) {
  auto rows = store::find_sources_by_fingerprint(db, std::string(platform), identity);
  if (!rows.ok() || rows->empty()) return {};
  for (const auto& [source_id, stored_path] : *rows) {
    const std::string probe_path = readers::to_verbatim_path(stored_path);
    auto probed = watch::probe_value<StoredPathProbe>(
        *env.prober, [probe_path] { return probe_source_metadata(probe_path); }, env.probe_timeout);
    const StoredPathProbe answer = probed.value_or(StoredPathProbe::Unknown);
    if (readers::compare_ignoring_case(stored_path, path, 0) == 0) {
      return IdentityMatch{IdentityMatch::Kind::Existing, source_id, {}};
    }
    if (answer == StoredPathProbe::Missing) continue;
    auto decision = store::get_identity_decision(db, path, identity);
    if (decision.ok() && *decision && **decision == store::kIdentityChoiceSeparate) {
      return IdentityMatch{IdentityMatch::Kind::Separate, {}, {}};
    }
    return IdentityMatch{IdentityMatch::Kind::Conflict, source_id, stored_path};
  }
  // Every stored copy is gone: the project moved here.
  return IdentityMatch{IdentityMatch::Kind::Existing, rows->front().first, {}};
}

ResolvedSourceId resolve_source_id(store::MetadataDb& db, const std::string& path, const IdentityEnv& env) {
  const std::string platform = platform_of_path(path);
  const auto scope = store::current_scope(db);
  ResolvedSourceId out;
  out.identity = source_identity_of_path(path, env);
  auto stored = store::newest_source_id_for_path(db, path);
  if (stored.ok() && *stored) {
    out.source_id = **stored;
    if (out.identity && qc::is_path_derived_source_id(out.source_id)) {
      const std::string target = readers::make_source_id(platform, out.identity, path, scope);
      auto moved = store::rekey_source_guarded(db, out.source_id, target);
      if (moved.ok() && *moved) out.source_id = target;
    }
    return out;
  }
  if (!out.identity) {
    out.source_id = readers::make_source_id(platform, std::nullopt, path, scope);
    return out;
  }
  const IdentityMatch match = match_source_identity(db, platform, path, *out.identity, env);
  switch (match.kind) {
    case IdentityMatch::Kind::NoMatch:
      out.source_id = readers::make_source_id(platform, out.identity, path, scope);
      break;
    case IdentityMatch::Kind::Existing:
      out.source_id = match.source_id;
      break;
    case IdentityMatch::Kind::Conflict:
    case IdentityMatch::Kind::Separate:
      // The path never takes the stored source's id while that source is elsewhere.
      out.source_id = readers::make_source_id(platform, std::nullopt, path, scope);
      break;
  }
  return out;
}

std::optional<ConflictingSource> find_identity_conflict(store::MetadataDb& db, const std::string& path,
                                                        const IdentityEnv& env) {
  auto stored = store::newest_source_id_for_path(db, path);
  if (stored.ok() && *stored) return std::nullopt;
  auto identity = source_identity_of_path(path, env);
  if (!identity) return std::nullopt;
  const IdentityMatch match = match_source_identity(db, platform_of_path(path), path, *identity, env);
  if (match.kind != IdentityMatch::Kind::Conflict) return std::nullopt;
  return ConflictingSource{match.source_id, match.stored_path};
}

}  // namespace qc::sync
