/*
 * Reads, writes and removes one secret per service and user pair through libsecret. Each store
 * method runs its work on a detached thread under a time limit, and inside that a second try
 * follows a platform failure. All three operations begin with the same lookup, which fills an
 * Entry with the service connection and the matching items, then decide by how many items there
 * are and whether they are locked. Failures travel as coded errors, and the code matters to
 * control flow: it decides whether the connection is dropped and whether a removal may go on.
 */
#include "platform/secret_service.h"

#include "common/panic.h"

#include <libsecret/secret.h>
#include <string.h>  // explicit_bzero

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qc::platform {

std::optional<std::size_t> utf16_length(std::string_view text) {
  // Validation comes first because the count below trusts lead bytes. With an explicit length GLib
  // also rejects an embedded NUL, so such text gives none.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // The bytes C3 A9 count 1 (the lead byte, then a skipped continuation); F0 9F 98 80 counts 2.
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair in UTF-16
  }
  return units;
}

void wipe_secret(std::string& secret) {
  // The wipe must precede clear(), which only sets the length to zero and leaves the bytes in
  // place. explicit_bzero is used since a plain memset before that could be optimized away.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

namespace {

// Lookup and creation share this schema, so an item created here is found again by the same two
// attributes. It is static because the returned pointer must outlive the call.
const SecretSchema* credential_schema() {
  // DONT_MATCH_NAME: searches leave out the schema-name attribute, so items written without it
  // (by secret-tool, say) are found too.
  static const SecretSchema schema = {"com.quenbrix.companion.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The matching items, released together.
class Items {
 public:
  Items() = default;
  // Copying is deleted because two holders would each drop the same references.
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() {
    for (SecretItem* item : items_) g_object_unref(item);
  }
  // Takes over the references the list carries and frees only the list cells; the destructor drops
  // the references later. A null list adds nothing.
  void take(GList* list) {
    for (GList* l = list; l; l = l->next) items_.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
  }
  const std::vector<SecretItem*>& all() const { return items_; }

 private:
  std::vector<SecretItem*> items_;
};

Error failure(const char* code, std::string message) { return credential_failure(code, std::move(message)); }

// What a write or a removal answers when it is done.
CredentialResult done() { return std::optional<std::string>(); }

// Sorts an error by domain and code. Whatever is not recognised becomes a platform failure, the
// one kind that with_reconnect tries again, so moving an error between groups also changes whether
// it is retried.
const char* kind_of(const GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
    return kCredentialNoStorageAccess;
  }
  // An item that went away between the search and its use.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
    return kCredentialNoEntry;
  }
  return kCredentialPlatformFailure;
}

Error failure_of(ErrorPtr error) {
  return failure(kind_of(error.get()), error->message ? error->message : "secret service error");
}

// The service and the items of the entry, or the failure that ends the operation.
struct Entry {
  // Members are destroyed in reverse order, so the items are released before the service.
  ServicePtr service;
  Items items;
};

// Each D-Bus call of an operation is bounded too, so a thread given up on ends soon after.
void bound_calls(gpointer proxy) {
  // The timeout is in milliseconds and applies to each call separately, so several calls together
  // can still outlast it; within_limit bounds the wait for the whole operation.
  if (G_IS_DBUS_PROXY(proxy))
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(proxy), static_cast<gint>(kCredentialCallLimit.count()));
}

// The result is inverted from the usual: nullopt means success with `entry` filled, a value is the
// failure to return. Finding no item is still success here, because a write goes on to create one.
std::optional<Error> open_entry(const std::string& service, const std::string& user, Entry& entry) {
  if (service.empty() || user.empty()) return failure(kCredentialInvalid, "empty service or user");
  GError* raw = nullptr;
  // No session is opened here: loading or setting a secret opens an encrypted one when needed.
  entry.service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  // The temporary ErrorPtr lives to the end of the statement, so the message is copied before the
  // error is freed.
  if (raw) return failure(kCredentialPlatformFailure, ErrorPtr(raw)->message);
  if (!entry.service) return failure(kCredentialPlatformFailure, "no secret service");
  bound_calls(entry.service.get());

  GHashTable* attributes =
      secret_attributes_build(credential_schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
  // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK: locked items are listed, never unlocked.
  GList* found = secret_service_search_sync(entry.service.get(), credential_schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &raw);
  g_hash_table_unref(attributes);
  // Taken before the error check, so the references are released on the failure path too.
  entry.items.take(found);
  if (raw) return failure_of(ErrorPtr(raw));
  for (SecretItem* item : entry.items.all()) bound_calls(item);
  return std::nullopt;
}

bool any_locked(const Items& items) {
  for (SecretItem* item : items.all()) {
    if (secret_item_get_locked(item)) return true;
  }
  return false;
}

// User "ann" and service "mail" give "ann.mail". The label is for display; lookups go by the
// attributes.
std::string entry_label(const std::string& service, const std::string& user) { return user + "." + service; }

CredentialResult read_entry(const std::string& service, const std::string& user) {
  Entry entry;
  if (auto failed = open_entry(service, user, entry)) return std::move(*failed);
  const auto& items = entry.items.all();
  if (items.empty()) return failure(kCredentialNoEntry, "no matching item");
  // With two matches nothing tells which one is current, so neither is chosen.
  if (items.size() > 1) return failure(kCredentialAmbiguous, "more than one matching item");
  SecretItem* item = items.front();
  if (secret_item_get_locked(item)) return failure(kCredentialNoStorageAccess, "the keyring is locked");

  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
    if (raw) return failure_of(ErrorPtr(raw));
    return failure(kCredentialPlatformFailure, "the secret could not be loaded");
  }
  // The getter returns a reference of its own, which ValuePtr drops on the early returns below.
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return failure(kCredentialPlatformFailure, "the item holds no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
    return failure(kCredentialBadEncoding, "the stored secret is not UTF-8 text");
  }
  // The password copy lives in libsecret's secure memory; secret_password_free clears it.
  gchar* password = secret_value_unref_to_password(value.release(), &length);
  if (!password) return failure(kCredentialBadEncoding, "the stored secret is not text");
  // The text must be copied before secret_password_free clears the buffer. The explicit length
  // comes from the conversion above.
  CredentialResult result = std::optional<std::string>(std::string(password, length));
  secret_password_free(password);
  return result;
}

CredentialResult write_entry(const std::string& service, const std::string& user, const std::string& secret) {
  // Checked here as well as in open_entry, so that bad arguments are answered before the text is
  // examined or the service contacted.
  if (service.empty() || user.empty()) return failure(kCredentialInvalid, "empty service or user");
  const auto units = utf16_length(secret);
  if (!units) return failure(kCredentialBadEncoding, "the secret is not UTF-8 text");
  // The limit counts UTF-16 units, not bytes: 640 four-byte characters make 1280 units and pass,
  // while 641 make 1282 and are refused.
  if (*units > kMaxCredentialSecretUtf16Units) return failure(kCredentialTooLong, "the secret is too long");

  Entry entry;
  if (auto failed = open_entry(service, user, entry)) return std::move(*failed);
  const auto& items = entry.items.all();
  if (items.size() > 1) return failure(kCredentialAmbiguous, "more than one matching item");
  if (any_locked(entry.items)) return failure(kCredentialNoStorageAccess, "the keyring is locked");

  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  if (items.size() == 1) {
    // The one item keeps its place and attributes; only its secret changes.
    if (!secret_item_set_secret_sync(items.front(), value.get(), nullptr, &raw)) {
      return raw ? failure_of(ErrorPtr(raw)) : failure(kCredentialPlatformFailure, "set secret failed");
    }
    return done();
  }

  CollectionPtr collection(secret_collection_for_alias_sync(entry.service.get(), SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &raw));
  // An error and a plain null are different answers: the first means the lookup failed, the second
  // that no collection has the default alias.
  if (raw) return failure_of(ErrorPtr(raw));
  if (collection) bound_calls(collection.get());
  if (!collection) return failure(kCredentialNoStorageAccess, "no default keyring");
  // The earlier lock check looked at matching items, and there are none on this path, so the
  // collection's own lock has to be tested before creating in it.
  if (secret_collection_get_locked(collection.get())) {
    return failure(kCredentialNoStorageAccess, "the keyring is locked");
  }
  GHashTable* attributes =
      secret_attributes_build(credential_schema(), "service", service.c_str(), "user", user.c_str(), nullptr);
  const std::string label = entry_label(service, user);
  // With the replace flag, an item with the same attributes that appeared in this collection since
  // the search is overwritten instead of gaining a twin.
  SecretItem* created = secret_item_create_sync(collection.get(), credential_schema(), attributes, label.c_str(),
                                                value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw);
  g_hash_table_unref(attributes);
  if (created) g_object_unref(created);
  if (raw) return failure_of(ErrorPtr(raw));
  if (!created) return failure(kCredentialPlatformFailure, "the item could not be created");
  return done();
}

CredentialResult remove_entry(const std::string& service, const std::string& user) {
  Entry entry;
  if (auto failed = open_entry(service, user, entry)) return std::move(*failed);
  if (entry.items.all().empty()) return failure(kCredentialNoEntry, "no matching item");
  // A locked item cannot be deleted without a prompt; none is deleted, so the answer is whole.
  if (any_locked(entry.items)) return failure(kCredentialNoStorageAccess, "the keyring is locked");
  for (SecretItem* item : entry.items.all()) {
    GError* raw = nullptr;
    if (secret_item_delete_sync(item, nullptr, &raw)) continue;
    if (!raw) return failure(kCredentialPlatformFailure, "delete failed");
    ErrorPtr error(raw);
    // An item that vanished since the search is already in the wanted state, so the loop goes on
    // to the next one. Any other error stops it, and items deleted before that stay deleted. The
    // string_view makes this a comparison of text, not of pointers.
    if (kind_of(error.get()) != std::string_view(kCredentialNoEntry)) return failure_of(std::move(error));
  }
  return done();
}

// libsecret keeps one connection to the service for the process, and a program without a running
// main loop (companion-devtool) never hears that the service restarted: every call then goes to
// the old daemon's name and fails. A platform failure drops that connection and tries once more.
CredentialResult with_reconnect(const std::function<CredentialResult()>& body) {
  // The body runs at most twice, and the second answer is final. Each run repeats the whole
  // operation including its search, so a write whose first try did create the item finds it and
  // updates it.
  CredentialResult result = body();
  if (result || result.error_record().code != kCredentialPlatformFailure) return result;
  secret_service_disconnect();
  return body();
}

}  // namespace

CredentialResult within_limit(std::function<CredentialResult()> op, std::chrono::milliseconds limit) {
  // Owned jointly by the waiting caller and the thread, so a thread that finishes after the limit
  // still writes into live memory.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<CredentialResult> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, op = std::move(op)] {
      run_guarded([&] {
        // Runs before the mutex is taken. Holding it during the operation would keep the waiter
        // from reacquiring it, and the limit would not be kept.
        CredentialResult r = op();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(r);
        shared->cv.notify_all();
      });
    }).detach();
  } catch (const std::system_error&) {
    return failure(kCredentialPlatformFailure, "no thread for the secret service call");
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  // The predicate covers a result stored before the wait begins, as well as spurious wakeups.
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    // Giving up does not cancel the operation: a write or removal reported as failed here may
    // still take effect afterwards.
    return failure(kCredentialPlatformFailure, "the secret service did not answer in time");
  }
  return std::move(*shared->result);
}

CredentialResult SecretServiceStore::read(const std::string& service, const std::string& user) {
  // The outer lambda copies both strings because the thread can outlive the caller's references.
  // The inner one may refer to those copies, as with_reconnect calls it before returning. The
  // limit spans both tries.
  return within_limit([service, user] { return with_reconnect([&] { return read_entry(service, user); }); },
                      kCredentialCallLimit);
}

CredentialResult SecretServiceStore::write(const std::string& service, const std::string& user,
                                           const std::string& secret) {
  // The thread's own copy of the secret is wiped when it is done with it, whoever waits.
  auto copy = std::make_shared<std::string>(secret);
  // Copies of the lambda share the one string through the pointer, so a single wipe reaches it.
  return within_limit(
      [service, user, copy] {
        auto result = with_reconnect([&] { return write_entry(service, user, *copy); });
        // Wiped only after with_reconnect returns, since a second try needs the secret intact.
        wipe_secret(*copy);
        return result;
      },
      kCredentialCallLimit);
}

CredentialResult SecretServiceStore::remove(const std::string& service, const std::string& user) {
  return within_limit([service, user] { return with_reconnect([&] { return remove_entry(service, user); }); },
                      kCredentialCallLimit);
}

}  // namespace qc::platform
