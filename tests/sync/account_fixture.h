/*
 * Lets a test send an account command by name, read the reply as one line of text, and then look
 * at the store, the settings and the keyring behind it. Commands are registered first and the
 * store is put into the shared state afterwards, so a rig built without one shows how the commands
 * answer when no store is available.
 */
#pragma once
// The account commands on the headless desktop over a real store file, with a fake keyring.
#include <memory>
#include <stdexcept>
#include <string>

#include "core/harness.h"
#include "store/metadata_db.h"
#include "store/settings.h"
#include "store/store2_support.h"
#include "sync/commands/account_commands.h"
#include "testing/fake_credential_store.h"

namespace qc::sync::testing {

// tmp is declared before h and is therefore destroyed after it, so the state lets go of the store
// before the folder holding its file goes away.
struct AccountRig {
  store::testing::TempFolder tmp;
  qc::testing::Harness h;
  std::shared_ptr<qc::testing::FakeCredentialStore> keyring = std::make_shared<qc::testing::FakeCredentialStore>();

  explicit AccountRig(bool with_store = true) {
    register_account_commands(h.dispatcher, keyring, make_identity_env(h.app.env()));
    if (!with_store) return;
    auto db = store::migrate_schema(db_path().string());
    if (!db.ok()) throw std::runtime_error(db.error().text());
    *h.state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
  }
  std::filesystem::path db_path() const { return tmp.path() / "companion.sqlite3"; }
  // Only for a rig built with a store, because the pointer in the state is dereferenced unchecked.
  store::MetadataDb& db() { return **h.state.db.lock(); }
  std::string line(const std::string& name, Json args = Json::object()) { return h.line(name, std::move(args)); }

  // A failed read and an absent key both come back as nullopt.
  std::optional<std::string> setting(const std::string& key) {
    auto value = store::settings_get(db(), key);
    return value.ok() ? *value : std::nullopt;
  }
  void put(const std::string& key, const std::string& value) {
    if (!store::settings_put(db(), key, value).ok()) throw std::runtime_error("settings_put");
  }
  // A query that fails or yields no value gives -1, which no COUNT can return, so it cannot pass
  // for an empty table.
  std::int64_t count(const std::string& sql) {
    auto stmt = db().prepare(sql);
    auto value = stmt->query_optional_int();
    return value.ok() && *value ? **value : -1;
  }
  void exec(const std::string& sql) {
    if (!db().execute_batch(sql).ok()) throw std::runtime_error(sql);
  }
};

}  // namespace qc::sync::testing
