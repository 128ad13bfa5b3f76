#pragma once
// The main of the store benchmarks: random interleaving with three repetitions unless the command
// line says otherwise, so that a figure taken on the shared machine compares sizes run side by side.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

inline int run_interleaved_benchmarks(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=3";
  bool given_interleave = false, given_repetitions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    given_interleave |= arg.rfind("--benchmark_enable_random_interleaving", 0) == 0;
    given_repetitions |= arg.rfind("--benchmark_repetitions", 0) == 0;
  }
  if (!given_interleave) args.push_back(interleave.data());
  if (!given_repetitions) args.push_back(repetitions.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
