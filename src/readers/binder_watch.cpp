/*
 * Flattens a binder tree depth first, handing titles and section down from level to level.
 */
#include "readers/binder_watch.h"

namespace qc::readers {

void walk_binder_items(const std::vector<BinderItem>& items, const std::vector<std::string>& path,
                       BinderSection section, std::vector<BinderWatchItem>& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const BinderItem& item = items[i];
    // Set afresh for each item, so a trash folder does not mark the siblings after it.
    BinderSection own = section;
    if (is_research_folder_type(item.item_type)) {
      own = BinderSection::Research;
    } else if (is_trash_folder_type(item.item_type)) {
      own = BinderSection::Trash;
    }
    // Without a uuid an item gets no entry, yet its children are still walked.
    if (item.uuid) {
      out.push_back(BinderWatchItem{*item.uuid, item.title, item.item_type, path, i, item.include_in_compile, own});
    }
    std::vector<std::string> child_path = path;
    child_path.push_back(item.title);
    walk_binder_items(item.children, child_path, own, out);
  }
}

}  // namespace qc::readers
