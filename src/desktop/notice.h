#pragma once
// New-findings desktop notices: the user's switch and the decision whether a notice goes out now.
// Never while the writer looks at the main window, not in the first minute after launch, ten
// minutes apart, at most four in any 24 hours.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace qc::desktop {

enum class NotificationStatus { On, Off, Denied, Unavailable };
enum class FindingsNoticeResult { Sent, Seen, Held, Dropped, Unavailable };

// The names the commands answer.
std::string_view name_of(NotificationStatus status);
std::string_view name_of(FindingsNoticeResult result);

inline constexpr const char* kNotificationsKey = "notifications";
inline constexpr const char* kNoticeSentAtKey = "notice_sent_at";
inline constexpr const char* kNoticeTarget = "quenbrix_companion::notice";

inline constexpr std::uint64_t kLaunchQuietSeconds = 60;
inline constexpr std::uint64_t kNoticeGapSeconds = 600;
inline constexpr std::uint64_t kNoticeWindowSeconds = 86'400;
inline constexpr std::size_t kNoticesPerWindow = 4;

std::string findings_notice_body(std::uint32_t count);

// The stored stamps; none for a value that is not an array of unsigned 64-bit integers.
std::vector<std::uint64_t> parse_notice_stamps(const std::string& stored);

// The rules that hold or drop a notice, in order, once notices are on and there is something to
// tell: the focused main window, the launch quiet period, four recent notices, a recent notice.
// None means the notice may be shown.
std::optional<FindingsNoticeResult> notice_verdict(bool main_focused, std::uint64_t since_launch, std::uint64_t now,
                                                   const std::vector<std::uint64_t>& stamps);

// The stamps kept after a notice shown at `now` (the last day's, in their order), `now` appended.
std::vector<std::uint64_t> stamps_after_notice(const std::vector<std::uint64_t>& stamps, std::uint64_t now);

// The command bodies.
NotificationStatus set_notifications(App& app, bool enabled);
bool get_notifications(App& app);
FindingsNoticeResult notify_new_findings(App& app, std::uint32_t count);

}  // namespace qc::desktop
