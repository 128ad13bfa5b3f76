#pragma once
// The short status that the main window computes and the mini window shows. The native side only
// bounds it, keeps the last one and relays it to the mini window alone.
#include <optional>

#include "core/app.h"
#include "core/records.h"

namespace qc::desktop {

inline constexpr std::size_t kMaxMiniKinds = 3;
inline constexpr std::size_t kMaxMiniText = 32;  // Unicode scalar values

MiniStatus bound_mini_status(MiniStatus status);

void publish_mini_status(App& app, MiniStatus status);
std::optional<MiniStatus> mini_get_status(App& app);
void mini_open_main(App& app);

}  // namespace qc::desktop
