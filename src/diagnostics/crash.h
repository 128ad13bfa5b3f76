#pragma once
// The crash hook: whatever ends a thread, a task or the process by a fault leaves a one-line crash
// marker in the app data folder (kind, location, version, a digest of the message; never the
// message itself). The next evaluation of the previous run turns it into a crash journal row.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/panic.h"

namespace qc::diagnostics {

inline constexpr const char* kCrashMarkerName = "crash_marker";

// The kind word of a panic message by the first matching needle (ASCII case-insensitive).
std::string_view crash_kind(std::string_view message);
// "<file name>:<line>" from the path's last component, kept to 48 safe characters; "unknown" when
// nothing is left.
std::string crash_location(std::string_view file, std::uint32_t line);
// The marker line: kind, location, version and digest, tab-separated, ended by LF.
std::string classify_panic(std::string_view message, std::string_view file, std::uint32_t line,
                           std::string_view version);

// The panic hook: writes the marker, replacing an earlier one. Every failure is silent.
void write_crash_marker_on_panic(const PanicInfo& info) noexcept;

// Installs the panic hook, the terminate handler and the handlers of SIGSEGV, SIGBUS, SIGFPE and
// SIGABRT, whose markers are prepared here since a signal handler may only open and write. First
// thing in main; stays for the life of the process.
void install_crash_hook();

}  // namespace qc::diagnostics
