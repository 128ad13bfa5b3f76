// The store work the web interface asks of the program for each upload of a first sync: the
// unit's mapping recorded before the upload (its new document, version "pending") and after it
// (the service's answer), and the canon version the answer carries marked (the service answers
// every upload with a new one). A screenplay of 1,123 scenes (8 MB) and one of 5,613 scenes
// (40 MB) are linked and recorded first, as the sync command records them; each upload's work
// is then timed in turn over the screenplay's scenes. The work asked is the same at both sizes,
// so the ratio of the two figures is the part of an upload's cost that grows with the
// manuscript. Beside the time, each row counts the statements an upload runs, the virtual
// machine steps they take (through SQLite's profile trace) and the pages SQLite found in its
// cache and had to read from the file. CPU time is the figure: the wall time is mostly the
// fsyncs of the upload's two commits, which each mapping needs before the upload goes out.
//
// Per upload, medians of interleaved runs of three or five repetitions on the shared 8-core
// machine (RelWithDebInfo, cores 2-3, load 9 to 14). Before: each mapping write read every unit
// of the source to find one (11,417 and 56,317 steps an upload), and at 5,613 scenes the
// source's units outgrew SQLite's page cache (2 MB), so each write read about 540 pages back
// from the file: 2.4 to 4.1 ms of CPU at 1,123 scenes and 11.3 to 13.4 ms at 5,613 (2.9x to
// 4.7x, four runs). After (a write finds its unit by its key, a canon mark with nothing left to
// mark reads nothing, the source id is resolved once): 138 steps and 9 statements at both sizes,
// 0.9 to 2.3 ms of CPU at either (0.94x to 1.31x, six runs; the rest is the kernel's work for
// the two commits, which moves with the machine's disk load).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/parse_generations.h"
#include "core/state.h"
#include "env/probe.h"
#include "interleaved_main.h"
#include "store/metadata_db.h"
#include "store/statement_count.h"
#include "sync/source_identity.h"
#include "sync/source_units.h"
#include "sync/sync_snapshot.h"
#include "sync/unit_mappings.h"

namespace {

using namespace qc;

const std::string kProject = "proj-1";

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::abort();
  }
}

// About 7 KB a scene, as the 40 MB screenplay of the page's measurements has.
std::string screenplay(int scenes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"5\"><Content>";
  const auto paragraph = [&](const char* type, const std::string& body) {
    text += "<Paragraph Type=\"";
    text += type;
    text += "\"><Text>" + body + "</Text></Paragraph>";
  };
  for (int s = 1; s <= scenes; ++s) {
    paragraph("Scene Heading", "INT. CAFE NUMBER " + std::to_string(s) + " - NIGHT");
    for (int k = 0; k < 24; ++k) {
      paragraph("Action", "The door swings open in scene " + std::to_string(s) +
                              ". Wind scatters the papers across the floor; a lamp flickers.");
      paragraph("Character", "MARGUERITE");
      paragraph("Dialogue", "I told you the rain would come and it did. We waited by the window, and nobody spoke.");
    }
  }
  text += "</Content></FinalDraft>\n";
  return text;
}

class InlineProber final : public Prober {
 public:
  bool run(std::function<void()> probe, std::chrono::milliseconds) override {
    probe();
    return true;
  }
};

struct LinkedScreenplay {
  std::filesystem::path folder;
  std::string path;
  AppState state;
  std::shared_ptr<sync::IdentityEnv> env = std::make_shared<sync::IdentityEnv>();
  std::vector<std::string> scenes;
  std::unique_ptr<store::testing::StatementCount> count;
  std::size_t next = 0;
  std::int64_t canon = 1;

  explicit LinkedScreenplay(int scene_count) {
    folder = std::filesystem::temp_directory_path() /
             ("qc-bench-upload-" + std::to_string(::getpid()) + "-" + std::to_string(scene_count));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    path = (folder / "Long.fdx").string();
    std::ofstream(path, std::ios::binary) << screenplay(scene_count);
    // The identity of a file is kept only once it has settled, as a screenplay saved a while
    // before its first sync has.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto db = store::migrate_schema((folder / "companion.sqlite3").string());
    check(db.ok(), "open");
    *state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
    env->prober = std::make_shared<InlineProber>();
    env->cache = std::make_shared<sync::IdentityCache>();

    auto read = sync::read_source_units(path, SourceScope{});
    check(read.ok(), "read");
    const auto recorded = sync::record_sync_snapshot(state, *env, *read, path, next_parse_generation(path),
                                                     SourceScope{}, kProject, false);
    check(recorded.ok(), "record");
    for (const auto& unit : recorded->changed_units) scenes.push_back(unit.external_id);
    check(scenes.size() >= static_cast<std::size_t>(scene_count), "scenes");
    count = std::make_unique<store::testing::StatementCount>((*state.db.lock())->connection());
  }
  ~LinkedScreenplay() {
    count.reset();
    state.db.lock()->reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void upload() {
    const std::string& scene = scenes[next];
    next = (next + 1) % scenes.size();
    const std::string document = "doc-" + scene;
    auto before = sync::record_unit_mapping(state, *env, {path, scene, document, "pending", kProject, 0});
    check(before.ok() && *before, "mapping before");
    auto after = sync::record_unit_mapping(state, *env, {path, scene, document, "1", kProject, 0});
    check(after.ok() && *after, "mapping after");
    auto marked = sync::mark_canon_version_changed(state, std::to_string(++canon), 0);
    check(marked.ok(), "canon");
  }
};

LinkedScreenplay& linked(int scenes) {
  static std::map<int, std::unique_ptr<LinkedScreenplay>> made;
  auto& slot = made[scenes];
  if (!slot) slot = std::make_unique<LinkedScreenplay>(scenes);
  return *slot;
}

void BM_Upload(benchmark::State& state) {
  auto& screenplay = linked(static_cast<int>(state.range(0)));
  screenplay.count->clear();
  sqlite3* c = (*screenplay.state.db.lock())->connection();
  int misses = 0, hits = 0, high = 0;
  sqlite3_db_status(c, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
  sqlite3_db_status(c, SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 1);
  for (auto _ : state) screenplay.upload();
  sqlite3_db_status(c, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
  sqlite3_db_status(c, SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 1);
  const auto uploads = static_cast<double>(state.iterations());
  state.counters["statements"] = static_cast<double>(screenplay.count->statements()) / uploads;
  state.counters["vm_steps"] = static_cast<double>(screenplay.count->steps()) / uploads;
  state.counters["page_misses"] = misses / uploads;
  state.counters["page_hits"] = hits / uploads;
}

BENCHMARK(BM_Upload)->Arg(1123)->Arg(5613)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_interleaved_benchmarks(argc, argv); }
