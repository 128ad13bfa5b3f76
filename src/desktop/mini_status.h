#pragma once
// The short status that the main window computes and the mini window shows. The native side only
// bounds it, keeps the last one and relays it to the mini window alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "core/app.h"
#include "core/command_table.h"
#include "env/file_system.h"

namespace qc::desktop {

struct MiniStatus {
  std::optional<std::string> state;
  std::optional<std::uint32_t> open_count;
  std::vector<std::string> kinds;
  bool operator==(const MiniStatus&) const = default;
};

// The strict reader of the argument `status` (an unknown key is skipped with its value) and the
// written form, null for an absent state or count.
Result<MiniStatus> deserialize_mini_status(const Json& value);
Result<MiniStatus> read_record_argument(std::type_identity<MiniStatus>, const Json& value, PathForm form,
                                        const std::shared_ptr<const FileSystem>& fs);
Json mini_status_json(const MiniStatus& status);
Json optional_mini_status_json(const std::optional<MiniStatus>& status);  // null when none

inline constexpr std::size_t kMaxMiniKinds = 3;
inline constexpr std::size_t kMaxMiniText = 32;  // Unicode scalar values

MiniStatus bound_mini_status(MiniStatus status);

void publish_mini_status(App& app, MiniStatus status);
std::optional<MiniStatus> mini_get_status(App& app);
void mini_open_main(App& app);

}  // namespace qc::desktop
