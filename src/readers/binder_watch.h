#pragma once
// The watcher's flat view of a binder: one entry per item that has a uuid, with what the binder
// comparison looks at (title, ancestors, position among siblings, compile flag, section).
#include <cstdint>
#include <string>
#include <vector>

#include "readers/scrivener_binder.h"

namespace qc::readers {

enum class BinderSection : std::uint8_t { None = 0, Research = 1, Trash = 2 };

struct BinderWatchItem {
  std::string uuid;
  std::string title;
  std::string item_type;
  std::vector<std::string> path;  // ancestors' titles, outermost first
  std::uint64_t position = 0;     // index among all siblings, those without a uuid included
  bool include_in_compile = true;
  BinderSection section = BinderSection::None;
  friend bool operator==(const BinderWatchItem&, const BinderWatchItem&) = default;
};

// Appends the entries of `items` and all their descendants, each item before its children. The
// top-level call passes the binder's items, an empty path and BinderSection::None. The nearest
// ResearchFolder or TrashFolder above an item (or the item itself) decides its section.
void walk_binder_items(const std::vector<BinderItem>& items, const std::vector<std::string>& path,
                       BinderSection section, std::vector<BinderWatchItem>& out);

}  // namespace qc::readers
