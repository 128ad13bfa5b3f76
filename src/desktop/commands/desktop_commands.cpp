/*
 * Binds the command names of the desktop surfaces to the functions that do the work. Each handler
 * takes typed arguments, calls one function and turns its result into a Reply, with JSON null
 * where there is nothing to tell. The handlers keep no state of their own; what they need is
 * reached through the App.
 */
#include "desktop/commands/desktop_commands.h"

#include "core/dispatcher.h"
#include "core/json_forms.h"
#include "core/json_write.h"
#include "desktop/floating.h"
#include "desktop/main_close.h"
#include "desktop/mini_status.h"
#include "desktop/notice.h"
#include "desktop/notified.h"
#include "desktop/tray.h"

namespace qc::desktop {

void register_desktop_commands(Dispatcher& d) {
  // The one handler here that can answer an error of its own. TrayFlags is filled by position from
  // three bools, so the compiler would not notice a swapped pair.
  d.bind("update_tray_status",
         [](App& app, std::string status, bool watcher_active, bool session_ready, bool source_focused) -> Reply {
           auto updated = update_tray_status(app, status, TrayFlags{watcher_active, session_ready, source_focused});
           if (!updated) return std::move(updated).take_error();
           return Json(nullptr);
         });

  d.bind("tray_notice_ack", [](App& app, bool quit) -> Reply {
    tray_notice_ack(app, quit);
    return Json(nullptr);
  });

  d.bind("get_notifications", [](App& app) -> Reply { return Json(get_notifications(app)); });

  // The reply is the name of the outcome, so the interface learns what came of the request and not
  // just that it ran.
  d.bind("set_notifications",
         [](App& app, bool enabled) -> Reply { return Json(name_of(set_notifications(app, enabled))); });

  d.bind("notify_new_findings",
         [](App& app, std::uint32_t count) -> Reply { return Json(name_of(notify_new_findings(app, count))); });

  d.bind("notice_unseen", [](App& app, std::vector<std::string> keys) -> Reply {
    return text_list_json(notice_unseen(app, std::move(keys)));
  });

  d.bind("notice_mark_seen", [](App& app, std::vector<std::string> keys) -> Reply {
    notice_mark_seen(app, std::move(keys));
    return Json(nullptr);
  });

  d.bind("get_floating_window", [](App& app) -> Reply { return Json(get_floating_window(app)); });

  // A null reply does not mean that the window has already changed: closing is always posted to
  // the user-interface thread, and so is opening when called from another thread.
  d.bind("set_floating_window", [](App& app, bool enabled) -> Reply {
    set_floating_window(app, enabled);
    return Json(nullptr);
  });

  d.bind("publish_mini_status", [](App& app, MiniStatus status) -> Reply {
    publish_mini_status(app, std::move(status));
    return Json(nullptr);
  });

  // Null stands both for no status published yet and for a status that could not be read because
  // its lock is poisoned.
  d.bind("mini_get_status", [](App& app) -> Reply { return optional_mini_status_json(mini_get_status(app)); });

  d.bind("mini_open_main", [](App& app) -> Reply {
    mini_open_main(app);
    return Json(nullptr);
  });
}

}  // namespace qc::desktop
