#include "common/panic.h"

#include <atomic>

namespace qc {

namespace {
std::atomic<PanicHook> installed_hook{nullptr};
constexpr std::string_view kUnknownPanic = "Unknown panic";
}  // namespace

void set_panic_hook(PanicHook hook) { installed_hook.store(hook); }

[[noreturn]] void panic(const std::string& message, SourceLocation where) {
  throw PanicError(message, where);
}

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
