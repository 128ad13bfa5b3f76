/*
 * Decides at start whether this run keeps a debug log, and formats and appends its lines.
 * init_debug_log asks the environment, the arguments and a marker file; if one of them says yes it
 * publishes the log path and installs a sink that sends the program's log messages to
 * write_debug_log_line. Interface messages come in through append_frontend_log, which lets only
 * listed codes pass, and end in the same writer. The atomic path is the shared state: while it is
 * null, writes are dropped. The marker carries the user's choice from one run to the next.
 */
#include "diagnostics/debug_log.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/log.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "core/app.h"
#include "diagnostics/build_info.h"
#include "diagnostics/private_files.h"
#include "diagnostics/redact.h"
#include "platform/app_data.h"

namespace qc::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFirstLineTarget = "debug_log";
constexpr const char* kFrontendTarget = "webview";

constexpr std::array<std::string_view, 5> kLevelWords = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

// The codes the interface may write, in the order of its own list (ui/src/native/frontendLog.ts);
// a test of the interface reads this table and fails when the two differ.
constexpr std::array<std::string_view, 20> kFrontendLogCodes = {"console.log",
                                                                "console.info",
                                                                "console.warn",
                                                                "console.error",
                                                                "window.error",
                                                                "window.unhandledrejection",
                                                                "debug_log.started",
                                                                "oauth.authorize_opened",
                                                                "oauth.callback_received",
                                                                "oauth.callback_rejected",
                                                                "oauth.token_exchange",
                                                                "oauth.token_refresh",
                                                                "oauth.refresh_rejected",
                                                                "oauth.session_restored",
                                                                "oauth.account_scope_failed",
                                                                "ui.error_boundary",
                                                                "ui.loremark_items_left_out",
                                                                "ui.search_items_left_out",
                                                                "ui.timeline_items_left_out",
                                                                "ui.check_history_items_left_out"};

// Set at most once, on the user-interface thread before the sink exists; read without a lock.
// The path is never freed: the sink may run on any thread until the very end of the process.
std::atomic<const fs::path*> active_path{nullptr};

// Takes at most 64 lower-case letters, digits, underscores and dots, with at least one dot and
// none at either end. So "ui.error_boundary" passes, while "console" (no dot) and "console." (dot
// at the end) do not.
bool frontend_code_form(std::string_view code) {
  if (code.empty() || code.size() > 64 || code.front() == '.' || code.back() == '.') return false;
  bool dot = false;
  for (char c : code) {
    if (c == '.') {
      dot = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return dot;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// A clock before 1970 gives a negative count; it is held at 0, since the cast to unsigned would
// turn it into a huge number.
std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<fs::path> marker_path(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  return *folder / kDebugLogMarkerName;
}

}  // namespace

// Surrounding white space and ASCII case are ignored, so " On " counts as on. An unset variable,
// an empty one and any word other than the four, such as "0" or "off", mean no.
bool debug_log_environment_on(const char* value) {
  if (!value || !utf8_valid(value)) return false;
  std::string word(qc::trim_unicode_white_space(value));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

// The whole argument must match, case included; the program's own name is in the list too but does
// no harm.
bool debug_log_argument_on(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == kDebugLogArgument) return true;
  }
  return false;
}

// Only the presence of the name counts, not its content. The link itself is examined and not its
// target, so a dangling symbolic link is present as well. Without a folder there is no marker.
bool debug_log_marker_present(const std::optional<fs::path>& folder) {
  const auto marker = marker_path(folder);
  if (!marker) return false;
  std::error_code error;
  return fs::exists(fs::symlink_status(*marker, error));
}

bool debug_log_marker_present(App& app) { return debug_log_marker_present(app.platform().app_data_dir()); }

// Reads the arguments from the kernel, so that no caller has to pass argv down. They are separated
// by NUL bytes: "app", NUL, "-x", NUL gives two entries, and two NULs in a row give an empty
// argument. If the file cannot be read, the list is empty.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // The last argument may lack its NUL; it then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

void init_debug_log(App& app) { init_debug_log(app.platform().app_data_dir()); }

// The environment is asked first, and the arguments only if it says no. Nothing is created on disk
// unless one of the three sources switches the log on.
void init_debug_log(const std::optional<fs::path>& app_data_folder) {
  bool on = debug_log_environment_on(std::getenv(kDebugLogEnvironment));
  if (!on) on = debug_log_argument_on(process_arguments());
  // Asked in every case, so that a damaged folder shows up the same way whatever switched the
  // log on.
  const bool marker = debug_log_marker_present(app_data_folder);
  if (!on && !marker) return;

  // Without an app data folder the log goes to the current directory, which can happen only
  // through the environment or an argument, since the marker needs the folder.
  const fs::path folder = app_data_folder.value_or(fs::path("."));
  (void)platform::make_private_dir(folder);
  auto* path = new fs::path(folder / kDebugLogFileName);
  const fs::path* expected = nullptr;
  // The path is published before the sink is set, because the sink finds its file through
  // active_path. Only the first call sees null here.
  if (!active_path.compare_exchange_strong(expected, path)) {
    delete path;  // the sink and the first line belong to the first call
    return;
  }
  // The lambda captures nothing, so it holds no reference to the app or to this call's locals, and
  // may run after both are gone.
  set_log_sink([](LogLevel level, std::string_view target, std::string_view message) {
    write_debug_log_line(target, log_level_name(level), message);
  });
  write_debug_log_line(kFirstLineTarget, "INFO",
                       "debug log started: build=" + std::string(kBuildId) + " os=" + std::string(kOsWord));
}

const fs::path* active_debug_log_path() { return active_path.load(); }

// Builds one record: time, level, target and the redacted message. With time 5, level INFO, target
// "t" and a message of "a", CR, LF, "b" that redaction leaves alone, the result is "5 [INFO] t:
// a", LF, tab, "b", LF.
std::string format_debug_log_line(std::uint64_t unix_ms, std::string_view level, std::string_view target,
                                  std::string_view message) {
  std::string line = std::to_string(unix_ms);
  line += " [";
  line += level;
  line += "] ";
  line += target;
  line += ": ";
  // A continuation line starts with a tab: every record starts with a digit, so no text inside a
  // message can forge a line that reads as a record of its own. "\r\n" and a lone "\r" break
  // the line as "\n" does.
  const std::string redacted = redact_text(message, kBuildId);
  for (std::size_t i = 0; i < redacted.size(); ++i) {
    const char c = redacted[i];
    if (c != '\n' && c != '\r') {
      line += c;
      continue;
    }
    // Skips the LF of a CR LF pair, so that the pair gives one break and not two.
    if (c == '\r' && i + 1 < redacted.size() && redacted[i + 1] == '\n') ++i;
    line += "\n\t";
  }
  line += '\n';
  return line;
}

// Does nothing before init_debug_log has switched the log on. A failed write is ignored, as
// logging must not disturb the caller. The record goes out in a single append with its line feed
// included.
void write_debug_log_line(std::string_view target, std::string_view level, std::string_view message) {
  const fs::path* path = active_path.load();
  if (!path) return;
  (void)write_private_file(*path, format_debug_log_line(unix_millis_now(), level, target, message), WriteMode::Append);
}

// The level must match in upper case, and the code must pass both the form check and the list. The
// number is the only free value the interface can add: code oauth.token_refresh with 401 gives
// "event=oauth.token_refresh num=401".
std::optional<std::string> frontend_log_message(std::string_view level, std::string_view code,
                                                std::optional<std::int64_t> num) {
  if (!one_of(kLevelWords, level) || !frontend_code_form(code) || !one_of(kFrontendLogCodes, code)) {
    return std::nullopt;
  }
  std::string message = "event=" + std::string(code);
  if (num) message += " num=" + std::to_string(*num);
  return message;
}

void append_frontend_log(std::string_view level, std::string_view code, std::optional<std::int64_t> num) {
  if (auto message = frontend_log_message(level, code, num)) write_debug_log_line(kFrontendTarget, level, *message);
}

// Changes only the marker, which init_debug_log reads at the next start. A log that is already
// running goes on after a switch to off, and one that is not running does not start after a switch
// to on.
Status set_debug_log_enabled(const std::optional<fs::path>& app_data_folder, bool enabled) {
  if (!app_data_folder) return fail(kNoAppDataDirectory);
  const fs::path marker = *app_data_folder / kDebugLogMarkerName;
  std::error_code error;
  if (enabled) {
    // The folder has to exist before the marker can be written, so its error ends the attempt. An
    // empty file is enough, since only its presence is checked.
    error = platform::make_private_dir(*app_data_folder);
    if (!error) error = write_private_file(marker, {}, WriteMode::Replace);
  } else {
    error = remove_file_if_present(marker);
  }
  if (error) return fail(error.message());
  return {};
}

}  // namespace qc::diagnostics
