// Watching on the machine: the save-to-event latency of both watch loops against the quiet plus
// settle time they must wait (5 s + 1.5 s for a bundle, 2 s + 1.5 s for a Final Draft file), and
// the CPU time the process spends while it watches 20 idle sources for 60 s.
//
// Real time throughout (about 4.5 minutes), so it is no part of the test command:
//   build/bench_watch_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "watch/inotify_notifier.h"
#include "watch/watch_start.h"

namespace {

namespace fs = std::filesystem;
using namespace qc::watch;
using qc::WatchHandle;
using Steady = std::chrono::steady_clock;

// Tells the bench when a named event has arrived.
class WaitingSink final : public EventSink {
 public:
  // Events of other names are dropped. If the wanted one comes again before the waiter has read
  // it, the later time replaces the earlier.
  void emit(std::string_view event, const qc::Json&) override {
    std::lock_guard lock(mu_);
    if (event == wanted_) {
      at_ = Steady::now();
      cv_.notify_all();
    }
  }
  // Must run before the save it is meant for: it clears the last arrival, which would otherwise
  // end the next wait at once with an old time.
  void expect(std::string_view event) {
    std::lock_guard lock(mu_);
    wanted_ = event;
    at_.reset();
  }
  // The predicate is tested before sleeping, so an event that came between the save and this call
  // still counts. Returns nullopt when the limit passes without one.
  std::optional<Steady::time_point> wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return at_.has_value(); });
    return at_;
  }

 private:
  // Guards wanted_ and at_, which the emitting side and the bench both touch.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wanted_;
  std::optional<Steady::time_point> at_;
};

struct Machine {
  fs::path root;
  std::shared_ptr<WaitingSink> sink = std::make_shared<WaitingSink>();
  std::shared_ptr<WatchEnv> env = std::make_shared<WatchEnv>();
  Machine() {
    // mkdtemp writes the final name over the X's in place, so it needs a mutable string of its
    // own.
    std::string tmpl = (fs::temp_directory_path() / "qc-watch-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    env->clock = std::make_shared<qc::SystemClock>();
    env->fs = std::make_shared<qc::PosixFileSystem>();
    env->notifiers = std::make_shared<SharedInotify>();
    env->sink = sink;
    env->prober = std::make_shared<qc::ThreadProber>();
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path bundle(int i) {
    fs::path b = root / ("Novel" + std::to_string(i) + ".scriv");
    fs::create_directories(b / "Files" / "Data" / "DOC");
    std::ofstream(b / "Files" / "Data" / "DOC" / "content.rtf") << "{\\rtf1 start}";
    std::ofstream(b / "Novel.scrivx") << "<ScrivenerProject/>";
    return b;
  }
};

// The temporary stream closes at the end of the statement, so the bytes have left its buffer
// before the caller goes on.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::trunc) << bytes; }

void latency(benchmark::State& state, bool bundle) {
  Machine m;
  fs::path target;
  WatchHandle handle;
  if (bundle) {
    fs::path b = m.bundle(0);
    target = b / "Files" / "Data" / "DOC" / "content.rtf";
    handle = start_scrivener_watch(b.string(), m.env, 0).value();
  } else {
    target = m.root / "Pilot.fdx";
    write(target, "<FinalDraft/>");
    handle = start_fdx_watch(target.string(), m.env, 0).value();
  }
  const double mandated = bundle ? 6.5 : 3.5;
  const char* event = bundle ? "scrivener:changes-detected" : "fdx:changes-detected";
  double total = 0, worst = 0;
  int n = 0, missed = 0;
  for (auto _ : state) {
    m.sink->expect(event);
    write(target, "save " + std::to_string(n));
    // Taken once the file is closed, so the time spent writing is not part of the latency.
    auto saved = Steady::now();
    auto at = m.sink->wait(std::chrono::seconds(20));
    // A miss enters the benchmark's own time as 20 s but stays out of total, worst and n. With 19
    // bundle events at 6.6 s and one miss, mean_s is 6.6 while the reported time is about 7.27 s.
    if (!at) {
      ++missed;
      state.SetIterationTime(20);
      continue;
    }
    double s = std::chrono::duration<double>(*at - saved).count();
    state.SetIterationTime(s);
    total += s;
    worst = std::max(worst, s);
    ++n;
  }
  handle.stop_sender->send();
  state.counters["mandated_s"] = mandated;
  state.counters["mean_s"] = n ? total / n : 0;
  state.counters["worst_s"] = worst;
  // A bundle mean of 6.63 s gives (6.63 / 6.5 - 1) * 100, about 2 percent. With no event seen it
  // is 0, which avoids dividing by zero.
  state.counters["mean_over_mandated_pct"] = n ? (total / n / mandated - 1) * 100 : 0;
  state.counters["missed"] = missed;
}

void BM_FdxSaveToEvent(benchmark::State& state) { latency(state, false); }
void BM_BundleSaveToEvent(benchmark::State& state) { latency(state, true); }

// User plus system time of the whole process, so work on every thread counts, not just the
// caller's.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

// Ten bundles and ten Final Draft files, nothing saved: what the passes cost when nothing happens.
void BM_TwentyIdleSources(benchmark::State& state) {
  Machine m;
  std::vector<WatchHandle> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(start_scrivener_watch(m.bundle(i).string(), m.env, 0).value());
  for (int i = 0; i < 10; ++i) {
    fs::path f = m.root / ("Script" + std::to_string(i) + ".fdx");
    write(f, "<FinalDraft/>");
    handles.push_back(start_fdx_watch(f.string(), m.env, 0).value());
  }
  const auto seconds = static_cast<double>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    // Files are written and watches started before this reading, so those calls are not charged to
    // the idle period.
    double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu = process_cpu_seconds() - before;
    state.SetIterationTime(seconds);
  }
  for (auto& h : handles) h.stop_sender->send();
  state.counters["wall_s"] = seconds;
  state.counters["cpu_s"] = cpu;
  state.counters["cpu_pct_of_one_core"] = cpu / seconds * 100;
}

// The counts are fixed so that the library does not choose its own: 20 saves take at least 70 s
// here and 130 s for bundles. Manual time makes SetIterationTime the reported figure.
BENCHMARK(BM_FdxSaveToEvent)->Iterations(20)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BundleSaveToEvent)->Iterations(20)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TwentyIdleSources)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
