// Saving the offline queue: the redaction of a 10,000-entry queue with paragraph maps and unit
// text, set against parsing the same text with nlohmann/json (what the web interface's own
// JSON.parse of the queue costs) in the same run. Read the ratio, not the absolute times.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sync/offline_queue_redaction.h"

namespace {

std::string make_queue(int entries, int paragraphs) {
  std::string q = "[";
  const std::string text(1200, 'w');
  for (int i = 0; i < entries; ++i) {
    if (i) q += ',';
    q += R"({"id":"op-)" + std::to_string(i) + R"(","type":"validate","timestamp":)" +
         std::to_string(1700000000000LL + i) + R"(,"retries":)" + std::to_string(i % 4) +
         R"(,"params":{"requestId":"req-)" + std::to_string(i) +
         R"(","incremental":true,"povCharacterId":"char-7","content":")" + text + R"(","paragraphMap":{"paragraphs":[)";
    for (int p = 0; p < paragraphs; ++p) {
      if (p) q += ',';
      q += R"({"id":"p)" + std::to_string(p) + R"(","start_offset":)" + std::to_string(p * 121) + R"(,"end_offset":)" +
           std::to_string(p * 121 + 120) + R"(,"text":"a paragraph"})";
    }
    q += "]}}}";
  }
  return q + "]";
}

const std::string& queue() {
  static const std::string q = make_queue(10000, 10);
  return q;
}

void BM_SaveOfflineQueueRedaction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qc::sync::redact_offline_queue_json(queue()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * queue().size()));
}

void BM_NlohmannParseSameText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(queue()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * queue().size()));
}

BENCHMARK(BM_NlohmannParseSameText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOfflineQueueRedaction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
