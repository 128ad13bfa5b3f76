#pragma once
// The debug log: "debug.log" in the app data folder, one line per log record while the log is
// active. Whether it is active is decided once per launch, first thing in the setup hook, from
// three switches: the environment variable, the exact argument "--debug-log" and the marker file
// "debug_log_enabled" (the only one the user changes, so a change counts from the next launch).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qc {
class App;
}

namespace qc::diagnostics {

inline constexpr const char* kDebugLogEnvironment = "QUENBRIX_COMPANION_DEBUG_LOG";
inline constexpr std::string_view kDebugLogArgument = "--debug-log";
inline constexpr const char* kDebugLogFileName = "debug.log";
inline constexpr const char* kDebugLogMarkerName = "debug_log_enabled";
inline constexpr const char* kDebugLogNotEnabled = "debug log is not enabled for this launch";
inline constexpr const char* kNoAppDataDirectory = "could not resolve the app data directory";

// The environment switch: the value trimmed and with ASCII letters lower-cased is "1", "on",
// "yes" or "true". Null (absent) and text that is not UTF-8 are off.
bool debug_log_environment_on(const char* value);
// Any argument, the program's own path included, equal to "--debug-log" (case-sensitive).
bool debug_log_argument_on(const std::vector<std::string>& args);
// Anything at all at "debug_log_enabled" in the folder (a folder of that name too).
bool debug_log_marker_present(const std::optional<std::filesystem::path>& folder);
bool debug_log_marker_present(App& app);

// This process's arguments as the system holds them (the program path first).
std::vector<std::string> process_arguments();

// The launch-wide decision; with the log on, installs the sink of every log record, sets the
// maximum level to DEBUG and writes the launch's first line. Only the first call of a process
// does anything once the log is on.
void init_debug_log(App& app);
void init_debug_log(const std::optional<std::filesystem::path>& app_data_folder);

// The path of the active log, or null for an inactive launch. Set once, never changed.
const std::filesystem::path* active_debug_log_path();

// The one writer of the file: does nothing while the log is inactive; a line that cannot be
// written is lost silently.
void write_debug_log_line(std::string_view target, std::string_view level, std::string_view message);

// "<ms> [<LEVEL>] <target>: <redacted message>\n"; only the message is redacted. A line break in
// the message makes a continuation line, which starts with a tab so it never reads as a record.
std::string format_debug_log_line(std::uint64_t unix_ms, std::string_view level, std::string_view target,
                                  std::string_view message);

// The web interface's entry as it is written ("event=<code>[ num=<n>]"), or none when the level
// is not one of the five words or the code is not one of the accepted codes.
std::optional<std::string> frontend_log_message(std::string_view level, std::string_view code,
                                                std::optional<std::int64_t> num);
void append_frontend_log(std::string_view level, std::string_view code, std::optional<std::int64_t> num);

// Writes (an empty file) or removes the marker; the running launch is not changed.
Status set_debug_log_enabled(const std::optional<std::filesystem::path>& app_data_folder, bool enabled);

}  // namespace qc::diagnostics
