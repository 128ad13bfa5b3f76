/*
 * Binds the sync job's abstract steps to the manuscript reader and the store functions. One reader
 * callable serves both the sync read and the change scan, so replacing it affects both.
 */
#include "sync/store_sync_steps.h"

#include "sync/source_units.h"
#include "sync/sync_snapshot.h"

namespace qc::sync {

namespace {

class StoreSyncSteps final : public SyncSteps {
 public:
  StoreSyncSteps(std::shared_ptr<IdentityEnv> env, ReadSourceUnits read)
      : env_(std::move(env)), read_(std::move(read)) {}

  Result<ParsedSource> read_source_units(const std::string& project_path, const SourceScope& scope) override {
    return read_(project_path, scope);
  }

  Result<SyncResult> record_sync_snapshot(AppState& state, const ParsedSource& read, const std::string& project_path,
                                          std::uint64_t generation, const SourceScope& scope,
                                          const std::optional<std::string>& destination_project_id,
                                          bool retry_now) override {
    // The sync:: prefix is needed: inside the class the bare name finds this method, which hides
    // the free function.
    return sync::record_sync_snapshot(state, *env_, read, project_path, generation, scope, destination_project_id,
                                      retry_now);
  }

  Result<ScanStatus> scan_source_for_changes(Guarded<StoreSlot>& db, const std::string& project_path) override {
    return sync::scan_source_for_changes(db, project_path, read_);
  }

 private:
  std::shared_ptr<IdentityEnv> env_;
  ReadSourceUnits read_;
};

}  // namespace

std::shared_ptr<SyncSteps> make_store_sync_steps(std::shared_ptr<IdentityEnv> env, ReadSourceUnits read) {
  if (!read) {
    // The lambda keeps its own copy of env->fs, taken before env is moved into the object below.
    // An empty `read` therefore needs a non-null env.
    read = [fs = env->fs](const std::string& path, const SourceScope& scope) {
      return sync::read_source_units(path, scope, *fs);
    };
  }
  return std::make_shared<StoreSyncSteps>(std::move(env), std::move(read));
}

}  // namespace qc::sync
