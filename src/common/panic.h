#pragma once
// Panics: broken invariants that end the thread or task they happen on, never the process (a
// fatal signal aside). A panic is an exception; whatever boundary stops it (a thread or task
// entry, the command boundary, the terminate handler) hands it to the one process-wide panic
// hook, which the diagnostics install first thing in main. Code that catches a failure itself
// (the RTF conversion does) has simply not panicked, on that thread alone.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qc {

struct PanicInfo {
  std::string_view message;  // "Unknown panic" when what escaped carried no text
  std::string_view file;     // source file path; empty when unknown
  std::uint32_t line = 0;
};

using PanicHook = void (*)(const PanicInfo&);

// Where a call was written, filled in by the compiler at the call. Our own rather than
// SourceLocation, which the clang of the fuzz build cannot provide with this standard
// library; both compilers have the builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr std::uint32_t line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, std::uint32_t line) : file_(file), line_(line) {}
  const char* file_;
  std::uint32_t line_;
};

// Replaces the hook; null removes it. Set once at start, before other threads exist.
void set_panic_hook(PanicHook hook);

// What panic() throws: the message and where the invariant broke.
class PanicError : public std::runtime_error {
 public:
  PanicError(const std::string& message, SourceLocation where)
      : std::runtime_error(message), file_(where.file_name()), line_(where.line()) {}
  const char* file() const { return file_; }
  std::uint32_t line() const { return line_; }

 private:
  const char* file_;
  std::uint32_t line_;
};

[[noreturn]] void panic(const std::string& message, SourceLocation where = SourceLocation::current());

// Hands an escaped exception to the hook: a PanicError with its own location, anything else with
// `where` (the boundary that stopped it). Call it only inside a catch block, or with `error`.
void report_panic(std::exception_ptr error, SourceLocation where = SourceLocation::current());
inline void report_current_panic(SourceLocation where = SourceLocation::current()) {
  report_panic(std::current_exception(), where);
}

// Gives the calling thread its own alternate signal stack, once: without one, a stack overflow on
// that thread kills the process before the crash hook's signal handler can leave its marker. The
// main thread's comes with the crash hook; a thread that has one keeps it.
void use_thread_signal_stack() noexcept;

// The entry wrapper of every thread and task: runs `body`; whatever escapes it is reported and
// ends only this thread or task.
template <class Body>
void run_guarded(Body&& body, SourceLocation where = SourceLocation::current()) noexcept {
  use_thread_signal_stack();
  try {
    body();
  } catch (...) {
    report_current_panic(where);
  }
}

}  // namespace qc
