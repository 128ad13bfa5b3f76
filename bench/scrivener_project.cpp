// Reading a whole Scrivener project of 3,000 documents of about 20 KB of Cocoa-style RTF each,
// and RTF-to-text throughput over the same bytes compared, in the same run, with `unrtf --text`
// (Debian's unrtf), with a minimal loop that only touches every byte and with one that copies
// each document into a fresh text. Timings are compared as
// ratios; peak memory is measured in a fresh process per task, and first touches of memory as
// minor page faults per iteration.
//
// The conversion in one pass (the rewrite streams into the reader), its buffers kept in one
// RtfConverter. Measured once with the two-pass conversion it replaced linked beside it, best of
// five, on the shared 8-core build machine, against the copy loop: 3,000 documents 0.017x before,
// 0.028x after (the same with or without a reused converter: 20 KB buffers come from the heap
// either way); the 20 MB document 0.038x before, 0.056x after alone and 0.070x through a reused
// converter, with minor page faults per conversion 7,286 before, 8,190 alone and 0 reused. What
// is left is the work per token: Cocoa documents hold a control word, escape or brace every 14
// bytes, and the rewrite spends about 160 instructions on each (callgrind), spread thinly over
// its rules (code pages, \ucN fallbacks, the control-word note for raw line ends).
//
// Then, alternated in one run each, 3,000 documents through one converter: 208 MB/s before, 276
// after the note for raw line ends was taken from a run's first byte that ends no word (by
// table) rather than from a walk back over its last word, and 360-390 after the reader took a
// control word that stands whole in a piece at once and skipped the known-word search for words
// no known word could be. Against the copy loop that is still about 0.02x: the rest is spread
// over the rewrite's handing of each token to the reader.
//
// The next round, one run each of this program before and after, Release, on the shared machine:
// 3,000 documents 411 MB/s before, 536 after (0.029x the copy loop before, 0.038x after); the
// 20 MB document 346 and 486 MB/s (0.014x, 0.019x). Instructions per pass over the 3,000 documents
// (callgrind, rtf_to_text alone): 1.62 G before, 1.29 G after. What moved them: the rewrite hands
// the reader a control word it has read as the word itself (closed, with the text after it, where
// a byte of text follows; left open where a token follows, for the next word's backslash to
// end), a paragraph end, cell or decoded character as text, wherever the byte-by-byte way would
// leave both in the same state; run ends and hex digits by table; a reader run of up to 16 bytes
// copied without a call. What is left is still most of the way to 0.1x (about 21 instructions a
// byte against the 4 or 5 that would take): every token still passes the rewrite's chain of
// rules and the note it keeps for raw line ends, the reader's group and word rules sit behind a
// call, and a plain run is scanned by the five-way compare. Getting there needs the two stages
// fused into one tokenizer whose state is the reader's alone, with the rewrite's rules (code
// pages, \ucN fallbacks, removed groups, the seam spaces) as its cases.
//
// The round after, one run of each tree, Release, on the same machine with nothing else running:
// the two stages (kept as rtf_to_text_reference) took 1.32 G instructions a pass over the
// 3,000 documents (callgrind) and the one pass 0.46 G; 365 against 810-860 MB/s. Against the copy
// loop 0.026x at the start of the round and 0.051x after; the 20 MB document 0.017x and 0.034x.
// What moved it: one tokenizer over the document as written (readers/rtf_fast_path.cpp), the
// reader's state with the rewrite's rules as its cases, so that no token is handed from one stage
// to the other and neither keeps a note of what the other knows; body text (runs, \'hh, \uc and
// \u characters, escaped braces and paragraph ends) in a loop of its own; the markup looked for
// 32 bytes at a time. What is left: about a hundred instructions a token (a Cocoa document has
// one every 14 bytes), a quarter of them the five-way byte compares that find it, and a branch
// per kind of token that the random order of the kinds makes the machine guess. 0.1x needs
// under fifty.
//
// The round after, Release, the same machine quiet: 3,000 documents 0.069-0.077x the copy loop
// at its start (about 800-900 MB/s), 0.086-0.115x after (1.0-1.3 GB/s, the copy loop itself
// 9-15 GB/s); the 20 MB document 0.036-0.041x before and 0.053-0.067x after. Instructions a
// pass over the 3,000 documents (callgrind): 0.46 G before, 0.28 G after; branches the simulated
// predictor misses 5.3 M before, 2.6 M after. What moved it: the tokenizer built a second time
// for x86-64-v3 and chosen at load (in one comparison 890 MB/s as the compiler's AVX2 clone of
// the one function, 1,050 built for x86-64-v3 whole); markup looked for 32 bytes at a time, two
// windows at once, the next token found by its bit without a look that waits on where the last
// token ended, and every run copied as two windows without a test of its length; body text's
// groups, formatting words (\i, \f where fonts change nothing, \fs24) and "\uc0\uN " read in
// its own loop. Tried and not kept: one jump on the byte after the backslash in place of the
// chain of tests (slower: the chain's first test, an escape, is right most often), one window
// reused for several tokens (its test for a spent window is as hard to guess as the one it
// replaced), the digits of \uN read eight at once (as many instructions as the loop over four).
// What is left: still about 60 instructions a token, now spread over the escape, the look for
// the next token and the guess of which kind it is; the 20 MB document's own copy loop runs
// from the cache, at 17-23 GB/s.
//
// The round after, Release, the same machine (a Zen 5 with AVX-512; the copy loops ran at 10-20
// and 15-29 GB/s from one run to the next, the conversion's speed moving with them), alternated
// with the tree before in one session: 3,000 documents 1.06-1.35 GB/s before and 1.16-1.72
// after (0.070-0.101x the copy loop before, 0.085-0.126x after); the 20 MB document 1.02-1.33
// GB/s before and 1.27-1.83 after (0.040-0.088x, 0.059-0.089x), with no page faults where there
// were 16-29 a conversion and a peak of 61 MiB where it was 77. Its own repetitions in one
// process run at 1.36-1.41 or at 1.76-1.78 GB/s, nothing between; a program of our own that
// makes the same document reads it at 1.9-2.1 GB/s every time. What moved it: a third build of
// the tokenizer, for AVX-512 with its byte compress (VBMI2), that reads body text 64 bytes at a
// time on windows that stand 64 bytes apart from the document's start (so that reading one
// never waits on where the text before it ended): an escape of Latin-1's upper half, a
// paragraph end, a raw line end and Cocoa's "\uc0\uN " with four digits are each decoded in
// place and the window's text packed by one compress, with no branch per token (in prose the
// kinds and places of tokens are random, and the branches on them were wrong about every third
// token); the text written through a 32 KiB buffer that stays in the cache and is handed to the
// text as it fills, looked through there for NULs and markup (no buffer of half as much again
// as the document, and no copy of the text after the conversion); a character's UTF-8 stored
// as one word (written byte by byte and read back as a word, each waited for the stores); markup
// after markup ("{\f1\i ") read on without a look for text between. Tried and not kept: a
// branch past the "\uc0\uN" decoding for windows without one (wrong as often as the windows
// with one stand at random: slower); counting a control word's letters and digits sixteen bytes
// at a time (slower than the loops over one or two); fewer loads and compares for the escapes
// (no change that a run could tell from the noise). What is left: the windows themselves, about
// four fifths of the conversion (some forty cycles each, most of them the compares that build
// the masks and the decoding of the characters), every group ("{\f1\i word}": about a
// quarter of the rest) and word of markup still a stop that leaves the window, and, on the 20
// MB document, the hand-over of its text to fresh memory (an eighth: the text has to leave in a
// std::string, which C++20 cannot fill without writing it twice).
//
// The round after, Release, another machine (an Intel Xeon with AVX-512), three runs each: 3,000
// documents 1.24-1.47 GB/s before, 1.54-1.60 after (0.056-0.083x the copy loop before, 0.077-0.081x
// after, the copy loop at 17-22 GB/s); the 20 MB document 1.32-1.39 before and 1.59-1.60 after
// (0.106-0.111x, 0.120-0.129x). What moved it: the widest build's constants read from the stack,
// where GCC had broadcast each again from a general register at every use (some twenty a window,
// each two micro-operations on the port that also does every compare into a mask), and the input
// fetched eight windows ahead (the machine's own look-ahead starts again at each 4 KiB page). The
// same documents made without one kind of token at a time (best of eight passes each, our own
// program): all 1.79 GB/s, without groups 2.1, without "\uc0\uN" characters 1.9, without
// escapes 1.9, with paragraph ends only 2.4. What is left: a window alone costs about 20 ns here
// (some sixty cycles: its fifteen compares into masks, the compress and the expand all go to one
// port on this core, where the Zen 5 spreads them over four), so that prose with no token but its
// paragraph ends reads at 2.4 GB/s; a window's work has to shrink, or fewer windows be needed, for
// 0.1x against a copy loop at 20 GB/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "readers/rtf.h"
#include "readers/scrivener_project.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qc::readers::rtf_to_text;
using qc::readers::RtfConverter;

constexpr int kDocuments = 3000;
constexpr std::size_t kDocumentBytes = 20 * 1024;

// A document as the Mac writer saves it: Cocoa header, a tab stop ruler, paragraphs ending in
// "\<LF>", accented letters as \'hh, typographic quotes and dashes as \uc0\uN, italic runs.
std::string cocoa_document(std::mt19937& rng) {
  static const char* words[] = {"the",   "night",   "caf\\'e9", "r\\'eave", "window", "Marion",      "said",
                                "\\'e0", "lantern", "harbour",  "quietly",  "stone",  "\\'e9t\\'e9", "letters",
                                "river", "she",     "had",      "never",    "gone",   "there"};
  std::string s =
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\froman"
      "\\fcharset0 Palatino-Roman;\\f1\\froman\\fcharset0 Palatino-Italic;}\n{\\colortbl;\\red255\\green255"
      "\\blue255;}\n{\\*\\expandedcolortbl;;}\n\\pard\\tx360\\tx720\\tx1080\\tx1440\\fi360\\sl264\\slmult1"
      "\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 ";
  std::uniform_int_distribution<int> pick(0, std::size(words) - 1), roll(0, 99);
  while (s.size() < kDocumentBytes) {
    for (int w = 0; w < 80; ++w) {
      const int r = roll(rng);
      if (r < 3) {
        s += "\\uc0\\u8220 ";
      } else if (r < 5) {
        s += "{\\f1\\i ";
        s += words[pick(rng)];
        s += "}";
      }
      s += words[pick(rng)];
      if (r >= 95) s += "\\uc0\\u8217 s";
      s += (r % 17 == 0) ? ", " : (r == 50 ? " \\uc0\\u8212  " : " ");
    }
    s += ".\\\n";
  }
  s += "}";
  return s;
}

struct Project {
  fs::path root;
  fs::path bundle;
  std::vector<fs::path> files;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  fs::path big;  // one document of 1,000 bodies, for unrtf without a process per file
  std::size_t big_bytes = 0;

  Project() {
    root = fs::temp_directory_path() / ("qc-bench-scriv-" + std::to_string(::getpid()));
    bundle = root / "Bench.scriv";
    fs::create_directories(bundle / "Files" / "Data");
    std::mt19937 rng(12345);
    std::string binder =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Identifier=\"B\">\n<Binder>\n"
        "<BinderItem UUID=\"DRAFT\" Type=\"DraftFolder\"><Title>Draft</Title><Children>\n";
    std::string big_text = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639{\\fonttbl\\f0\\froman\\fcharset0 P;}\n";
    for (int i = 0; i < kDocuments; ++i) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "%08X-0000-4000-8000-%012d", i, i);
      binder += std::string("<BinderItem UUID=\"") + uuid + "\" Type=\"Text\"><Title>Chapter " + std::to_string(i) +
                "</Title><MetaData><IncludeInCompile>Yes</IncludeInCompile></MetaData></BinderItem>\n";
      std::string doc = cocoa_document(rng);
      const fs::path file = bundle / "Files" / "Data" / uuid / "content.rtf";
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << doc;
      bytes += doc.size();
      if (i < 1000) {  // appended in parts: GCC 12 at -O3 takes the concatenation for an overlapping copy
        big_text += '{';
        big_text.append(doc, 1, doc.size() - 2);
        big_text += "}\\par\n";
      }
      files.push_back(file);
      texts.push_back(std::move(doc));
    }
    binder += "</Children></BinderItem>\n</Binder>\n</ScrivenerProject>\n";
    std::ofstream(bundle / "Bench.scrivx", std::ios::binary) << binder;
    big_text += "}";
    big = root / "big.rtf";
    big_bytes = big_text.size();
    std::ofstream(big, std::ios::binary) << big_text;
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Project& project() {
  static Project p;
  return p;
}

std::map<std::string, double>& rates() {  // bytes per second of each task, by name
  static std::map<std::string, double> r;
  return r;
}

void record_rate(benchmark::State& state, const std::string& name, std::size_t bytes_per_iteration, double seconds) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_per_iteration));
  rates()[name] = static_cast<double>(state.iterations() * bytes_per_iteration) / seconds;
}

long minor_faults() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void record_faults(benchmark::State& state, long before) {
  state.counters["page_faults"] =
      static_cast<double>(minor_faults() - before) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string self_path;  // this program, for peak-memory runs in a fresh process

// Peak resident memory, in KiB, of one task run alone in a fresh process of this program (a
// forked copy would count the benchmark's own memory as well).
long peak_kib(const std::string& task, const fs::path& input) {
  const std::string command = "'" + self_path + "' --peak " + task + " '" + input.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  long kib = -1;
  if (std::fscanf(out, "%ld", &kib) != 1) kib = -1;
  ::pclose(out);
  return kib;
}

int run_unrtf(const fs::path& file, struct rusage* usage) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = file.string();
  char arg0[] = "unrtf", arg1[] = "--text";
  char* argv[] = {arg0, arg1, path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "unrtf", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::wait4(pid, &status, 0, usage);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ReadProjectWhole(benchmark::State& state) {
  auto& p = project();
  const double start = now();
  for (auto _ : state) {
    auto result = qc::readers::read_scrivener_project(p.bundle);
    if (!result.ok() || result.value().documents.size() != 1 ||
        result.value().documents[0].children.size() != kDocuments) {
      state.SkipWithError("project did not read");
      return;
    }
    benchmark::DoNotOptimize(result.value().documents[0].children.back().content->size());
  }
  record_rate(state, "read_project", p.bytes, now() - start);
  state.counters["documents"] = kDocuments;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib("read_project", p.bundle)) / 1024.0;
  state.counters["baseline_rss_MiB"] = static_cast<double>(peak_kib("baseline", p.bundle)) / 1024.0;
}

void BM_RtfToTextInMemory(benchmark::State& state) {
  auto& p = project();
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    for (const auto& text : p.texts) {
      auto r = rtf_to_text(text);
      benchmark::DoNotOptimize(r.ok());
    }
  }
  record_rate(state, "rtf_to_text", p.bytes, now() - start);
  record_faults(state, faults);
}

// As a read of a project converts: one converter for every document.
void BM_RtfToTextInMemoryOneConverter(benchmark::State& state) {
  auto& p = project();
  RtfConverter converter;
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    for (const auto& text : p.texts) {
      auto r = rtf_to_text(text, converter);
      benchmark::DoNotOptimize(r.ok());
    }
  }
  record_rate(state, "rtf_to_text_reused", p.bytes, now() - start);
  record_faults(state, faults);
}

void BM_MinimalByteLoop(benchmark::State& state) {
  auto& p = project();
  const double start = now();
  for (auto _ : state) {
    std::size_t specials = 0;
    for (const auto& text : p.texts) {
      for (char c : text) specials += (c == '\\') | (c == '{') | (c == '}');
    }
    benchmark::DoNotOptimize(specials);
  }
  record_rate(state, "byte_loop", p.bytes, now() - start);
}

// The least that any conversion must do: a fresh text per document with the same bytes.
std::string copy_bytes(const std::string& text) { return std::string(text.data(), text.size()); }

void BM_CopyLoop(benchmark::State& state) {
  auto& p = project();
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    for (const auto& text : p.texts) {
      std::string copy = copy_bytes(text);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  record_rate(state, "copy_loop", p.bytes, now() - start);
  record_faults(state, faults);
}

void BM_UnrtfPerFile(benchmark::State& state) {
  auto& p = project();
  const double start = now();
  for (auto _ : state) {
    for (const auto& file : p.files) {
      struct rusage usage {};
      if (run_unrtf(file, &usage) != 0) {
        state.SkipWithError("unrtf --text failed (is the unrtf package installed?)");
        return;
      }
    }
  }
  record_rate(state, "unrtf_per_file", p.bytes, now() - start);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib("unrtf", p.files.front())) / 1024.0;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void BM_RtfToTextOneLargeDocument(benchmark::State& state) {
  auto& p = project();
  const std::string text = read_whole(p.big);
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    auto r = rtf_to_text(text);
    benchmark::DoNotOptimize(r.ok());
  }
  record_rate(state, "rtf_to_text_large", p.big_bytes, now() - start);
  record_faults(state, faults);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib("rtf_large", p.big)) / 1024.0;
}

void BM_RtfToTextOneLargeDocumentReused(benchmark::State& state) {
  auto& p = project();
  const std::string text = read_whole(p.big);
  RtfConverter converter;
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    auto r = rtf_to_text(text, converter);
    benchmark::DoNotOptimize(r.ok());
  }
  record_rate(state, "rtf_to_text_large_reused", p.big_bytes, now() - start);
  record_faults(state, faults);
}

void BM_CopyLoopOneLargeDocument(benchmark::State& state) {
  auto& p = project();
  const std::string text = read_whole(p.big);
  const long faults = minor_faults();
  const double start = now();
  for (auto _ : state) {
    std::string copy = copy_bytes(text);
    benchmark::DoNotOptimize(copy.data());
  }
  record_rate(state, "copy_loop_large", p.big_bytes, now() - start);
  record_faults(state, faults);
}

void BM_UnrtfOneLargeDocument(benchmark::State& state) {
  auto& p = project();
  const double start = now();
  for (auto _ : state) {
    struct rusage usage {};
    if (run_unrtf(p.big, &usage) != 0) {
      state.SkipWithError("unrtf --text failed (is the unrtf package installed?)");
      return;
    }
  }
  record_rate(state, "unrtf_large", p.big_bytes, now() - start);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib("unrtf", p.big)) / 1024.0;
}

BENCHMARK(BM_ReadProjectWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RtfToTextInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RtfToTextInMemoryOneConverter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalByteLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyLoopOneLargeDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnrtfPerFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RtfToTextOneLargeDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RtfToTextOneLargeDocumentReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnrtfOneLargeDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

// "--peak <task> <input>": runs one task and prints the peak resident memory in KiB.
int peak_run(const std::string& task, const fs::path& input) {
  long kib = 0;
  struct rusage usage {};
  if (task == "read_project") {
    auto r = qc::readers::read_scrivener_project(input);
    benchmark::DoNotOptimize(r.ok());
  } else if (task == "rtf_large") {
    std::ifstream in(input, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto r = rtf_to_text(bytes.str());
    benchmark::DoNotOptimize(r.ok());
  } else if (task == "unrtf") {
    if (run_unrtf(input, &usage) != 0) return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
  }
  ::getrusage(RUSAGE_SELF, &usage);
  kib = usage.ru_maxrss;
  std::printf("%ld\n", kib);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak") return peak_run(argv[2], argv[3]);
  self_path = fs::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("project: %d documents, %.1f MiB of RTF\n", kDocuments,
              static_cast<double>(project().bytes) / (1024.0 * 1024.0));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = rates();
  const auto ratio = [&](const char* a, const char* b) {
    if (r.count(a) && r.count(b) && r[b] > 0) std::printf("  %-20s / %-18s = %8.3f\n", a, b, r[a] / r[b]);
  };
  std::printf("throughput ratios (same run):\n");
  ratio("rtf_to_text", "unrtf_per_file");
  ratio("rtf_to_text_large", "unrtf_large");
  ratio("rtf_to_text", "byte_loop");
  ratio("rtf_to_text", "copy_loop");
  ratio("rtf_to_text_reused", "copy_loop");
  ratio("rtf_to_text_large", "copy_loop_large");
  ratio("rtf_to_text_large_reused", "copy_loop_large");
  ratio("read_project", "rtf_to_text");
  ratio("read_project", "unrtf_per_file");
  return 0;
}
