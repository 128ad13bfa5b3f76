#include "sync/source_identity.h"

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "common/digest.h"
#include "common/ids.h"
#include "common/unicode_text.h"
#include "env/guarded_read.h"
#include "readers/ids.h"
#include "readers/scrivener_paths.h"
#include "store/identity.h"
#include "store/metadata_db.h"
#include "store/rekey.h"
#include "store/sources.h"

namespace qc::sync {

namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const ModTime& t) {
  constexpr std::int64_t kNs = 1'000'000'000;
  return static_cast<std::int64_t>(t.seconds) * kNs + t.nanos;
}

std::optional<IdentityCache::FileKey> file_key(const FileSystem& file_system, const fs::path& file) {
  auto st = file_system.stat(file);
  if (!st) return std::nullopt;
  IdentityCache::FileKey key;
  key.device = st->device;
  key.inode = st->inode;
  key.size = st->size;
  key.modified_ns = nanoseconds(st->modified);
  key.changed_ns = nanoseconds(st->changed);
  return key;
}

// A file's times come from a coarse clock (a tick of several milliseconds, two seconds on FAT):
// a write of the same size in the tick of the read leaves every part of the key as it was. Only a
// file whose last change is older than that is kept, as git keeps a "racily clean" file out of
// its index.
constexpr std::int64_t kSettledNs = 2'000'000'000;

bool settled_before(const IdentityCache::FileKey& key, std::int64_t read_began_ns) {
  return key.changed_ns + kSettledNs < read_began_ns && key.modified_ns + kSettledNs < read_began_ns;
}

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_placeholder(const FileSystem& file_system, const fs::path& file) {
  auto st = file_system.stat(file);
  return st && (st->attributes & kCloudPlaceholderAttributes) != 0;
}

std::optional<std::string> identity_of_bytes(std::string_view bytes, bool bundle) {
  if (bundle) {
    if (auto project = readers::read_scrivener_project_identity(bytes)) return project;
  }
  return sha256_hex(bytes);
}

// A stored path names the asked project when it is the same text, or when it differs only in
// letter case and the file system takes both for one file (a case-insensitive volume). On a
// case-sensitive one, Novel.scriv and novel.scriv are two projects.
bool same_project_path(const std::string& stored, const std::string& asked) {
  if (stored == asked) return true;
  if (readers::compare_ignoring_case(stored, asked, 0) != 0) return false;
  std::error_code ec;
  return fs::equivalent(fs::path(stored), fs::path(asked), ec) && !ec;
}

// The project at a stored path is another project: both carry a Scrivener project identifier,
// and they differ. Binder digests and file digests change with every edit, so only an
// identifier tells projects apart.
bool is_project_identifier(const std::optional<std::string>& identity) {
  return identity && identity->starts_with("scrivx-id:");
}
bool identifier_changed(const std::optional<std::string>& stored, const std::optional<std::string>& current) {
  return is_project_identifier(stored) && is_project_identifier(current) && *stored != *current;
}

bool decided_separate(store::MetadataDb& db, const std::string& path, const std::string& identity) {
  auto decision = store::get_identity_decision(db, path, identity);
  return decision.ok() && *decision && **decision == store::kIdentityChoiceSeparate;
}

}  // namespace

std::string platform_of_path(std::string_view path) {
  const std::string lower = qc::to_lower_full(path);
  return std::string(lower.ends_with(".fdx") ? readers::kPlatformFinalDraft : readers::kPlatformScrivener);
}

StoredPathProbe probe_source_metadata(const FileSystem& file_system, const std::string& path) {
  auto st = file_system.stat(path);
  if (st) return StoredPathProbe::Present;
  if (st.error().os_error != ENOENT) return StoredPathProbe::Unknown;
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty() || parent == fs::path(path)) return StoredPathProbe::Unknown;
  if (file_system.stat(parent)) return StoredPathProbe::Missing;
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

std::shared_ptr<IdentityEnv> make_identity_env(const Env& machine) {
  auto env = std::make_shared<IdentityEnv>();
  env->prober = machine.prober;
  env->fs = machine.fs;
  env->cache = std::make_shared<IdentityCache>();
  return env;
}

std::shared_ptr<IdentityEnv> machine_identity_env() { return make_identity_env(machine_env()); }

std::optional<std::string> source_identity_of_path(const std::string& path, const IdentityEnv& env) {
  const auto st = env.fs->stat(path);
  const bool bundle = st && st->is_directory();
  fs::path file = path;
  if (bundle) {
    auto manifest = readers::locate_scrivx_manifest(path, *env.fs);
    if (!manifest.ok()) return std::nullopt;
    file = std::move(manifest).value();
  }
  // The cache entry names what was read and how, so a .scrivx given as a file (its digest) and
  // the same .scrivx found in its bundle (the project identifier) never share an entry.
  const std::string cache_name = (bundle ? "bundle:" : "file:") + file.native();
  std::optional<IdentityCache::FileKey> before;
  if (env.cache) {
    before = file_key(*env.fs, file);
    if (before) {
      if (auto hit = env.cache->find(cache_name, *before)) {
        // A hit skips the read, not its refusals: the size is part of the key, the placeholder
        // attributes are asked again.
        if (is_placeholder(*env.fs, file)) return std::nullopt;
        return hit;
      }
    }
  }
  const std::int64_t read_began = wall_clock_ns();
  auto bytes = read_source_file(*env.fs, file);
  if (!bytes.ok()) return std::nullopt;
  auto identity = identity_of_bytes(bytes.value(), bundle);
  // Kept only when the file did not change while it was read, nor just before.
  if (env.cache && before && identity && settled_before(*before, read_began) && file_key(*env.fs, file) == before)
    env.cache->store(cache_name, *before, *identity);
  return identity;
}

IdentityMatch match_source_identity(store::MetadataDb& db, std::string_view platform, const std::string& path,
                                    const std::string& identity, const IdentityEnv& env) {
  auto rows = store::find_sources_by_fingerprint(db, std::string(platform), identity);
  if (!rows.ok() || rows->empty()) {
    // No stored source has this identity now, but the id made from it may still belong to one
    // whose fingerprint moved on (a screenplay saved since its first link, a project whose
    // identifier changed). Taking that id would move the source here and revert its units.
    const std::string own_id = readers::make_source_id(platform, identity, path, store::current_scope(db));
    auto holder = store::stored_source_identity(db, own_id);
    if (!holder.ok() || !*holder || same_project_path((*holder)->canonical_path, path)) return {};
    if (decided_separate(db, path, identity)) return IdentityMatch{IdentityMatch::Kind::Separate, {}, {}};
    return IdentityMatch{IdentityMatch::Kind::Conflict, own_id, (*holder)->canonical_path};
  }
  for (const auto& [source_id, stored_path] : *rows) {
    // The probe holds its own copy of the path: a probe that times out outlives this pass.
    auto probed = probe_value<StoredPathProbe>(
        *env.prober,
        [file_system = env.fs, probe_path = stored_path] { return probe_source_metadata(*file_system, probe_path); },
        env.probe_timeout);
    const StoredPathProbe answer = probed.value_or(StoredPathProbe::Unknown);
    if (same_project_path(stored_path, path)) return IdentityMatch{IdentityMatch::Kind::Existing, source_id, {}};
    if (answer == StoredPathProbe::Missing) continue;
    if (decided_separate(db, path, identity)) return IdentityMatch{IdentityMatch::Kind::Separate, {}, {}};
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
    auto held = store::stored_source_identity(db, out.source_id);
    if (held.ok() && *held && identifier_changed((*held)->fingerprint, out.identity)) {
      // Another project lies at the stored path. Until the writer decides it keeps the stored
      // source's id (and a sync is refused); kept apart, it is a source of its own.
      if (decided_separate(db, path, *out.identity)) {
        out.source_id = readers::make_source_id(platform, out.identity, path, scope);
      }
      return out;
    }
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

std::string source_id_for_writes(store::MetadataDb& db, const std::string& path, const IdentityEnv& env) {
  const auto scope = store::current_scope(db);
  auto& kept = db.kept_facts().path_source;
  auto mark = db.content_mark();
  if (mark.ok() && *mark && kept && kept->mark == **mark && kept->path == path && kept->scope == scope) {
    return kept->source_id;
  }
  std::string source_id = resolve_source_id(db, path, env).source_id;
  // resolve_source_id reads the file only to tell another project at a stored path (both
  // identities project identifiers) or to re-key a path-derived id; neither can apply here.
  auto after = db.content_mark();
  if (!after.ok() || !*after || qc::is_path_derived_source_id(source_id)) return source_id;
  auto stored = store::newest_source_id_for_path(db, path);
  if (!stored.ok() || *stored != source_id) return source_id;
  auto held = store::stored_source_identity(db, source_id);
  if (!held.ok() || !*held || is_project_identifier((*held)->fingerprint)) return source_id;
  kept = store::KeptFacts::PathSource{path, scope, source_id, **after};
  return source_id;
}

std::optional<ConflictingSource> find_identity_conflict(store::MetadataDb& db, const std::string& path,
                                                        const IdentityEnv& env) {
  auto stored = store::newest_source_id_for_path(db, path);
  if (stored.ok() && *stored) {
    // A registered path is in conflict only with itself: when another project now lies there.
    // Only a stored identifier can say so, so nothing else is read for other sources.
    auto held = store::stored_source_identity(db, **stored);
    if (!held.ok() || !*held || !is_project_identifier((*held)->fingerprint)) return std::nullopt;
    const auto identity = source_identity_of_path(path, env);
    if (!identifier_changed((*held)->fingerprint, identity) || decided_separate(db, path, *identity)) {
      return std::nullopt;
    }
    return ConflictingSource{**stored, (*held)->canonical_path};
  }
  auto identity = source_identity_of_path(path, env);
  if (!identity) return std::nullopt;
  const IdentityMatch match = match_source_identity(db, platform_of_path(path), path, *identity, env);
  if (match.kind != IdentityMatch::Kind::Conflict) return std::nullopt;
  return ConflictingSource{match.source_id, match.stored_path};
}

}  // namespace qc::sync
