// A generated 40 MB screenplay: our pull reader alone, the Final Draft reader into paragraphs and
// scene units, and expat parsing the same bytes with empty handlers, in one run. Compare the
// times as ratios. Each benchmark also reports the peak heap it allocated beyond the input, per
// input byte (every allocation in this program is counted, expat's through its memory suite).
//
// One run on the shared machine, Release: with paragraph records of 232 bytes that the scene
// units copied, paragraphs and scene units peaked at 2.76 heap bytes per input byte and took
// 0.62-0.74 of expat's time; with records of 88 bytes that the units refer to, 1.00 and 0.36-0.39.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "readers/fdx.h"
#include "readers/fdx_units.h"
#include "readers/ids.h"
#include "readers/xml_pull.h"

namespace {

std::atomic<std::size_t> g_live{0}, g_peak{0};

void count_alloc(void* p) {
  if (!p) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void count_free(void* p) {
  if (p) g_live.fetch_sub(malloc_usable_size(p));
}
void* counted_malloc(std::size_t n) {
  void* p = std::malloc(n);
  count_alloc(p);
  return p;
}
void* counted_realloc(void* p, std::size_t n) {
  count_free(p);
  void* q = std::realloc(p, n);
  count_alloc(q ? q : p);
  return q;
}
void counted_free(void* p) {
  count_free(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

constexpr std::size_t kTargetBytes = 40u << 20;

// Paragraphs as Final Draft writes them: attribute-heavy runs, a scene heading every 24
// paragraphs, dialogue blocks, references and some text outside ASCII.
const std::string& screenplay() {
  static const std::string text = [] {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        "<FinalDraft DocumentType=\"Script\" Template=\"No\" Version=\"5\">\n<Content>\n";
    const char* run =
        "<Text AdornmentStyle=\"0\" Background=\"#FFFFFFFFFFFF\" Color=\"#000000000000\" "
        "Font=\"Courier Final Draft\" RevisionID=\"0\" Size=\"12\" Style=\"\">";
    for (std::size_t i = 0; s.size() < kTargetBytes; ++i) {
      const std::size_t k = i % 24;
      if (k == 0) {
        s += "<Paragraph Number=\"" + std::to_string(i / 24 + 1) + "\" Type=\"Scene Heading\">";
        s += run;
        s += "INT. CAF\xC3\x89 NUMBER " + std::to_string(i / 24 + 1) + " - NIGHT</Text></Paragraph>\n";
      } else if (k % 3 == 1) {
        s += "<Paragraph Type=\"Character\">";
        s += run;
        s += "MARGUERITE</Text></Paragraph>\n";
      } else if (k % 3 == 2) {
        s += "<Paragraph Type=\"Dialogue\">";
        s += run;
        s += "I told you the rain would come &amp; it did. We waited by the window, and nobody spoke.</Text>";
        s += run;
        s += " Not once.</Text></Paragraph>\n";
      } else {
        s += "<Paragraph Type=\"Action\" StartsNewPage=\"No\">";
        s += run;
        s += "The door swings open. Wind scatters the papers across the floor; a lamp flickers, "
             "then steadies. \xE2\x80\x9CHello?\xE2\x80\x9D she calls into the dark.</Text></Paragraph>\n";
      }
    }
    s += "</Content>\n</FinalDraft>\n";
    return s;
  }();
  return text;
}

struct PeakScope {
  std::size_t base;
  PeakScope() : base(g_live.load()) { g_peak.store(base); }
  double per_byte(std::size_t input) const {
    return static_cast<double>(g_peak.load() - base) / static_cast<double>(input);
  }
};

void report(benchmark::State& state, const std::string& input, double peak_per_byte) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["input_MB"] = static_cast<double>(input.size()) / (1 << 20);
  state.counters["peak_heap_per_input_byte"] = peak_per_byte;
}

void BM_PullReaderEvents(benchmark::State& state) {
  const std::string& input = screenplay();
  double peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    qc::readers::XmlPullReader reader(input);
    std::size_t events = 0;
    for (auto ev = reader.next(); ev.kind != qc::readers::XmlEventKind::Eof; ev = reader.next()) {
      if (ev.kind == qc::readers::XmlEventKind::Error) state.SkipWithError(reader.error().c_str());
      ++events;
    }
    benchmark::DoNotOptimize(events);
    peak = scope.per_byte(input.size());
  }
  report(state, input, peak);
}

void BM_FdxParagraphsAndSceneUnits(benchmark::State& state) {
  const std::string& input = screenplay();
  double peak = 0;
  std::size_t scenes = 0, paragraphs = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto result = qc::readers::read_fdx_document(input);
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    const auto units = qc::readers::build_fdx_scene_units(std::move(result).value());
    const auto ids = qc::readers::fdx_scene_unit_ids(qc::readers::fdx_scene_id_inputs(units));
    paragraphs = units.document->paragraphs.size();
    scenes = ids.size();
    benchmark::DoNotOptimize(ids.data());
    peak = scope.per_byte(input.size());
  }
  report(state, input, peak);
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
  state.counters["scenes"] = static_cast<double>(scenes);
  state.counters["paragraph_record_bytes"] = sizeof(qc::readers::FdxParagraph);
}

// The parse_fdx_file answer two ways: paragraph records first and the answer written from them,
// and the answer written as each paragraph is read. Peak heap beyond the input per input byte.
template <class Answer>
void answer_bench(benchmark::State& state, Answer&& answer) {
  const std::string& input = screenplay();
  double peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    std::string error;
    const std::string written = answer(input, error);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(written.data());
    peak = scope.per_byte(input.size());
  }
  report(state, input, peak);
}

void BM_FdxAnswerFromRecords(benchmark::State& state) {
  answer_bench(state, [](const std::string& input, std::string& error) {
    auto result = qc::readers::read_fdx_document(input);
    if (!result.ok()) return error = result.error(), std::string();
    return qc::readers::write_fdx_parse_result_json(result.value()).value();
  });
}

void BM_FdxAnswerWrittenWhileParsing(benchmark::State& state) {
  answer_bench(state, [](const std::string& input, std::string& error) {
    auto written = qc::readers::write_fdx_document_json(input);
    if (!written.ok()) return error = written.error(), std::string();
    return std::move(written).value();
  });
}

void BM_ExpatSameBytes(benchmark::State& state) {
  const std::string& input = screenplay();
  const XML_Memory_Handling_Suite memory{counted_malloc, counted_realloc, counted_free};
  double peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &memory, nullptr);
    std::size_t elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { ++*static_cast<std::size_t*>(data); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    if (XML_Parse(parser, input.data(), static_cast<int>(input.size()), 1) != XML_STATUS_OK)
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(elements);
    peak = scope.per_byte(input.size());
  }
  report(state, input, peak);
}

// One tag with N distinct attributes, and a binder with N distinct UUID elements: the time per
// attribute at 20,000 and at 200,000 should match (a quadratic read is ten times slower per item).
void BM_FdxOneTagManyAttributes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string input = "<FinalDraft DocumentType=\"Script\"><Content><Paragraph Type=\"Action\"";
  for (std::size_t i = 0; i < n; ++i) input += " a" + std::to_string(i) + "=\"v\"";
  input += "><Text>The door opens.</Text></Paragraph></Content></FinalDraft>";
  for (auto _ : state) {
    auto result = qc::readers::read_fdx_document(input);
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->paragraphs.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_ProjectIdentityManyUuids(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string input = "<ScrivenerProject><Binder>";
  for (std::size_t i = 0; i < n; ++i) input += "<BinderItem><UUID>U-" + std::to_string(i) + "</UUID></BinderItem>";
  input += "</Binder></ScrivenerProject>";
  for (auto _ : state) benchmark::DoNotOptimize(qc::readers::read_scrivener_project_identity(input));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(BM_FdxOneTagManyAttributes)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectIdentityManyUuids)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PullReaderEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdxParagraphsAndSceneUnits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdxAnswerFromRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdxAnswerWrittenWhileParsing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
