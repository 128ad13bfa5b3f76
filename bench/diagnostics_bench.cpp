// Diagnostics on the hot paths of logging:
// - redact_text over 1 MiB of mixed log text against a loop that only cuts the same bytes into
//   the same tokens and copies them (the goal: at most twice that loop's time);
// - 8 threads appending 10,000 lines each to one debug log, one write per line; the run checks
//   that every line came out whole;
// - a DEBUG record while the log is off against an empty loop (the goal: one comparison).
// Compare the pairs' times within one run:
//   build/bench_diagnostics_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/private_files.h"
#include "diagnostics/redact.h"

namespace {

namespace fs = std::filesystem;
using namespace qc::diagnostics;

const std::string& mixed_log_text() {
  static const std::string text = [] {
    const char* pieces[] = {
        "1700000000123 [INFO] quenbrix_companion::watcher: event=scrivener.changes_detected bundle=path#e71fa2190541 ",
        "file=/home/jane/Books/Novel.scriv/Files/Data/3F2504E0-4F89-11D3-9A0C-0305E82C3301/content.rtf ",
        "user=jane.doe@example.com token=sk_live_abcdefghijklmnop ",
        "id=123e4567-e89b-12d3-a456-426614174000 build=3841f11a0b9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e ",
        "Überprüfung läuft – 完了 «Kapitel 3» ",
        "C:\\Books\\Chapter\\Novel.scrivx, count=42 kind=NotFound\n",
    };
    std::mt19937 rng(7);
    std::string out;
    while (out.size() < (1u << 20)) out += pieces[rng() % std::size(pieces)];
    out.resize(1u << 20);
    return out;
  }();
  return text;
}

// The same walk without any judgement: tokens are cut and copied as they are.
std::string split_and_copy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_token_char(text[i])) continue;
    if (run < i) out.append(text.substr(run, i - run));
    out += text[i];
    run = i + 1;
  }
  if (run < text.size()) out.append(text.substr(run));
  return out;
}

void BM_RedactText(benchmark::State& state) {
  const std::string& text = mixed_log_text();
  for (auto _ : state) benchmark::DoNotOptimize(redact_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Unit(benchmark::kMillisecond);

void BM_SplitAndCopyOnly(benchmark::State& state) {
  const std::string& text = mixed_log_text();
  for (auto _ : state) benchmark::DoNotOptimize(split_and_copy(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitAndCopyOnly)->Unit(benchmark::kMillisecond);

void BM_EightThreadsAppendWholeLines(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kLines = 10'000;
  const fs::path file =
      fs::temp_directory_path() / ("qc-bench-debug-" + std::to_string(std::random_device{}()) + ".log");
  for (auto _ : state) {
    fs::remove(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&file, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string line =
              format_debug_log_line(1700000000000, "DEBUG", "quenbrix_companion::watcher",
                                    "event=bench.line thread=" + std::to_string(t) + " n=" + std::to_string(i));
          (void)write_private_file(file, line, WriteMode::Append);
        }
      });
    }
    for (auto& th : threads) th.join();
    state.PauseTiming();
    std::ifstream in(file);
    std::string line;
    int whole = 0;
    const std::string head = "1700000000000 [DEBUG] quenbrix_companion::watcher: event=bench.line thread=";
    while (std::getline(in, line)) whole += line.rfind(head, 0) == 0 && line.find(" n=") != std::string::npos;
    if (whole != kThreads * kLines) state.SkipWithError("a line was torn or lost");
    state.ResumeTiming();
  }
  fs::remove(file);
  state.SetItemsProcessed(state.iterations() * kThreads * kLines);
}
BENCHMARK(BM_EightThreadsAppendWholeLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DisabledDebugRecord(benchmark::State& state) {
  qc::set_log_sink(nullptr);
  int n = 0;
  for (auto _ : state) {
    QC_LOG(qc::LogLevel::Debug, "quenbrix_companion::watcher", "event=bench n=" + std::to_string(n));
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_DisabledDebugRecord);

void BM_EmptyLoop(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++n);
}
BENCHMARK(BM_EmptyLoop);

}  // namespace

BENCHMARK_MAIN();
