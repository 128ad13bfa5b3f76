/*
 * Binds the command names for account scopes, the offline queue, credentials and watched sources
 * to the functions that do the work. Each handler passes its arguments on and turns the result
 * into a reply, through a JSON converter or as null when there is no value to return. The handlers
 * outlive registration, so they capture shared pointers by value and build anything else they need
 * on each call.
 */
#include "sync/commands/account_commands.h"

#include <memory>

#include "core/dispatcher.h"
#include "platform/secret_service.h"
#include "sync/account_scopes.h"
#include "sync/credential.h"
#include "sync/legacy_import.h"
#include "sync/offline_queue.h"
#include "sync/source_listing.h"

namespace qc::sync {

namespace {

// Keeps a missing value apart from an empty one: no text becomes null, an empty text stays "".
Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Flags left out count as false: signing in then adopts no older data, and clearing keeps the last
// scope. A missing epoch is passed on as missing, which skips the epoch comparison.
void register_scope_commands(Dispatcher& d) {
  d.bind("set_account_scope",
         [](App& app, std::string account_id, std::optional<bool> adopt_legacy,
            std::optional<std::string> legacy_account_id, std::optional<std::uint64_t> epoch) -> Reply {
           return reply_with(
               set_account_scope(app.state(), account_id, adopt_legacy.value_or(false), legacy_account_id, epoch),
               plain_json);
         });
  d.bind("clear_account_scope",
         [](App& app, std::optional<bool> clear_last, std::optional<std::uint64_t> epoch) -> Reply {
           return reply_null(clear_account_scope(app.state(), clear_last.value_or(false), epoch));
         });
  d.bind("restore_last_account_scope", [](App& app, std::optional<std::uint64_t> epoch) -> Reply {
    return reply_with(restore_last_account_scope(app.state(), epoch), plain_json);
  });
  // Without an account id the current scope is purged; the reply is false when there was none.
  d.bind("purge_account_data",
         [](App& app, std::optional<std::string> account_id, std::optional<std::uint64_t> epoch) -> Reply {
           return reply_with(purge_account_data(app.state(), account_id, epoch), plain_json);
         });
}

// The epoch is required for these commands, unlike the scope commands, so a queue call has to name
// the account transition it belongs to.
void register_queue_commands(Dispatcher& d, const std::shared_ptr<IdentityEnv>& identity) {
  d.bind("load_offline_queue", [](App& app, std::string key, std::uint64_t epoch) -> Reply {
    return reply_with(load_offline_queue(app.state(), key, epoch), optional_text_json);
  });
  // Copying the shared pointer into the handler matters, because the reference parameter is gone
  // once registration returns.
  d.bind("save_offline_queue",
         [identity](App& app, std::string key, std::string queue_json, std::uint64_t epoch) -> Reply {
           return reply_null(save_offline_queue(app.state(), *identity, key, queue_json, epoch));
         });
  d.bind("clear_offline_queue", [](App& app, std::string key, std::uint64_t epoch) -> Reply {
    return reply_null(clear_offline_queue(app.state(), key, epoch));
  });
}

// All four handlers capture the same session object, so a delete or an invalidation acts on the
// copy that get_credential is given. A session created inside a handler would be lost after one
// call.
void register_credential_commands(Dispatcher& d, const std::shared_ptr<platform::CredentialStore>& store) {
  // One session copy for the life of the dispatcher, which is the life of the process.
  auto session = std::make_shared<SessionCredential>();
  d.bind("get_credential", [session, store](App& app, std::string key) -> Reply {
    // The context only bundles the state, store and session for this one call; the captured
    // pointers keep the last two alive.
    CredentialContext ctx{app.state(), *store, *session};
    return reply_with(get_credential(ctx, key), optional_text_json);
  });
  d.bind("store_credential",
         [session, store](App& app, std::string key, std::string value, std::optional<std::uint64_t> epoch) -> Reply {
           CredentialContext ctx{app.state(), *store, *session};
           // The result is kept in a local so that the wipe runs after both success and failure.
           // Wiping has to follow the call, which still needs the value, and returning the call
           // directly would skip it.
           auto stored = store_credential(ctx, key, value, epoch);
           platform::wipe_secret(value);
           return reply_with(std::move(stored), credential_storage_json);
         });
  d.bind("delete_credential", [session, store](App& app, std::string key, std::optional<std::uint64_t> epoch) -> Reply {
    CredentialContext ctx{app.state(), *store, *session};
    return reply_null(delete_credential(ctx, key, epoch));
  });
  // Takes a required epoch, whereas storing or deleting a credential can leave it out.
  d.bind("invalidate_account_session", [session, store](App& app, std::uint64_t epoch) -> Reply {
    CredentialContext ctx{app.state(), *store, *session};
    return reply_null(invalidate_account_session(ctx, epoch));
  });
}

void register_source_commands(Dispatcher& d) {
  d.bind("list_watched_sources",
         [](App& app) -> Reply { return reply_with(list_watched_sources(app.state()), watched_sources_json); });
  d.bind("import_legacy_sources", [](App& app, std::vector<LegacySourceEntry> entries) -> Reply {
    return reply_with(import_legacy_sources(app.state(), entries), plain_json);
  });
}

}  // namespace

// The credential store goes only to the credential commands and the identity only to the queue
// commands; the handlers' own copies keep both alive after this returns.
void register_account_commands(Dispatcher& dispatcher, std::shared_ptr<platform::CredentialStore> credentials,
                               std::shared_ptr<IdentityEnv> identity) {
  register_scope_commands(dispatcher);
  register_queue_commands(dispatcher, identity);
  register_credential_commands(dispatcher, credentials);
  register_source_commands(dispatcher);
}

}  // namespace qc::sync
