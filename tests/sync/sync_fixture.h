#pragma once
// Manuscripts on disk for the sync tests: Final Draft files from paragraphs, and Scrivener
// bundles from the readers' bundle fixture.
#include <map>
#include <stdexcept>
#include <string>

#include "readers/scriv_fixture.h"
#include "readers/source_read.h"
#include "store/store_test_support.h"
#include "testing/placeholder_file_system.h"

namespace qc::sync::testing {

using readers::testing::binder_item;
using readers::testing::children;
using readers::testing::cocoa_rtf;
using readers::testing::make_bundle;
using readers::testing::not_in_compile;
using readers::testing::scrivx;
using readers::testing::write_file;

// Real files under /dev/shm when the machine has it, as the store tests keep theirs.
using store::testing::TempFolder;

inline std::string fdx_paragraph(const std::string& type, const std::string& text, const std::string& attributes = "") {
  return "<Paragraph Type=\"" + type + "\"" + attributes + "><Text>" + text + "</Text></Paragraph>";
}
inline std::string scene(const std::string& heading, const std::string& attributes = "") {
  return fdx_paragraph("Scene Heading", heading, attributes);
}
inline std::string action(const std::string& text) { return fdx_paragraph("Action", text); }

inline std::string fdx_document(const std::string& paragraphs, const std::string& title_page = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FinalDraft DocumentType=\"Script\" Version=\"5\">"
         "<Content>" +
         paragraphs + "</Content>" + title_page + "</FinalDraft>\n";
}

// Marks the files whose path holds a given part as cloud-only placeholders.
using qc::testing::PlaceholderFileSystem;

}  // namespace qc::sync::testing

#include <memory>

#include "core/state.h"
#include "env/probe.h"
#include "store/metadata_db.h"
#include "store/sources.h"
#include "sync/source_identity.h"
#include "testing/fake_prober.h"

namespace qc::sync::testing {

// A real store file in the temp folder, held by an AppState as the program holds it, and an
// identity environment whose prober runs inline (or pretends to hang).
struct StoreRig {
  TempFolder tmp;
  AppState state;
  std::shared_ptr<qc::testing::FakeProber> prober = std::make_shared<qc::testing::FakeProber>();
  IdentityEnv env;

  StoreRig() {
    auto db = store::migrate_schema((tmp.path() / "companion.sqlite3").string());
    if (!db.ok()) throw std::runtime_error(db.error().text());
    *state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
    env.prober = prober;
    env.cache = std::make_shared<IdentityCache>();
  }
  store::MetadataDb& db() { return **state.db.lock(); }

  void add_source(const std::string& id, const std::string& path, const std::optional<std::string>& fingerprint,
                  std::int64_t updated_at = 1000, const std::string& status = store::kSourceStatusActive) {
    store::SourceUpsert row;
    row.id = id;
    row.platform = platform_of_path(path);
    row.canonical_path = path;
    row.fingerprint = fingerprint;
    row.status = status;
    auto put = store::upsert_source(db(), row);
    if (!put.ok()) throw std::runtime_error(put.error().text());
    set_updated_at(id, updated_at);
  }
  void set_updated_at(const std::string& id, std::int64_t at) {
    auto stmt = db().prepare("UPDATE sources SET updated_at = ?1 WHERE id = ?2");
    stmt->bind_int(1, at).bind_text(2, id);
    (void)stmt->run();
  }
  std::optional<std::string> column(const std::string& id, const std::string& column_name) {
    // Column names come from the tests' own literals.
    auto stmt = db().prepare("SELECT " + column_name + " FROM sources WHERE id = ?1");
    stmt->bind_text(1, id);
    auto value = stmt->query_optional_text();
    return value.ok() ? *value : std::nullopt;
  }
  std::int64_t count(const std::string& sql) {
    auto stmt = db().prepare(sql);
    auto value = stmt->query_optional_int();
    return value.ok() && *value ? **value : -1;
  }
};

// A bundle with one document and the given project identifier (none: the binder digest).
inline std::filesystem::path make_identified_bundle(const std::filesystem::path& folder, const std::string& name,
                                                    const std::string& identifier) {
  std::string binder = scrivx(binder_item("U1", "Text", "One"));
  const std::string from = "Identifier=\"PROJ-1\"";
  binder.replace(binder.find(from), from.size(), identifier.empty() ? "" : "Identifier=\"" + identifier + "\"");
  return make_bundle(folder, name, binder, std::map<std::string, std::string>{{"U1", cocoa_rtf("one")}});
}

}  // namespace qc::sync::testing
