#include "desktop/notice.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/json.h"
#include "common/log.h"
#include "common/log_safe.h"
#include "desktop/surfaces.h"
#include "store/settings.h"

namespace qc::desktop {

namespace {

// A stamp in the future counts as just now.
std::uint64_t age(std::uint64_t now, std::uint64_t stamp) { return stamp > now ? 0 : now - stamp; }

bool recent(std::uint64_t now, std::uint64_t stamp) { return age(now, stamp) < kNoticeWindowSeconds; }

void persist_notifications_setting(App& app, bool enabled) {
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return;
  auto& db = **lock;
  (void)store::settings_put(db, kNotificationsKey, enabled ? "1" : "0");
  // After every switch, on or off, all current findings count as not yet notified.
  (void)store::settings_delete(db, store::notified_findings_key(db));
}

std::vector<std::uint64_t> read_stamps(App& app) {
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return {};
  auto stored = store::settings_get(**lock, kNoticeSentAtKey);
  if (!stored || !*stored) return {};
  return parse_notice_stamps(**stored);
}

}  // namespace

std::string findings_notice_body(std::uint32_t count) {
  if (count == 1) return "Quenbrix found 1 thing to look at.";
  return "Quenbrix found " + std::to_string(count) + " things to look at.";
}

std::vector<std::uint64_t> parse_notice_stamps(const std::string& stored) {
  return stored_json_list<std::uint64_t>(stored);
}

std::optional<FindingsNoticeResult> notice_verdict(bool main_focused, std::uint64_t since_launch, std::uint64_t now,
                                                   const std::vector<std::uint64_t>& stamps) {
  if (main_focused) return FindingsNoticeResult::Seen;
  if (since_launch < kLaunchQuietSeconds) return FindingsNoticeResult::Held;
  const auto in_window = std::count_if(stamps.begin(), stamps.end(), [&](std::uint64_t s) { return recent(now, s); });
  if (static_cast<std::size_t>(in_window) >= kNoticesPerWindow) return FindingsNoticeResult::Dropped;
  const bool too_soon = std::any_of(stamps.begin(), stamps.end(),
                                    [&](std::uint64_t s) { return recent(now, s) && age(now, s) < kNoticeGapSeconds; });
  if (too_soon) return FindingsNoticeResult::Held;
  return std::nullopt;
}

std::vector<std::uint64_t> stamps_after_notice(const std::vector<std::uint64_t>& stamps, std::uint64_t now) {
  std::vector<std::uint64_t> kept;
  for (auto s : stamps) {
    if (recent(now, s)) kept.push_back(s);
  }
  kept.push_back(now);
  return kept;
}

NotificationStatus set_notifications(App& app, bool enabled) {
  persist_notifications_setting(app, enabled);
  // Sent also when nothing could be stored: the interface shows the switch as the user set it.
  app.emit_all("notice:setting-changed", enabled ? "on" : "off");
  return enabled ? NotificationStatus::On : NotificationStatus::Off;
}

bool get_notifications(App& app) {
  auto lock = app.state().db.lock();
  if (lock.poisoned() || !*lock) return false;
  auto stored = store::settings_get(**lock, kNotificationsKey);
  return stored && *stored && **stored == "1";
}

namespace {

// What the service's answer means for the switch and the stamps.
FindingsNoticeResult settle_notice(App& app, const platform::DesktopOutcome& shown,
                                   const std::vector<std::uint64_t>& stamps, std::uint64_t now) {
  if (shown.ok()) {
    const Json kept = stamps_after_notice(stamps, now);
    auto lock = app.state().db.lock();
    if (!lock.poisoned() && *lock) (void)store::settings_put(**lock, kNoticeSentAtKey, kept.dump());
    return FindingsNoticeResult::Sent;
  }
  const std::string kind = error_kind_or_unknown(shown.error());
  if (log_enabled()) log_record(LogLevel::Warn, kNoticeTarget, "notification not shown: kind=" + kind);
  // A service that is only slow has not refused anything: notices stay on, and the next one
  // is tried as usual.
  if (kind == "Timeout") return FindingsNoticeResult::Held;
  {
    // Notices stay off until the writer switches them on again.
    auto lock = app.state().db.lock();
    if (!lock.poisoned() && *lock) (void)store::settings_put(**lock, kNotificationsKey, "0");
  }
  app.emit_all("notice:setting-changed", "unavailable");
  return FindingsNoticeResult::Unavailable;
}

}  // namespace

FindingsNoticeResult notify_new_findings(App& app, std::uint32_t count) {
  if (count == 0) return FindingsNoticeResult::Held;
  if (!get_notifications(app)) return FindingsNoticeResult::Held;
  auto clock = app.env().clock;
  const std::uint64_t now = unix_now(*clock);
  const std::uint64_t since_launch = seconds_since_launch(app);
  const auto stamps = read_stamps(app);
  // The store lock is not held while the notice is decided and shown.
  const bool focused = app.platform().has_window(kMainWindow) && app.platform().window_focused(kMainWindow);
  if (auto verdict = notice_verdict(focused, since_launch, now, stamps)) return *verdict;

  auto in_flight = notice_in_flight(app);
  if (*in_flight) return FindingsNoticeResult::Held;
  *in_flight = true;
  // The service answers at once (no service on the bus) or later; the user-interface thread
  // never waits for it. A late answer reaches the application only while it is there.
  struct Answer {
    bool returned = false;
    std::optional<platform::DesktopOutcome> early;
  };
  auto answer = std::make_shared<Answer>();
  auto live = while_live(app);
  app.platform().show_notification({"Quenbrix", findings_notice_body(count)},
                                   [answer, in_flight, live, stamps, now](platform::DesktopOutcome shown) {
                                     *in_flight = false;
                                     if (!answer->returned) {
                                       answer->early = std::move(shown);
                                       return;
                                     }
                                     live([&](App& a) { (void)settle_notice(a, shown, stamps, now); });
                                   });
  answer->returned = true;
  if (answer->early) return settle_notice(app, *answer->early, stamps, now);
  // With the service now: "sent" as far as the program can tell; a refusal that comes back
  // later switches notices off and is announced as "unavailable".
  return FindingsNoticeResult::Sent;
}

std::string_view name_of(NotificationStatus s) {
  static constexpr std::array<std::string_view, 4> names{"on", "off", "denied", "unavailable"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view name_of(FindingsNoticeResult r) {
  static constexpr std::array<std::string_view, 5> names{"sent", "seen", "held", "dropped", "unavailable"};
  return names[static_cast<std::size_t>(r)];
}

}  // namespace qc::desktop
