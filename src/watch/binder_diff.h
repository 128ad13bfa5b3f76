#pragma once
// The binder snapshot of a bundle watch and its comparison with a newly loaded binder: whether the
// new binder is believable, and which items were added, removed, renamed, moved, or changed their
// compile flag or section.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/watch_payloads.h"
#include "readers/binder_watch.h"

namespace qc::watch {

// The flattened binder items come from the binder reader (walk_binder_items): one per item that
// has a UUID, in pre-order, with its ancestor titles, position among all siblings, compile flag
// and section.
using BinderSection = qc::readers::BinderSection;
using BinderWatchItem = qc::readers::BinderWatchItem;

enum class BinderChangeKind : std::uint8_t {
  Added = 0,
  Removed = 1,
  Renamed = 2,
  Moved = 3,
  CompileFlagChanged = 4,
  SectionChanged = 5,
};
std::string_view binder_change_kind_text(BinderChangeKind kind);

using BinderChangeList = std::vector<std::pair<std::string, BinderChangeKind>>;

struct BinderDiffOutcome {
  enum class Kind { Baseline, Unchanged, Changed, Failed };
  Kind kind = Kind::Unchanged;
  BinderChangeList changes;  // Changed
  std::string code;          // Failed
  bool shrink = false;       // Failed because the binder lost more than half of its items
};

// The binder's items, or the failed load with the code of its error ("corrupt_scrivx" when it had
// none).
using BinderLoadResult = Result<std::vector<BinderWatchItem>>;
inline Error binder_load_failure(std::string code) { return fail({}, std::move(code)); }

struct BinderDiff {
  std::optional<std::vector<BinderWatchItem>> snapshot;  // the snapshot to keep
  BinderDiffOutcome outcome;
};

// Compares a new load with the snapshot (taken over). Refuses, keeping the old snapshot, a failed
// load, an empty binder after a non-empty one, a duplicated uuid and, unless `accept_shrink`, a
// binder less than half the size of the snapshot. The first good load is the baseline.
BinderDiff diff_binder_snapshot(std::optional<std::vector<BinderWatchItem>> snapshot, BinderLoadResult result,
                                bool accept_shrink = false);

std::vector<BinderChange> binder_change_records(const BinderChangeList& changes);

// What a bundle watch keeps of its binder: the last good snapshot, the digest of the manifest it
// was loaded from, and the item uuids (sorted) of a shrunken binder that was refused.
struct BinderWatchMemory {
  std::optional<std::vector<BinderWatchItem>> snapshot;
  std::optional<std::string> last_manifest_hash;
  std::optional<std::vector<std::string>> refused_shrink_uuids;
};

// One settled binder load of the manifest whose bytes have the SHA-256 hex `manifest_hash`.
// Updates the memory as the watch requires: the kept snapshot, the last manifest hash on every
// outcome except Failed. A shrink is refused once; when the next settled load brings the same set
// of item uuids, the smaller binder is taken as real (a Trash emptied) and compared normally, so
// that it does not raise "corrupt_scrivx" on every later save. The set, not the manifest's bytes,
// is compared: Scrivener rewrites the manifest (dates, the last-opened item) on every save.
BinderDiffOutcome apply_binder_load(BinderWatchMemory& memory, BinderLoadResult result,
                                    const std::string& manifest_hash);

}  // namespace qc::watch
