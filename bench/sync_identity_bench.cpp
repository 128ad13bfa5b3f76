// The identity step of recording a unit mapping (resolve_source_id) for a linked Final Draft file
// of 50 MiB, the largest the guarded read accepts. The command runs on the user-interface thread,
// so each call's time is a stall of the window. Measured beside one read and SHA-256 of the same
// file in the same run: "200 calls" is 200 mappings of one upload batch; "uncached" is one call
// that reads and digests the file as a first call (or a call after a save) does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/digest.h"
#include "env/probe.h"
#include "readers/source_read.h"
#include "store/metadata_db.h"
#include "store/sources.h"
#include "sync/source_identity.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path folder;
  std::string script;
  std::unique_ptr<qc::store::MetadataDb> db;

  Fixture() {
    std::error_code ec;
    const fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = root / ("qc-bench-identity-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    script = (folder / "Epic.fdx").string();
    const std::string scene =
        "<Paragraph Type=\"Scene Heading\"><Text>INT. HALL - NIGHT</Text></Paragraph>"
        "<Paragraph Type=\"Action\"><Text>The rain does not stop. Nobody speaks.</Text></Paragraph>\n";
    std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft><Content>\n";
    const std::string tail = "</Content></FinalDraft>\n";
    while (bytes.size() + scene.size() + tail.size() <= qc::MAX_SOURCE_BYTES) bytes += scene;
    bytes += tail;
    bytes.append(qc::MAX_SOURCE_BYTES - bytes.size(), ' ');
    std::ofstream(script, std::ios::binary) << bytes;
    // The identity cache keeps only a file whose last change is a clock tick or two old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    auto opened = qc::store::migrate_schema((folder / "companion.sqlite3").string());
    if (!opened) std::abort();
    db = std::make_unique<qc::store::MetadataDb>(std::move(*opened));
    const std::string identity = qc::sha256_hex(bytes);
    qc::store::SourceUpsert row;
    row.id = "final_draft:" + identity;
    row.platform = "final_draft";
    row.canonical_path = script;
    row.fingerprint = identity;
    if (!qc::store::upsert_source(*db, row)) std::abort();
  }
  ~Fixture() {
    db.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

qc::sync::IdentityEnv env_with(std::shared_ptr<qc::sync::IdentityCache> cache) {
  qc::sync::IdentityEnv env;
  env.prober = std::make_shared<qc::ThreadProber>();
  env.cache = std::move(cache);
  return env;
}

void BM_Sha256OfFile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto bytes = qc::read_source_file(qc::machine_file_system(), f.script);
    if (!bytes.ok()) std::abort();
    benchmark::DoNotOptimize(qc::sha256_hex(bytes.value()));
  }
}
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond);

void BM_ResolveSourceIdUncached(benchmark::State& state) {
  Fixture& f = fixture();
  const auto env = env_with(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(qc::sync::resolve_source_id(*f.db, f.script, env));
}
BENCHMARK(BM_ResolveSourceIdUncached)->Unit(benchmark::kMillisecond);

void BM_ResolveSourceId200Calls(benchmark::State& state) {
  Fixture& f = fixture();
  const auto env = env_with(std::make_shared<qc::sync::IdentityCache>());
  (void)qc::sync::resolve_source_id(*f.db, f.script, env);  // the batch's first mapping reads the file
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(qc::sync::resolve_source_id(*f.db, f.script, env));
  }
  state.SetItemsProcessed(state.iterations() * 200);  // calls per second
}
BENCHMARK(BM_ResolveSourceId200Calls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
