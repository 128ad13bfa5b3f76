// A program that faults on purpose, for the crash-hook tests:
//   qc_crash_probe panic MESSAGE     panics on the main thread (nothing stops it: terminate)
//   qc_crash_probe signal ADDRESS    writes through ADDRESS (0: a segmentation fault)
//   qc_crash_probe worker MESSAGE    panics in a worker task, then answers a command
//   qc_crash_probe overflow WHERE    overflows the stack on the main thread, a started thread or a
//                                    task-pool thread (main, thread, task)
// It prints the source line of the panic first, so the test knows the marker's location.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "common/panic.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/json_write.h"
#include "core/state.h"
#include "core/task_pool.h"
#include "diagnostics/commands/diagnostics_commands.h"
#include "diagnostics/crash.h"
#include "platform/headless/headless_platform.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Never reached: the depth only keeps the compiler from seeing that the recursion has no end.
volatile long stop_depth = -1;

long deeper(long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == stop_depth) return frame[0];
  return deeper(depth + 1) + frame[0];
}

int overflow(const std::string& where) {
  if (where == "main") return static_cast<int>(deeper(0));
  if (where == "thread") {
    std::thread t([] { qc::run_guarded([] { deeper(0); }); });
    t.join();
  } else if (where == "task") {
    qc::TaskPool pool(1);
    std::promise<void> never;
    pool.spawn([] { deeper(0); });
    never.get_future().wait();
  }
  return 3;
}

int worker(const std::string& message) {
  qc::platform::HeadlessPlatform desktop;
  qc::AppState state;
  qc::App app(desktop, state);
  qc::Dispatcher dispatcher(app);
  qc::diagnostics::register_diagnostics_commands(dispatcher);
  desktop.set_command_handler(dispatcher.handler());

  // One thread: the second task runs once the first has ended and been reported.
  qc::TaskPool pool(1);
  std::promise<void> after;
  constexpr auto where = qc::SourceLocation::current();
  say("line " + std::to_string(where.line()));
  pool.spawn([&] { qc::panic(message, where); });
  pool.spawn([&] { after.set_value(); });
  after.get_future().wait();
  const auto answer = desktop.invoke_and_wait("take_previous_run_outcome", qc::Json::object(), "main");
  say(std::string(answer.ok ? "ok " : "err ") + qc::write_json_lossy(answer.value));
  app.stop_tasks();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qc::diagnostics::install_crash_hook();
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "panic") {
    constexpr auto where = qc::SourceLocation::current();
    say("line " + std::to_string(where.line()));
    qc::panic(argv[2], where);
  }
  if (mode == "signal") {
    auto* target = reinterpret_cast<volatile int*>(std::strtoull(argv[2], nullptr, 10));
    *target = 1;
    return 0;
  }
  if (mode == "worker") return worker(argv[2]);
  if (mode == "overflow") return overflow(argv[2]);
  return 2;
}
