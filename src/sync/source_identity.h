#pragma once
// From a project path to the source id the store keeps it under, and the project identity that
// recognises a moved or copied project (the `fingerprint` of its source row).
//
// The functions that take the store expect the caller to hold the store lock; they read the
// current account scope from the handle. None of them fails: an unreadable project has no
// identity, a failed query counts as no row, and a stored path that does not answer in time
// counts as present.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "env/env.h"
#include "env/file_system.h"
#include "env/probe.h"

namespace qc::store {
class MetadataDb;
}

namespace qc::sync {

// "final_draft" when the Unicode-lower-cased path ends in ".fdx", else "scrivener".
std::string platform_of_path(std::string_view path);

// What a probe of a stored path found: its metadata could be read; it is not found but its
// parent can be read; anything else (no parent, another failure, no answer in time).
enum class StoredPathProbe { Present, Missing, Unknown };

// The probe's body; it may hang on a dead volume, so it runs on a prober's thread.
StoredPathProbe probe_source_metadata(const FileSystem& fs, const std::string& path);

// Identities of whole files already read, by file: an .fdx of 50 MiB is not read and digested
// again while nothing about it changed. The key is the path, the device and inode, the size and
// the modification and change times in nanoseconds; the change time moves on every write, even
// one that puts the modification time back.
class IdentityCache {
 public:
  struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileKey&) const = default;
  };
  static constexpr std::size_t kCapacity = 64;

  std::optional<std::string> find(const std::string& path, const FileKey& key) const;
  void store(const std::string& path, const FileKey& key, std::string identity);

 private:
  struct Entry {
    FileKey key;
    std::string identity;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// What identity resolution reaches outside the store.
struct IdentityEnv {
  std::shared_ptr<Prober> prober;  // runs the stored-path probes
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
  // What the identity reads and probes; a probe that did not answer in time may still use it.
  std::shared_ptr<const FileSystem> fs = std::make_shared<PosixFileSystem>();
  std::shared_ptr<IdentityCache> cache;  // none: every identity is read afresh
};

// The prober and file system of `env` and a fresh cache.
std::shared_ptr<IdentityEnv> make_identity_env(const Env& env);
// The same over the machine's.
std::shared_ptr<IdentityEnv> machine_identity_env();

// The project identity: for a bundle folder its single .scrivx's "scrivx-id:…" or
// "scrivx-binder:…"; otherwise (a file, or a .scrivx that yields none) the SHA-256 hex of the
// bytes read through the guarded read. None when nothing can be read.
std::optional<std::string> source_identity_of_path(const std::string& path, const IdentityEnv& env);

struct IdentityMatch {
  enum class Kind { NoMatch, Existing, Conflict, Separate };
  Kind kind = Kind::NoMatch;
  std::string source_id;    // Existing, Conflict
  std::string stored_path;  // Conflict
};

// Compares the path with the stored sources of this platform and identity, probing each stored
// path (at most the env's timeout each, one at a time).
IdentityMatch match_source_identity(store::MetadataDb& db, std::string_view platform, const std::string& path,
                                    const std::string& identity, const IdentityEnv& env);

struct ResolvedSourceId {
  std::string source_id;
  std::optional<std::string> identity;  // read from the path during resolution
};

// The source id of the path. Writes nothing but the re-key of a stored path-based id to the
// identity-based one (through the store's rekey, which moves everything keyed by the id).
ResolvedSourceId resolve_source_id(store::MetadataDb& db, const std::string& path, const IdentityEnv& env);

// The source id alone, as resolve_source_id answers it, for the mapping writes around each
// upload: while the store is unchanged, a path whose answer does not depend on what its file
// holds is resolved once, not read and probed again for every write.
std::string source_id_for_writes(store::MetadataDb& db, const std::string& path, const IdentityEnv& env);

struct ConflictingSource {
  std::string source_id;
  std::string stored_path;
};

// The stored source whose identity the path has while it still exists elsewhere; none for a
// path that is itself registered or has no identity.
std::optional<ConflictingSource> find_identity_conflict(store::MetadataDb& db, const std::string& path,
                                                        const IdentityEnv& env);

}  // namespace qc::sync
