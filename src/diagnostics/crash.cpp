/*
 * Records a fatal fault as a one-line marker file, by two routes. Panics and uncaught exceptions
 * reach write_crash_marker_on_panic, which builds the line at the time of the fault. Signals
 * cannot do that work, so install_crash_hook has the path and one finished line per signal
 * prepared in static buffers, and the handler only copies a buffer to the file. Both routes use
 * classify_panic and the same file name, so a reader of the marker sees one format.
 */
#include "diagnostics/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "common/digest.h"
#include "diagnostics/build_info.h"
#include "diagnostics/fields.h"
#include "diagnostics/private_files.h"
#include "platform/app_data.h"

namespace qc::diagnostics {

namespace {

// text must be written in lower case, since crash_kind lowers the message before it compares. With
// prefix_only the text has to open the message; elsewhere in it, it does not count.
struct Needle {
  std::string_view text;
  std::string_view kind;
  bool prefix_only = false;
};

// First match wins; the order is part of the contract.
constexpr std::array<Needle, 13> kNeedles = {{
    {"index out of bounds", "index_out_of_bounds"},
    {"slice index", "index_out_of_bounds"},
    {"byte index", "index_out_of_bounds"},
    {"range end index", "index_out_of_bounds"},
    {"on a `none` value", "unwrap_none"},
    {"on an `err` value", "unwrap_err"},
    {"overflow", "arithmetic_overflow"},
    {"divide by zero", "divide_by_zero"},
    {"remainder by zero", "divide_by_zero"},
    {"assertion", "assertion_failed", true},
    {"cannot move state from destroyed", "windowing_destroyed_state"},
    {"already borrowed", "borrow_error"},
    {"already mutably borrowed", "borrow_error"},
}};

constexpr std::size_t kLocationNameLimit = 48;

// Prepared at install time: a signal handler may not allocate, format or resolve folders.
struct SignalMarker {
  int signo = 0;
  const char* message = "";
  std::array<char, 160> line{};
  std::size_t size = 0;
};
// These messages go through classify_panic like any other, so their wording picks the kind: the
// SIGFPE text contains "divide by zero" and becomes divide_by_zero, while the other three match no
// needle and become "other".
std::array<SignalMarker, 4> signal_markers = {{
    {SIGSEGV, "segmentation fault (SIGSEGV)"},
    {SIGBUS, "bus error (SIGBUS)"},
    {SIGFPE, "attempt to divide by zero (SIGFPE)"},
    {SIGABRT, "process aborted (SIGABRT)"},
}};
std::array<char, 4096> signal_marker_path{};
// Set last, once the path and all four lines are complete. While it is false the handler writes
// nothing and only raises the signal again.
bool signal_marker_ready = false;
// Room for the handlers to run on when the fault is a stack overflow of the main thread.
std::array<char, 64 * 1024> alternate_stack{};

extern "C" void on_fatal_signal(int signo) {
  if (signal_marker_ready) {
    for (const auto& m : signal_markers) {
      if (m.signo != signo) continue;
      // O_TRUNC replaces an earlier marker, and O_NOFOLLOW makes the open fail if the marker's
      // name is a symbolic link.
      const int fd = ::open(signal_marker_path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, m.line.data(), m.size);
        ::close(fd);
      }
    }
  }
  // The handler was reset on entry: the signal now ends the process the default way.
  ::raise(signo);
}

[[noreturn]] void on_terminate() {
  if (auto error = std::current_exception()) {
    report_panic(error);
  } else {
    // With an empty file name the location becomes "unknown".
    write_crash_marker_on_panic(PanicInfo{"terminate called without an active exception", "", 0});
  }
  // The marker written here must not be replaced by the one of the abort that follows.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void prepare_signal_markers() {
  const auto folder = platform::resolve_app_data_dir();
  if (!folder) return;
  const std::string path = (*folder / kCrashMarkerName).string();
  // The comparison keeps a byte for the terminating NUL that is copied below: a path of 4095 bytes
  // fits, one of 4096 does not.
  if (path.size() >= signal_marker_path.size()) return;
  // The handler only opens a file, so the folder has to exist beforehand.
  if (platform::make_private_dir(*folder)) return;
  std::memcpy(signal_marker_path.data(), path.c_str(), path.size() + 1);
  for (auto& m : signal_markers) {
    const std::string line = classify_panic(m.message, "", 0, kAppVersion);
    // A line that does not fit whole is not cut; it turns off the markers of all signals, since
    // the ready flag is then never set.
    if (line.size() > m.line.size()) return;
    std::memcpy(m.line.data(), line.data(), line.size());
    m.size = line.size();
  }
  signal_marker_ready = true;
}

}  // namespace

// An earlier needle beats a later one wherever it stands: "assertion failed: index out of bounds"
// gives index_out_of_bounds, not assertion_failed.
std::string_view crash_kind(std::string_view message) {
  std::string lower(message);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& n : kNeedles) {
    const bool hit = n.prefix_only ? lower.starts_with(n.text) : lower.find(n.text) != std::string::npos;
    if (hit) return n.kind;
  }
  return "other";
}

// Both kinds of slash end a folder name, so paths from either platform style work. Dropped
// characters do not count towards the limit, nor does the line number. A path that ends in a slash
// leaves no name and gives "unknown" without a line number.
std::string crash_location(std::string_view file, std::uint32_t line) {
  const std::size_t cut = file.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? file : file.substr(cut + 1);
  std::string kept;
  for (char c : name) {
    if (kept.size() == kLocationNameLimit) break;
    if (location_name_char(c)) kept += c;
  }
  if (kept.empty()) return "unknown";
  return kept + ":" + std::to_string(line);
}

std::string classify_panic(std::string_view message, std::string_view file, std::uint32_t line,
                           std::string_view version) {
  std::string out(crash_kind(message));
  out += '\t';
  out += crash_location(file, line);
  out += '\t';
  out += version;
  out += '\t';
  // The first 16 hex digits, 64 bits of the digest, let equal messages be recognised without
  // storing their text.
  out += sha256_hex(message).substr(0, 16);
  out += '\n';
  return out;
}

void write_crash_marker_on_panic(const PanicInfo& info) noexcept {
  try {
    const std::string line = classify_panic(info.message, info.file, info.line, kAppVersion);
    const auto folder = platform::resolve_app_data_dir();
    if (!folder) return;
    (void)platform::make_private_dir(*folder);
    (void)write_private_file(*folder / kCrashMarkerName, line, WriteMode::Replace);
  } catch (...) {
    // Out of memory while recording a fault: nothing more can be done.
  }
}

// The markers are prepared before the signal handlers are installed, so a handler never meets
// half-filled buffers.
void install_crash_hook() {
  set_panic_hook(&write_crash_marker_on_panic);
  std::set_terminate(&on_terminate);
  prepare_signal_markers();

  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal unblocked,
  // so the raise at the end of the handler ends the process at once. SA_ONSTACK moves the handler
  // to the alternate stack.
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const auto& m : signal_markers) ::sigaction(m.signo, &action, nullptr);
}

}  // namespace qc::diagnostics
