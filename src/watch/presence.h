#pragma once
// Missing and recovered sources: whether a vanished manuscript took its whole drive with it
// ("drive_disconnected") or only itself ("moved_project"), and the Final Draft loop's single entry
// for both transitions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "env/clock.h"
#include "env/file_system.h"
#include "watch/event_sink.h"

namespace qc::watch {

inline constexpr std::string_view kSourceMovedMessage = "the watched source is no longer at its registered path";

enum class SourceTransition { NoChange = 0, WentMissing = 1, Recovered = 2 };

// The volume root named in a path (backslashes read as slashes): a share "\\server\share", a
// drive "X:\", or a removable-media mount ("/Volumes/x", "/run/media/u/x", "/media/u/x",
// "/mnt/x"); none when the path names no root.
std::optional<std::string> volume_root(std::string_view path_text);

// "drive_disconnected" when a root was found and its metadata cannot be read, else
// "moved_project".
std::string classify_missing_source(std::string_view path_text, const FileSystem& fs);

// Classifies, logs and emits the one "watcher:error" of a lost source.
void report_source_missing(EventSink& sink, const FileSystem& fs, std::string_view path_text, std::uint64_t epoch);

// WentMissing: log, report_source_missing, then "fdx:source-missing". Recovered: log, then
// "fdx:source-recovered". NoChange: nothing.
void emit_fdx_source_transition(EventSink& sink, const FileSystem& fs, Clock& clock, std::string_view path_text,
                                SourceTransition transition, std::uint64_t epoch);

}  // namespace qc::watch
