/*
 * Tells from a path's text and one metadata read whether a lost source took its volume with it,
 * and sends losses and recoveries to the event sink. The Final Draft entry passes a loss through
 * report_source_missing, which classifies it by the root that volume_root finds in the path. No
 * state is kept between calls, so the caller must pass a transition once: a repeated WentMissing
 * is reported again.
 */
#include "watch/presence.h"

#include <algorithm>
#include <vector>

#include "common/log_safe.h"
#include "watch/events.h"

namespace qc::watch {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Empty segments are dropped, so "/a//b/" gives "a" and "b". The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> segments(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    auto next = rest.find('/', pos);
    if (next == std::string_view::npos) next = rest.size();
    if (next > pos) out.push_back(rest.substr(pos, next - pos));
    pos = next + 1;
  }
  return out;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> volume_root(std::string_view path_text) {
  std::string normalised(path_text);
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const std::string_view text = normalised;

  std::optional<std::string_view> share_rest;
  // The long-path share form is tested first, since it also begins with "//": "//?/UNC/srv/docs/x"
  // loses eight characters and gives "\\srv\docs".
  if (starts_with(text, "//?/UNC/")) {
    share_rest = text.substr(8);
  } else if (starts_with(text, "//") && !starts_with(text, "//?/")) {
    share_rest = text.substr(2);
  }
  if (share_rest) {
    auto segs = segments(*share_rest);
    if (segs.size() < 2) return std::nullopt;  // a share form without its share: no other rule
    return "\\\\" + std::string(segs[0]) + "\\" + std::string(segs[1]);
  }

  // The long-path prefix is taken off for the drive test only, so "//?/c:/x" gives "C:\"; the
  // mount prefixes below are matched against the whole text.
  const std::string_view t = starts_with(text, "//?/") ? text.substr(4) : text;
  if (t.size() >= 2 && ascii_letter(t[0]) && t[1] == ':') {
    char letter = t[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return std::string(1, letter) + ":\\";
  }

  struct Mount {
    std::string_view prefix;
    // How many segments below the prefix belong to the root: two where a user's folder comes
    // before the volume, otherwise one.
    std::size_t keep;
  };
  static constexpr Mount kMounts[] = {{"/Volumes/", 1}, {"/run/media/", 2}, {"/media/", 2}, {"/mnt/", 1}};
  for (const auto& m : kMounts) {
    if (!starts_with(text, m.prefix)) continue;
    auto segs = segments(text.substr(m.prefix.size()));
    if (segs.empty()) continue;
    std::string root(m.prefix);
    // A path with fewer segments than `keep` gives what it has: "/media/u" stays "/media/u", while
    // "/media/u/usb/a.fdx" gives "/media/u/usb".
    for (std::size_t i = 0; i < std::min(m.keep, segs.size()); ++i) {
      if (i) root += "/";
      root += segs[i];
    }
    return root;
  }
  return std::nullopt;
}

std::string classify_missing_source(std::string_view path_text, const FileSystem& fs) {
  auto root = volume_root(path_text);
  if (root && !fs.stat(*root).ok()) return "drive_disconnected";
  return "moved_project";
}

void report_source_missing(EventSink& sink, const FileSystem& fs, std::string_view path_text, std::uint64_t epoch) {
  const std::string code = classify_missing_source(path_text, fs);
  if (log_enabled()) watcher_log(LogLevel::Info, "event=watcher.source_missing code=" + code);
  // The message is the same for both codes, so a receiver can tell a lost drive from a moved
  // project only by `code`.
  send_watcher_error(sink, path_text, code, kSourceMovedMessage, epoch);
}

void emit_fdx_source_transition(EventSink& sink, const FileSystem& fs, Clock& clock, std::string_view path_text,
                                SourceTransition transition, std::uint64_t epoch) {
  switch (transition) {
    case SourceTransition::NoChange:
      return;
    case SourceTransition::WentMissing:
      if (log_enabled()) watcher_log(LogLevel::Info, "event=fdx.source_missing file=" + path_log_tag(path_text));
      report_source_missing(sink, fs, path_text, epoch);
      emit_event(sink, kFdxSourceMissing,
                 SourcePresencePayload{std::string(path_text), event_timestamp(clock.wall_now()), epoch});
      return;
    case SourceTransition::Recovered:
      if (log_enabled()) watcher_log(LogLevel::Info, "event=fdx.source_recovered file=" + path_log_tag(path_text));
      emit_event(sink, kFdxSourceRecovered,
                 SourcePresencePayload{std::string(path_text), event_timestamp(clock.wall_now()), epoch});
      return;
  }
}

}  // namespace qc::watch
