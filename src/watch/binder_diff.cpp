/*
 * Judges a freshly loaded binder against the kept snapshot and lists the differences by uuid. A
 * load passes through the refusals first, then becomes the baseline or is compared, and the
 * snapshot to keep travels back with the outcome. The apply step wraps this with the watch's
 * memory, which lets a repeated shrink through.
 */
#include "watch/binder_diff.h"

#include <algorithm>
#include <map>
#include <set>

namespace qc::watch {

std::string_view binder_change_kind_text(BinderChangeKind kind) {
  switch (kind) {
    case BinderChangeKind::Added:
      return "added";
    case BinderChangeKind::Removed:
      return "removed";
    case BinderChangeKind::Renamed:
      return "renamed";
    case BinderChangeKind::Moved:
      return "moved";
    case BinderChangeKind::CompileFlagChanged:
      return "compile_flag_changed";
    case BinderChangeKind::SectionChanged:
      return "section_changed";
  }
  return "added";
}

namespace {

BinderDiff failed(std::optional<std::vector<BinderWatchItem>> snapshot, std::string code, bool shrink = false) {
  BinderDiff d{std::move(snapshot), {}};
  d.outcome.kind = BinderDiffOutcome::Kind::Failed;
  d.outcome.code = std::move(code);
  d.outcome.shrink = shrink;
  return d;
}

}  // namespace

BinderDiff diff_binder_snapshot(std::optional<std::vector<BinderWatchItem>> snapshot, BinderLoadResult result,
                                bool accept_shrink) {
  if (!result) return failed(std::move(snapshot), result.error_record().code);
  auto& items = result.value();
  // Refused with shrink left false, so an empty binder is not remembered and repeating it never
  // gets it accepted.
  if (items.empty() && snapshot && !snapshot->empty()) return failed(std::move(snapshot), "corrupt_scrivx");

  std::map<std::string, const BinderWatchItem*> now;
  for (const auto& item : items) {
    // Checked before the baseline is taken, so a first load with a repeated uuid is refused too.
    if (!now.emplace(item.uuid, &item).second) return failed(std::move(snapshot), "corrupt_scrivx");
  }
  if (!snapshot) {
    BinderDiff d{std::move(items), {}};
    d.outcome.kind = BinderDiffOutcome::Kind::Baseline;
    return d;
  }
  // With 10 items kept, 5 still pass (10 < 10 is false) and 4 are refused (8 < 10).
  if (!accept_shrink && !snapshot->empty() && 2 * items.size() < snapshot->size())
    return failed(std::move(snapshot), "corrupt_scrivx", true);

  std::map<std::string, const BinderWatchItem*> before;
  for (const auto& item : *snapshot) before.emplace(item.uuid, &item);

  BinderChangeList changes;
  for (const auto& [uuid, item] : now) {
    auto it = before.find(uuid);
    if (it == before.end()) {
      changes.emplace_back(uuid, BinderChangeKind::Added);
      continue;
    }
    const BinderWatchItem& old = *it->second;
    // The tests are independent, so one item can yield several changes; a new path and a new
    // position together still give one Moved.
    if (old.title != item->title) changes.emplace_back(uuid, BinderChangeKind::Renamed);
    if (old.path != item->path || old.position != item->position) changes.emplace_back(uuid, BinderChangeKind::Moved);
    if (old.include_in_compile != item->include_in_compile)
      changes.emplace_back(uuid, BinderChangeKind::CompileFlagChanged);
    if (old.section != item->section) changes.emplace_back(uuid, BinderChangeKind::SectionChanged);
  }
  for (const auto& [uuid, item] : before) {
    (void)item;
    if (!now.count(uuid)) changes.emplace_back(uuid, BinderChangeKind::Removed);
  }
  // Removals were appended last; sorting by uuid, then by the enum's number, puts a removed "a"
  // ahead of a renamed "b". The numbers therefore fix the order of one item's changes.
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return static_cast<int>(a.second) < static_cast<int>(b.second);
  });

  BinderDiff d{std::move(items), {}};
  d.outcome.kind = changes.empty() ? BinderDiffOutcome::Kind::Unchanged : BinderDiffOutcome::Kind::Changed;
  d.outcome.changes = std::move(changes);
  return d;
}

std::vector<BinderChange> binder_change_records(const BinderChangeList& changes) {
  std::vector<BinderChange> out;
  out.reserve(changes.size());
  for (const auto& [uuid, kind] : changes)
    out.push_back(BinderChange{uuid, std::string(binder_change_kind_text(kind))});
  return out;
}

BinderDiffOutcome apply_binder_load(BinderWatchMemory& memory, BinderLoadResult result,
                                    const std::string& manifest_hash) {
  // Collected before the load is moved into the comparison, and sorted so that reordered items
  // still count as the same set.
  std::optional<std::vector<std::string>> uuids;
  if (result) {
    uuids.emplace();
    uuids->reserve(result->size());
    for (const auto& item : *result) uuids->push_back(item.uuid);
    std::sort(uuids->begin(), uuids->end());
  }
  // Two empty optionals compare equal, so the test of uuids keeps a failed load from counting as a
  // repeated shrink.
  const bool accept_shrink = uuids && memory.refused_shrink_uuids == uuids;
  BinderDiff d = diff_binder_snapshot(std::move(memory.snapshot), std::move(result), accept_shrink);
  // The snapshot was moved out for the comparison, so it has to be put back on failure as well.
  memory.snapshot = std::move(d.snapshot);
  if (d.outcome.kind == BinderDiffOutcome::Kind::Failed) {
    // Other failures leave the remembered set alone: a shrink to 4 items, a corrupt load, then the
    // same 4 is accepted.
    if (d.outcome.shrink) memory.refused_shrink_uuids = std::move(uuids);
  } else {
    memory.last_manifest_hash = manifest_hash;
    memory.refused_shrink_uuids.reset();
  }
  return std::move(d.outcome);
}

}  // namespace qc::watch
