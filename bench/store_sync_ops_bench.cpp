// The store's sync-path operations on a store of 2,000 units, with 1,000 and with 1,000,000
// recorded operations (30% of them on the source under test, written in random order over units,
// sources and times, as years of syncs of several manuscripts leave them). Each operation's work is
// the same at both sizes (the same pending batch, the same units, the same few retries ahead), so
// any growth between the two sizes is the cost of a query that reads more of the table than it
// needs, or of an index whose entries for one batch lie scattered through the history so that the
// batch rewrites more pages than it changes rows. The recording of a 5,000-unit sync runs beside a plain prepared
// upsert of the same rows.
//
// Each benchmark has a store of its own (a copy of one filled file per size), so that the runs can
// be interleaved at random without one benchmark's rows changing another's work; random
// interleaving with three repetitions is the default.
//
// Batch completion, medians of one interleaved run each on this machine (Release, under load):
// with a unit's operations indexed over every status, 1M/1k was 1.96x in wall time and 2.84x in
// CPU time (each accepted batch moved one entry in every unit's own stretch of history pages);
// with that index over pending rows only, 1.08x wall and 1.16x CPU.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interleaved_main.h"
#include "store/bindings.h"
#include "store/metadata_db.h"
#include "store/source_scope.h"
#include "store/sources.h"
#include "store/sync_operations.h"
#include "store/sync_status.h"
#include "store/units.h"

namespace {

using namespace qc::store;

constexpr int kSources = 10;
constexpr int kUnitsPerSource = 200;  // 2,000 units
constexpr int kRecordedUnits = 5000;
const std::string kHot = "scrivener:src-hot";

std::string source_id(int s) { return s == 0 ? kHot : "scrivener:src-" + std::to_string(s); }
std::string unit_id(int s, int u) { return source_id(s) + ":u" + std::to_string(u); }

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench set-up failed: %s\n", what);
    std::abort();
  }
}
void check(const StoreStatus& status, const char* what) {
  if (!status) std::fprintf(stderr, "%s: %s\n", what, status.error().text().c_str());
  check(status.ok(), what);
}

void raw_exec(MetadataDb& db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db.connection(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n in %s\n", message ? message : "?", sql.c_str());
    std::abort();
  }
}

struct BenchStore {
  std::filesystem::path folder;
  std::unique_ptr<MetadataDb> db;
  int probe = 0;  // next unit made for the delete benchmark
  int round = 0;  // distinguishes the keys of each recording round
  bool toggle = false;

  // A store filled with `operations` history rows, in `name`'s own folder. With a template the
  // filled file is copied from it rather than filled again.
  BenchStore(const std::string& name, int operations, const BenchStore* filled = nullptr) {
    folder = std::filesystem::temp_directory_path() /
             ("qc-bench-store-" + std::to_string(::getpid()) + "-" + name + "-" + std::to_string(operations));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "companion.sqlite3";
    if (filled) {
      raw_exec(*filled->db, "PRAGMA wal_checkpoint(TRUNCATE)");
      std::filesystem::copy_file(filled->folder / "companion.sqlite3", file);
    }
    auto opened = migrate_schema(file.string());
    check(opened.ok(), "open");
    db = std::make_unique<MetadataDb>(std::move(*opened));
    if (!filled) fill(operations);
    fail_recent_retries();
  }
  ~BenchStore() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void fill(int operations) {
    raw_exec(*db, "BEGIN");
    for (int s = 0; s < kSources; ++s) {
      SourceUpsert source;
      source.id = source_id(s);
      source.platform = "scrivener";
      source.canonical_path = "/novels/" + std::to_string(s);
      check(upsert_source(*db, source), "source");
      for (int u = 0; u < kUnitsPerSource; ++u) {
        SourceUnitRow unit;
        unit.id = unit_id(s, u);
        unit.source_id = source.id;
        unit.external_id = "u" + std::to_string(u);
        unit.title = "Unit " + std::to_string(u);
        unit.order_index = u;
        unit.content_hash = "h0";
        unit.quenbrix_document_id = "doc-" + std::to_string(s) + "-" + std::to_string(u);
        unit.quenbrix_version = "1";
        check(upsert_source_unit(*db, unit), "unit");
      }
    }
    // History: accepted and long-failed operations, 30% on the hot source, older than anything
    // the benchmarks add, in random order (a fixed seed: both sizes and every run alike).
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> percent(0, 99), other_source(1, kSources - 1), any_unit(0, kUnitsPerSource - 1),
        age(0, 99999);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db->connection(),
                       "INSERT INTO sync_operations (id, source_id, source_unit_id, operation_type,"
                       " idempotency_key, content_hash, status, attempts, next_retry_at,"
                       " error_code, created_at) VALUES (?1, ?2, ?3, 'update', ?1, 'h', ?4, 1, ?5,"
                       " ?6, unixepoch() - 100000 + ?7)",
                       -1, &insert, nullptr);
    for (int i = 0; i < operations; ++i) {
      const int s = percent(random) < 30 ? 0 : other_source(random);
      const int u = any_unit(random);
      const bool failed = percent(random) < 14;
      const std::string id = "hist-" + std::to_string(i);
      const std::string unit = unit_id(s, u);
      const std::string source = source_id(s);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, source.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, unit.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, failed ? "failed" : "accepted", -1, SQLITE_STATIC);
      if (failed) {
        sqlite3_bind_int64(insert, 5, 1000);  // long past
        sqlite3_bind_text(insert, 6, "sync_rejected", -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_null(insert, 6);
      }
      sqlite3_bind_int64(insert, 7, age(random));
      check(sqlite3_step(insert) == SQLITE_DONE, "history");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    raw_exec(*db, "COMMIT");
    check(rebind_source_project(*db, kHot, "project-a").ok(), "first binding");
  }

  // Twenty units of the hot source failed a moment ago and wait for their retry. Done for each
  // store as it is made.
  void fail_recent_retries() {
    for (int u = 0; u < 20; ++u) {
      check(
          enqueue_sync_operation(*db, kHot, unit_id(0, u), "update", "retry-" + std::to_string(u), "h1", std::nullopt),
          "retry");
    }
    std::vector<std::string> waiting;
    for (int u = 0; u < 20; ++u) waiting.push_back(unit_id(0, u));
    check(fail_unit_ops(*db, kHot, waiting, "sync_rejected"), "fail");
    // As after their sixth failure: the wait outlasts a whole interleaved run.
    raw_exec(*db, "UPDATE sync_operations SET next_retry_at = unixepoch() + 1920 WHERE idempotency_key LIKE 'retry-%'");
  }

  // One pending operation per unit of the hot source, as a sync records them. The keys repeat
  // every round, so the accepted rows become pending again and the table does not grow.
  void queue_batch() {
    raw_exec(*db, "BEGIN");
    for (int u = 0; u < kUnitsPerSource; ++u) {
      check(enqueue_sync_operation(*db, kHot, unit_id(0, u), "update", "batch-" + std::to_string(u), "h1", "Title"),
            "queue");
    }
    raw_exec(*db, "COMMIT");
  }
};

// The store of one benchmark at one size; the first store of each size is filled, the others copy it.
BenchStore& store_with(const std::string& name, const benchmark::State& state) {
  static std::map<int, std::unique_ptr<BenchStore>> filled;
  static std::map<std::pair<std::string, int>, std::unique_ptr<BenchStore>> stores;
  const int operations = static_cast<int>(state.range(0));
  auto& slot = stores[{name, operations}];
  if (slot) return *slot;
  auto& base = filled[operations];
  if (!base) base = std::make_unique<BenchStore>("filled", operations);
  slot = std::make_unique<BenchStore>(name, operations, base.get());
  return *slot;
}

void BM_BackoffList(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  for (auto _ : state) {
    auto ids = list_backoff_units(*store.db, kHot);
    check(ids.ok() && ids->size() == 20, "backoff list");
    benchmark::DoNotOptimize(ids);
  }
}

void BM_CompleteBatch(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  // Two units fail again; they are among those already waiting, so the back-off list keeps its size.
  const std::vector<std::string> failed = {unit_id(0, 0), unit_id(0, 1)};
  for (auto _ : state) {
    state.PauseTiming();
    store.queue_batch();
    state.ResumeTiming();
    check(complete_sync_batch(*store.db, kHot, failed), "complete");
  }
}

void BM_Rebind(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  for (auto _ : state) {
    store.toggle = !store.toggle;
    auto swapped = rebind_source_project(*store.db, kHot, store.toggle ? "project-b" : "project-a");
    check(swapped.ok() && *swapped, "rebind");
  }
}

void BM_UnitDeleteCascade(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  const auto drop_probe_ops = [&] {
    if (store.probe == 0) return;
    const std::string id = kHot + ":probe" + std::to_string(store.probe);
    raw_exec(*store.db,
             "DELETE FROM sync_operations WHERE idempotency_key IN ('" + id + ":0', '" + id + ":1', '" + id + ":2')");
  };
  for (auto _ : state) {
    state.PauseTiming();
    drop_probe_ops();  // the table keeps its size from round to round
    const std::string id = kHot + ":probe" + std::to_string(++store.probe);
    SourceUnitRow unit;
    unit.id = id;
    unit.source_id = kHot;
    unit.external_id = "probe" + std::to_string(store.probe);
    check(upsert_source_unit(*store.db, unit), "probe unit");
    for (int k = 0; k < 3; ++k) {
      check(enqueue_sync_operation(*store.db, kHot, id, "update", id + ":" + std::to_string(k), "h", std::nullopt),
            "probe op");
    }
    raw_exec(*store.db,
             "INSERT INTO validation_cache (id, source_unit_id, content_hash) VALUES"
             " ('cache-" +
                 id + "', '" + id + "', 'h')");
    state.ResumeTiming();
    auto stmt = store.db->prepare("DELETE FROM source_units WHERE id = ?1");
    check(stmt.ok(), "prepare delete");
    stmt->bind_text(1, id);
    auto deleted = stmt->run();
    check(deleted.ok() && *deleted == 1, "delete");
  }
  drop_probe_ops();
}

void BM_SyncStatus(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  for (auto _ : state) {
    auto status = read_sync_status(*store.db);
    check(status.ok(), "status");
    benchmark::DoNotOptimize(status);
  }
}

const std::string kRecorded = "scrivener:src-recorded";

void drop_recorded(BenchStore& store) {
  // Set-up work between rounds: the foreign keys are switched off so the clean-up costs the
  // same whatever indexes exist.
  raw_exec(*store.db, "PRAGMA foreign_keys = OFF");
  raw_exec(*store.db, "BEGIN");
  raw_exec(*store.db, "DELETE FROM sync_operations WHERE source_id = '" + kRecorded + "'");
  raw_exec(*store.db, "DELETE FROM source_units WHERE source_id = '" + kRecorded + "'");
  raw_exec(*store.db, "DELETE FROM sources WHERE id = '" + kRecorded + "'");
  raw_exec(*store.db, "COMMIT");
  raw_exec(*store.db, "PRAGMA foreign_keys = ON");
}

// What the sync recorder does with the store for a first sync of a 5,000-unit manuscript.
void BM_RecordSync(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  for (auto _ : state) {
    ++store.round;
    auto tx = Transaction::begin(*store.db, TransactionKind::Plain);
    check(tx.ok(), "begin");
    SourceUpsert source;
    source.id = kRecorded;
    source.platform = "scrivener";
    source.canonical_path = "/novels/recorded";
    check(upsert_source(*store.db, source), "source");
    check(put_pending_scope(*store.db, kRecorded,
                            R"({"includeResearch":false,"includeNonCompile":false,"excludedUnitIds":[]})"),
          "scope");
    check(list_backoff_units(*store.db, kRecorded).ok(), "backoff");
    check(list_live_units(*store.db, kRecorded).ok(), "live");
    check(list_unit_hashes(*store.db, kRecorded).ok(), "hashes");
    check(list_title_generations(*store.db, kRecorded).ok(), "generations");
    for (int u = 0; u < kRecordedUnits; ++u) {
      SourceUnitRow unit;
      unit.id = kRecorded + ":r" + std::to_string(u);
      unit.source_id = kRecorded;
      unit.external_id = "r" + std::to_string(u);
      unit.title = "Recorded " + std::to_string(u);
      unit.order_index = u;
      check(upsert_source_unit(*store.db, unit), "unit");
      check(
          enqueue_sync_operation(*store.db, kRecorded, unit.id, "create",
                                 unit.id + ":" + std::to_string(store.round) + ":3", "0123456789abcdef", std::nullopt),
          "op");
    }
    check(tx->commit(), "commit");
    state.PauseTiming();
    drop_recorded(store);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecordedUnits * 2);
}

// The same rows through two plain prepared upserts and nothing else.
void BM_RecordSyncPlainUpsert(benchmark::State& state) {
  auto& store = store_with(__func__, state);
  sqlite3* c = store.db->connection();
  sqlite3_stmt* source = nullptr;
  sqlite3_stmt* unit = nullptr;
  sqlite3_stmt* op = nullptr;
  sqlite3_prepare_v2(c,
                     "INSERT INTO sources (id, platform, canonical_path, status) VALUES"
                     " (?1, 'scrivener', '/novels/recorded', 'active') ON CONFLICT(id) DO UPDATE"
                     " SET updated_at = unixepoch()",
                     -1, &source, nullptr);
  sqlite3_prepare_v2(c,
                     "INSERT INTO source_units (id, source_id, external_id, title, order_index)"
                     " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET"
                     " title = excluded.title, order_index = excluded.order_index,"
                     " deleted_at = NULL",
                     -1, &unit, nullptr);
  sqlite3_prepare_v2(c,
                     "INSERT INTO sync_operations (id, source_id, source_unit_id,"
                     " operation_type, idempotency_key, content_hash, status, attempts)"
                     " VALUES (?1, ?2, ?3, 'create', ?4, '0123456789abcdef', 'pending', 1)"
                     " ON CONFLICT(idempotency_key) DO UPDATE SET status = 'pending',"
                     " attempts = attempts + 1",
                     -1, &op, nullptr);
  check(source && unit && op, "prepare plain");
  for (auto _ : state) {
    ++store.round;
    raw_exec(*store.db, "BEGIN");
    sqlite3_bind_text(source, 1, kRecorded.c_str(), -1, SQLITE_STATIC);
    check(sqlite3_step(source) == SQLITE_DONE, "plain source");
    sqlite3_reset(source);
    for (int u = 0; u < kRecordedUnits; ++u) {
      const std::string id = kRecorded + ":r" + std::to_string(u);
      const std::string external = "r" + std::to_string(u);
      const std::string title = "Recorded " + std::to_string(u);
      const std::string key = id + ":" + std::to_string(store.round) + ":3";
      const std::string op_id = "op-" + id + "-" + std::to_string(store.round);
      sqlite3_bind_text(unit, 1, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(unit, 2, kRecorded.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(unit, 3, external.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(unit, 4, title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(unit, 5, u);
      check(sqlite3_step(unit) == SQLITE_DONE, "plain unit");
      sqlite3_reset(unit);
      sqlite3_bind_text(op, 1, op_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 2, kRecorded.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 3, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(op, 4, key.c_str(), -1, SQLITE_STATIC);
      check(sqlite3_step(op) == SQLITE_DONE, "plain op");
      sqlite3_reset(op);
    }
    raw_exec(*store.db, "COMMIT");
    state.PauseTiming();
    drop_recorded(store);
    state.ResumeTiming();
  }
  sqlite3_finalize(source);
  sqlite3_finalize(unit);
  sqlite3_finalize(op);
  state.SetItemsProcessed(state.iterations() * kRecordedUnits * 2);
}

BENCHMARK(BM_BackoffList)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_CompleteBatch)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_Rebind)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_UnitDeleteCascade)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_SyncStatus)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_RecordSync)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordSyncPlainUpsert)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_interleaved_benchmarks(argc, argv); }
