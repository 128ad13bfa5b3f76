#include "common/panic.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace qc {

namespace {
std::atomic<PanicHook> installed_hook{nullptr};
constexpr std::string_view kUnknownPanic = "Unknown panic";

// Room for the fatal-signal handler, which only opens and writes a file.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (!memory) return;
    // Off before the memory goes: a signal in the thread's last moments must not land in it.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local bool signal_stack_checked = false;
thread_local ThreadSignalStack signal_stack;
}  // namespace

void use_thread_signal_stack() noexcept {
  if (signal_stack_checked) return;
  signal_stack_checked = true;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory = std::malloc(kSignalStackBytes);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  signal_stack.memory = memory;
}

void set_panic_hook(PanicHook hook) { installed_hook.store(hook); }

[[noreturn]] void panic(const std::string& message, SourceLocation where) { throw PanicError(message, where); }

void report_panic(std::exception_ptr error, SourceLocation where) {
  const PanicHook hook = installed_hook.load();
  if (!hook || !error) return;
  // Building the information must not throw out of a boundary that is already handling a fault.
  try {
    std::rethrow_exception(error);
  } catch (const PanicError& e) {
    hook(PanicInfo{e.what(), e.file(), e.line()});
  } catch (const std::exception& e) {
    hook(PanicInfo{e.what(), where.file_name(), where.line()});
  } catch (...) {
    hook(PanicInfo{kUnknownPanic, where.file_name(), where.line()});
  }
}

}  // namespace qc
