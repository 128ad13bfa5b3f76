/*
 * Reads, bounds, stores and relays the short status shown in the mini window. A published status
 * is cut to its limits first, and that same bounded value is both kept and sent, so a mini window
 * that asks later through mini_get_status gets the form that was sent. The kept value is shared
 * between threads and guarded by its own lock.
 */
#include "desktop/mini_status.h"

#include <array>
#include <string_view>

#include "common/utf8.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/record_read.h"
#include "desktop/surfaces.h"

namespace qc::desktop {

Result<MiniStatus> deserialize_mini_status(const Json& v) {
  namespace jr = json_read;
  using record_read::into;
  using record_read::into_optional;
  // A key's position here is the `i` given to the lambda below, so this list, `required` and the
  // switch must keep the same order. Only `kinds` has to be present.
  static constexpr std::array<std::string_view, 3> keys{"state", "openCount", "kinds"};
  static constexpr std::array<bool, 3> required{false, false, true};
  MiniStatus out;
  auto status = record_read::read_members(v, "MiniStatus", keys, required, true, [&](int i, const Json& m) -> Status {
    switch (i) {
      case 0:
        return into_optional(out.state, m, &jr::text);
      case 1:
        return into_optional(out.open_count, m, &jr::u32);
      default:
        return into(out.kinds, jr::text_list(m));
    }
  });
  if (!status) return std::move(status).take_error();
  return out;
}

// Argument-dependent lookup can find this overload through the MiniStatus in the tag type. The
// path form and file system go unused, since a status is read without them.
Result<MiniStatus> read_record_argument(std::type_identity<MiniStatus>, const Json& value, PathForm,
                                        const std::shared_ptr<const FileSystem>&) {
  return deserialize_mini_status(value);
}

Json mini_status_json(const MiniStatus& s) {
  Json out = Json::object();
  out["state"] = optional_text(s.state);
  // Tests presence, not value: a count of 0 is written as 0, and only an absent one as null.
  out["openCount"] = s.open_count ? Json(*s.open_count) : Json(nullptr);
  out["kinds"] = text_list_json(s.kinds);
  return out;
}

Json optional_mini_status_json(const std::optional<MiniStatus>& status) {
  return status ? mini_status_json(*status) : Json(nullptr);
}

// Cuts instead of refusing: of five kinds the first three stay, and a text of 40 characters keeps
// its first 32.
MiniStatus bound_mini_status(MiniStatus status) {
  if (status.kinds.size() > kMaxMiniKinds) status.kinds.resize(kMaxMiniKinds);
  for (auto& kind : status.kinds) kind = std::string(utf8_prefix(kind, kMaxMiniText));
  if (status.state) status.state = std::string(utf8_prefix(*status.state, kMaxMiniText));
  return status;
}

void publish_mini_status(App& app, MiniStatus status) {
  const MiniStatus bounded = bound_mini_status(std::move(status));
  {
    // The block frees the lock before the status is sent, so nobody waits for it during delivery.
    auto lock = last_mini_status(app).lock();
    if (!lock.poisoned()) *lock = bounded;
  }
  // Forwarded also when it could not be stored; nobody hears it without a mini window.
  app.emit_to(kMiniWindow, "mini:status", mini_status_json(bounded));
}

std::optional<MiniStatus> mini_get_status(App& app) {
  auto lock = last_mini_status(app).lock();
  if (lock.poisoned()) return std::nullopt;
  // The copy is made while the lock is still held.
  return *lock;
}

void mini_open_main(App& app) {
  auto& desktop = app.platform();
  // A missing main window is not created here. One that exists may be hidden or minimized, so both
  // are undone before it gets the focus.
  if (!desktop.has_window(kMainWindow)) return;
  desktop.show_window(kMainWindow);
  desktop.unminimize_window(kMainWindow);
  desktop.focus_window(kMainWindow);
}

}  // namespace qc::desktop
