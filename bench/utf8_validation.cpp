// The UTF-8 check every file read and every converted text goes through, against the portable
// byte-at-a-time walk in the same run: 64 MB of ASCII (as most of an RTF file is) and 64 MB of
// prose with an accented letter or a typographic apostrophe every 10-20 bytes (as a converted
// manuscript is), where the walk leaves its ASCII skip at every such letter.
//
// Runs on the shared machine (AVX-512), Release, in GiB/s, widest build / AVX2 build / walk:
// 64 MB of ASCII 24-25 / 18-25 / 7; 64 MB of prose 15 / 8-10 / 1.1; the same in the cache 57 /
// 52 / 25 and 16 / 11 / 1.4. At 200 bytes the prose takes 20 ns against the walk's 46, but ASCII
// 13 ns against 10: the padded copy of the last block is most of that.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "common/utf8.h"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

const std::string& ascii_text() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kSize);
    const std::string_view line = "{\\pard\\plain\\f1\\fs24 The rain had not stopped since morning.\\par}\r\n";
    while (t.size() + line.size() <= kSize) t += line;
    t.resize(kSize, ' ');
    return t;
  }();
  return text;
}

const std::string& manuscript_text() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string t;
    t.reserve(kSize + 32);
    while (t.size() < kSize) {
      for (int gap = pick(10, 20); gap > 0; --gap) {
        t += pick(0, 5) == 0 ? ' ' : static_cast<char>('a' + pick(0, 25));
      }
      t += pick(0, 1) == 0 ? "\xC3\xA9" : "\xE2\x80\x99";
    }
    return t;
  }();
  return text;
}

// The AVX2 build alone, where the widest is AVX-512 (0 where it cannot run, which ends the run).
std::size_t avx2(std::string_view text) { return qc::first_invalid_utf8_built(text, qc::Utf8Build::kAvx2).value_or(0); }

// Over the first `state.range(0)` bytes, less the end of a character they would cut.
void validate(benchmark::State& state, std::size_t (*check)(std::string_view), const std::string& (*input)()) {
  std::string_view text = std::string_view(input()).substr(0, static_cast<std::size_t>(state.range(0)));
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.remove_suffix(1);
  if (check(text) != std::string_view::npos) {
    state.SkipWithError("the input is not valid UTF-8, or the build does not run here");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(check(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// 64 MB as the files read are; 256 KB, which stays in the core's own cache, as a converted text
// that is checked right after it was written does; and 200 bytes, a paragraph, where a check
// that starts up slowly would lose.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(200)->Arg(256 << 10)->Arg(kSize)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(validate, ascii, qc::first_invalid_utf8, ascii_text)->Apply(sizes);
BENCHMARK_CAPTURE(validate, ascii_avx2, avx2, ascii_text)->Apply(sizes);
BENCHMARK_CAPTURE(validate, ascii_portable, qc::first_invalid_utf8_portable, ascii_text)->Apply(sizes);
BENCHMARK_CAPTURE(validate, manuscript, qc::first_invalid_utf8, manuscript_text)->Apply(sizes);
BENCHMARK_CAPTURE(validate, manuscript_avx2, avx2, manuscript_text)->Apply(sizes);
BENCHMARK_CAPTURE(validate, manuscript_portable, qc::first_invalid_utf8_portable, manuscript_text)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
