// The Scrivener binder reader on arbitrary input: it must answer (items or an error) without
// crashing, and the selection walks must hold their promise on whatever tree comes out: every
// text item with a uuid outside the trash is either taken or set aside, never both.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "readers/binder_watch.h"
#include "readers/scrivener_binder.h"

namespace {

void count_text_items(const std::vector<qc::readers::BinderItem>& items, std::size_t& count) {
  for (const auto& item : items) {
    if (qc::readers::is_trash_folder_type(item.item_type)) continue;
    if (qc::readers::is_text_item_type(item.item_type) && item.uuid) ++count;
    count_text_items(item.children, count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc::readers;
  const auto result = parse_scrivx_binder(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto* read = result.ok() ? &result.value() : nullptr;
  if (!read) return 0;
  for (bool research : {false, true}) {
    for (bool non_compile : {false, true}) {
      std::vector<BinderTextItem> taken;
      std::vector<SetAsideUnit> aside;
      flatten_binder_text_items(read->items, {}, research, non_compile, false, taken);
      collect_set_aside_items(read->items, research, non_compile, false, aside);
      std::size_t expected = 0;
      count_text_items(read->items, expected);
      if (taken.size() + aside.size() != expected) __builtin_trap();
    }
  }
  std::vector<BinderWatchItem> entries;
  walk_binder_items(read->items, {}, BinderSection::None, entries);
  return 0;
}
