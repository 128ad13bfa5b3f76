// The JSON forms at the sizes the command surface meets: writing a 2,000-unit SyncResult with
// paragraph maps, and reading 10,000 argument objects. Each is set against a minimal loop over
// the same data in the same run, so the ratio (not the absolute time) is what to read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/args.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/json_write.h"
#include "env/env.h"
#include "sync/sync_forms.h"

namespace {

using namespace qc;

// Fills a result from the loop index alone, with no randomness, so two calls with the same
// arguments give the same content and the writers below can be compared at equal paragraph counts.
SyncResult make_result(int units, int paragraphs) {
  SyncResult r;
  r.source_id = "acct:0123456789abcdef:scrivener:scrivx-id:5F0A5B1C-1D2E-4F3A-9B8C-7D6E5F4A3B2C";
  r.status = {true, "2025-11-30T12:00:00Z", std::nullopt};
  // The sizes follow the two formats below: an id is 36 characters (8-4-4-4-12 with dashes) and a
  // hash 16 hex digits, each plus the closing NUL.
  char id[64], hash[17];
  for (int i = 0; i < units; ++i) {
    std::snprintf(id, sizeof id, "%08X-1D2E-4F3A-9B8C-%012d", i, i);
    // The unsigned product wraps modulo 2^32, so the upper eight digits are zeros: i = 1 gives
    // 000000009e3779b1. The multiplier is odd, so different indexes give different hashes.
    std::snprintf(hash, sizeof hash, "%016x", static_cast<unsigned>(i) * 2654435761u);
    SyncUnit u;
    u.external_id = id;
    // The quotes have to be escaped on output and the dash is three UTF-8 bytes, so a writer
    // cannot treat the title as plain ASCII.
    u.title = "Chapter " + std::to_string(i) + " \xe2\x80\x94 The \"Return\"";
    u.order_index = i;
    u.content_hash = hash;
    u.operation = i % 7 == 0 ? "create" : "update";
    u.idempotency_key = std::string(id) + ":" + hash + ":3";
    // Units 0, 3, 6 and so on carry both optional fields; the rest leave them empty, so both the
    // text and the null branch of a writer run.
    if (i % 3 == 0) u.quenbrix_document_id = "doc-" + std::to_string(i);
    if (i % 3 == 0) u.quenbrix_version = "v" + std::to_string(i % 11);
    std::uint64_t start = 0;
    for (int p = 0; p < paragraphs; ++p) {
      // Spans are 180 long with one position between them: 0-180, 181-361, 362-542.
      u.paragraph_map.push_back({static_cast<std::uint64_t>(p), start, start + 180});
      start += 181;
    }
    r.accepted_unit_hashes[id] = hash;
    r.changed_units.push_back(std::move(u));
  }
  return r;
}

// The same bytes by direct appends: the floor any writer of this form can reach.
void append_text(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    // Only quotes and backslashes are escaped, which is enough for the strings of make_result. A
    // control character would need an escape of its own here.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string minimal_write(const SyncResult& r) {
  std::string out;
  // Without paragraph maps 2,000 units fit in this 1 MiB. With 20 spans each, 40,000 spans of at
  // least 31 bytes exceed it, so the string still has to grow.
  out.reserve(1 << 20);
  out += "{\"source_id\":";
  append_text(out, r.source_id);
  out += ",\"accepted_unit_hashes\":{";
  bool first = true;
  for (const auto& [k, v] : r.accepted_unit_hashes) {
    if (!first) out += ',';
    first = false;
    append_text(out, k);
    out += ':';
    append_text(out, v);
  }
  // The status is fixed text that repeats what make_result sets, as are the parser version and the
  // empty lists further down. A change to those values there has to be made here too.
  out +=
      "},\"status\":{\"syncing\":true,\"last_synced_at\":\"2025-11-30T12:00:00Z\",\"error\":null},\"changed_units\":[";
  for (std::size_t i = 0; i < r.changed_units.size(); ++i) {
    const auto& u = r.changed_units[i];
    if (i) out += ',';
    out += "{\"external_id\":";
    append_text(out, u.external_id);
    out += ",\"title\":";
    append_text(out, u.title);
    out += ",\"order_index\":" + std::to_string(u.order_index) + ",\"content_hash\":";
    append_text(out, u.content_hash);
    out += ",\"quenbrix_document_id\":";
    if (u.quenbrix_document_id)
      append_text(out, *u.quenbrix_document_id);
    else
      out += "null";
    out += ",\"quenbrix_version\":";
    if (u.quenbrix_version)
      append_text(out, *u.quenbrix_version);
    else
      out += "null";
    out += ",\"operation\":";
    append_text(out, u.operation);
    out += ",\"idempotency_key\":";
    append_text(out, u.idempotency_key);
    out += ",\"parser_version\":\"3\",\"paragraph_map\":[";
    for (std::size_t p = 0; p < u.paragraph_map.size(); ++p) {
      const auto& s = u.paragraph_map[p];
      if (p) out += ',';
      out += "{\"index\":" + std::to_string(s.index) + ",\"start\":" + std::to_string(s.start) +
             ",\"end\":" + std::to_string(s.end) + "}";
    }
    out += "],\"code_page_warning\":null}";
  }
  out += "],\"unreadable_units\":[],\"set_aside_units\":[]}";
  return out;
}

void BM_WriteSyncResult2000(benchmark::State& state) {
  // Built before the timed loop, so the cost of making the units stays out of the figure.
  const auto r = make_result(2000, static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The time covers both building the JSON value from the record and writing it as text; the
    // minimal loop has no such value in between.
    auto text = write_json_lossy(sync_result_json(r));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteSyncResult2000)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

// What the command answer costs in full: the record's JSON value, and the strict (UTF-8 checked)
// write that the dispatcher makes of it.
void BM_AnswerSyncResult2000(benchmark::State& state) {
  const auto r = make_result(2000, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto answer = answer_of(sync_result_json(r));
    benchmark::DoNotOptimize(answer);
  }
}
// Only the 20-paragraph size runs, so compare it with the /20 rows of the other two.
BENCHMARK(BM_AnswerSyncResult2000)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_WriteSyncResult2000_MinimalLoop(benchmark::State& state) {
  const auto r = make_result(2000, static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = minimal_write(r);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Should equal the counter of BM_WriteSyncResult2000 at the same argument; a difference means
  // the two forms have drifted apart and the ratio no longer compares like with like.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteSyncResult2000_MinimalLoop)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

std::vector<Json> make_argument_objects(int n) {
  std::vector<Json> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // Starting from an explicit array makes every fifth object, from 0 on, carry an empty list
    // rather than null, which the vector conversion in the minimal loop would reject.
    Json excluded = Json::array();
    for (int k = 0; k < i % 5; ++k) excluded.push_back("unit-" + std::to_string(k));
    out.push_back(Json{
        {"projectPath", "/home/writer/Novels/Book " + std::to_string(i) + ".scriv"},
        {"apiUrl", "https://api.example.invalid"},
        {"sourceScope", {{"includeResearch", i % 2 == 0}, {"includeNonCompile", true}, {"excludedUnitIds", excluded}}},
        {"destinationProjectId", i % 3 ? Json("proj-" + std::to_string(i)) : Json(nullptr)},
        {"transitionEpoch", i}});
  }
  return out;
}

void BM_ReadArguments10000(benchmark::State& state) {
  const auto objects = make_argument_objects(10000);
  // The pointer is dereferenced untested, so this name has to stay in the command table.
  const CommandSpec& desc = *find_command("sync_to_quenbrix");
  const auto fs = machine_env().fs;
  for (auto _ : state) {
    std::size_t ok = 0;
    for (const auto& o : objects) ok += read_arguments(desc, o, false, fs).ok();
    benchmark::DoNotOptimize(ok);
  }
  // The count has to match the number of objects made above, or the items per second come out
  // wrong.
  state.SetItemsProcessed(10000 * state.iterations());
}
BENCHMARK(BM_ReadArguments10000)->Unit(benchmark::kMillisecond);

// The same fields copied out with the library's own conversions and no checks or error texts.
void BM_ReadArguments10000_MinimalLoop(benchmark::State& state) {
  const auto objects = make_argument_objects(10000);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& o : objects) {
      // The object is const, so operator[] cannot add a missing key; each key read here must be
      // one that make_argument_objects writes.
      auto path = o["projectPath"].get<std::string>();
      auto api = o["apiUrl"].get<std::string>();
      const auto& scope = o["sourceScope"];
      SourceScope s{scope["includeResearch"].get<bool>(), scope["includeNonCompile"].get<bool>(),
                    scope["excludedUnitIds"].get<std::vector<std::string>>()};
      std::optional<std::string> dest;
      // Objects 0, 3, 6 and so on hold null here, and converting null to a string would throw,
      // hence the type test first.
      if (const auto& d = o["destinationProjectId"]; d.is_string()) dest = d.get<std::string>();
      auto epoch = o["transitionEpoch"].get<std::uint64_t>();
      // Each copied field feeds the sum, which gives the compiler less room to drop the copies as
      // unused.
      total += path.size() + api.size() + s.excluded_unit_ids.size() + (dest ? 1 : 0) + epoch;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(10000 * state.iterations());
}
BENCHMARK(BM_ReadArguments10000_MinimalLoop)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must have external linkage
// to start the program.
BENCHMARK_MAIN();
