/*
 * Follows the refresh token through the keyring, a copy in session memory and the
 * credential_tainted setting, which together decide what a read answers. A failed keyring write
 * keeps the token in memory and sets the mark, and while the mark is set the keyring entry is
 * ignored. Without the mark the keyring is asked first, and memory answers only when that read
 * fails for a reason other than a missing entry. Failures are injected through the fake keyring's
 * error fields, where an empty string means that the operation works.
 */
#include "sync/credential.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sync/account_fixture.h"

namespace qc::sync {
namespace {

using testing::AccountRig;

// Both names have to equal the ones the commands use, because the tests also read and fill the
// fake keyring directly under them.
constexpr const char* kService = "com.quenbrix.companion";
constexpr const char* kUser = "quenbrix_refresh_token";

const Json kGet = {{"key", kUser}};
Json store_args(const std::string& value) { return {{"key", kUser}, {"value", value}}; }
const std::string kDurable = R"(ok {"durable":true,"backend":"os_keyring"})";
const std::string kSession = R"(ok {"durable":false,"backend":"session_memory"})";

TEST(Credential, DurableStoreIsReadBackFromTheKeyring) {
  AccountRig rig;
  EXPECT_EQ(rig.line("get_credential", kGet), "ok null");
  EXPECT_EQ(rig.line("store_credential", store_args("tok-1")), R"(ok {"durable":true,"backend":"os_keyring"})");
  EXPECT_EQ(rig.keyring->held(kService, kUser), "tok-1");
  EXPECT_EQ(rig.setting("credential_tainted"), std::nullopt);
  EXPECT_EQ(rig.line("get_credential", kGet), R"(ok "tok-1")");
  // The entry gone from the keyring: null, not an older copy.
  ASSERT_TRUE(rig.keyring->remove(kService, kUser).ok());
  EXPECT_EQ(rig.line("get_credential", kGet), "ok null");
}

TEST(Credential, FailedWriteKeepsASessionCopyAndTaints) {
  AccountRig rig;
  rig.keyring->put(kService, kUser, "older");
  // Only writing fails here; removal still works, which is how the older entry can disappear
  // although the new token never reached the keyring.
  rig.keyring->write_error = platform::kCredentialNoStorageAccess;
  EXPECT_EQ(rig.line("store_credential", store_args("tok-2")), R"(ok {"durable":false,"backend":"session_memory"})");
  EXPECT_EQ(rig.keyring->held(kService, kUser), std::nullopt);  // the older durable token is gone
  EXPECT_EQ(rig.setting("credential_tainted"), "1");
  EXPECT_EQ(rig.line("get_credential", kGet), R"(ok "tok-2")");
  // A durable store afterwards clears the mark and answers the keyring again.
  rig.keyring->write_error = "";
  // The mark has to go together with the successful write, or the next read would still ignore the
  // keyring and miss tok-3.
  EXPECT_EQ(rig.line("store_credential", store_args("tok-3")), R"(ok {"durable":true,"backend":"os_keyring"})");
  EXPECT_EQ(rig.setting("credential_tainted"), std::nullopt);
  EXPECT_EQ(rig.line("get_credential", kGet), R"(ok "tok-3")");
}

TEST(Credential, ADurableStoreLeavesNoOlderSessionCopyForALockedKeyringToAnswer) {
  AccountRig rig;
  rig.keyring->write_error = platform::kCredentialNoStorageAccess;
  // This failed write leaves "older" in session memory. The durable write that follows has to drop
  // that copy, not merely clear the mark.
  ASSERT_EQ(rig.line("store_credential", store_args("older")), kSession);
  rig.keyring->write_error = "";
  ASSERT_EQ(rig.line("store_credential", store_args("newer")), kDurable);
  // The keyring locks: its entry cannot be read, and the answer falls back to the session copy,
  // which must not be the token the durable one replaced.
  rig.keyring->read_error = platform::kCredentialNoStorageAccess;
  EXPECT_EQ(rig.line("get_credential", kGet), "ok null");
}

TEST(Credential, ReadFailuresFallBackToTheSessionCopyButNoEntryDoesNot) {
  AccountRig rig;
  rig.keyring->write_error = platform::kCredentialPlatformFailure;
  ASSERT_EQ(rig.line("store_credential", store_args("session-tok")), kSession);
  // The mark is removed by hand to test the session copy without it; while it is set, reads answer
  // from memory and the keyring's reply would not matter.
  rig.exec("DELETE FROM settings WHERE key = 'credential_tainted'");
  // Not tainted, no entry: signed out, even with a session copy in memory.
  EXPECT_EQ(rig.line("get_credential", kGet), "ok null");
  // A keyring that cannot be read does not prove that the user is signed out, unlike one that
  // reports no entry, so the copy in memory is used.
  rig.keyring->read_error = platform::kCredentialNoStorageAccess;
  EXPECT_EQ(rig.line("get_credential", kGet), R"(ok "session-tok")");
}

TEST(Credential, InvalidateIgnoresTheDurableEntryUntilTheNextStoreOrDelete) {
  AccountRig rig;
  // A scope is set first so that the checks after the invalidation can show that both the current
  // and the last scope were cleared.
  ASSERT_EQ(rig.line("set_account_scope", {{"accountId", "me"}}).rfind("ok ", 0), 0u);
  ASSERT_EQ(rig.line("store_credential", store_args("tok")), kDurable);
  ASSERT_EQ(rig.line("begin_account_transition").rfind("ok ", 0), 0u);
  // The current epoch is 1, so 0 is refused before anything changes, as the still absent mark
  // shows.
  EXPECT_EQ(rig.line("invalidate_account_session", {{"transitionEpoch", 0}}), R"(err "stale account transition")");
  EXPECT_EQ(rig.setting("credential_tainted"), std::nullopt);
  EXPECT_EQ(rig.line("invalidate_account_session", {{"transitionEpoch", 1}}), "ok null");
  EXPECT_EQ(rig.keyring->held(kService, kUser), "tok");  // left in place, ignored
  EXPECT_EQ(rig.setting("credential_tainted"), "1");
  EXPECT_EQ(rig.setting("last_account_scope"), std::nullopt);
  EXPECT_EQ(rig.db().current_scope(), std::nullopt);
  // The durable store left no copy in memory and the mark hides the keyring entry, so there is no
  // token to answer.
  EXPECT_EQ(rig.line("get_credential", kGet), "ok null");
  // Deleting removes the entry that was being ignored, and only then is it right to drop the mark.
  EXPECT_EQ(rig.line("delete_credential", kGet), "ok null");
  EXPECT_EQ(rig.keyring->held(kService, kUser), std::nullopt);
  EXPECT_EQ(rig.setting("credential_tainted"), std::nullopt);
}

TEST(Credential, DeleteThatCannotClearTheEntryAnswersItsKindAndKeepsItIgnored) {
  struct Case {
    std::string error;  // empty: the removal succeeds
    std::string answer;
    std::string then_get;
  };
  const Case cases[] = {
      {"", "ok null", "ok null"},
      // The keyring says there was none, yet one turns up later: it is answered again.
      {platform::kCredentialNoEntry, "ok null", R"(ok "durable-tok")"},
      {platform::kCredentialNoStorageAccess, R"(err "could not clear the stored credential: no_storage_access")",
       "ok null"},
      {platform::kCredentialPlatformFailure, R"(err "could not clear the stored credential: platform_failure")",
       "ok null"},
      {platform::kCredentialAmbiguous, R"(err "could not clear the stored credential: ambiguous")", "ok null"},
  };
  for (const auto& c : cases) {
    AccountRig rig;
    // The failed write puts a token into session memory and sets the mark; the direct put then
    // adds a keyring entry, which write_error does not stop. The delete thus starts with both
    // copies present and the mark set.
    rig.keyring->write_error = platform::kCredentialPlatformFailure;
    ASSERT_EQ(rig.line("store_credential", store_args("session-tok")), kSession);
    rig.keyring->put(kService, kUser, "durable-tok");
    rig.keyring->remove_error = c.error;
    EXPECT_EQ(rig.line("delete_credential", kGet), c.answer) << c.answer;
    const bool failed = c.answer.rfind("err", 0) == 0;
    // The session copy goes in every case; the mark stays exactly when an entry was left behind.
    EXPECT_EQ(rig.setting("credential_tainted"), failed ? std::optional<std::string>("1") : std::nullopt) << c.answer;
    rig.keyring->remove_error = "";
    // After a failed removal the entry is still in the keyring, but the mark hides it and the
    // session copy is gone, so the answer is null. After "no entry" the mark is cleared, so the
    // token still held by the fake is returned.
    EXPECT_EQ(rig.line("get_credential", kGet), c.then_get) << c.answer;
  }
  // The delete never reads the secret first.
  AccountRig rig;
  // A read would fail with this error, so the delete succeeds only if it goes straight to the
  // removal.
  rig.keyring->read_error = platform::kCredentialBadEncoding;
  rig.keyring->put(kService, kUser, "unreadable");
  EXPECT_EQ(rig.line("delete_credential", kGet), "ok null");
  EXPECT_EQ(rig.keyring->reads, 0);
  EXPECT_EQ(rig.keyring->held(kService, kUser), std::nullopt);
}

TEST(Credential, KeyAndStoreRefusals) {
  AccountRig rig;
  const Json other = {{"key", "access_token"}};
  EXPECT_EQ(rig.line("get_credential", other), R"(err "unknown credential key")");
  EXPECT_EQ(rig.line("store_credential", {{"key", "access_token"}, {"value", "v"}}), R"(err "unknown credential key")");
  EXPECT_EQ(rig.line("delete_credential", other), R"(err "unknown credential key")");
  // An unknown key is refused before the keyring is touched for a write or a removal.
  EXPECT_EQ(rig.keyring->writes + rig.keyring->removes, 0);
  ASSERT_EQ(rig.line("begin_account_transition").rfind("ok ", 0), 0u);
  EXPECT_EQ(rig.line("store_credential", store_args("t")), kDurable);  // no epoch: never stale

  AccountRig no_store(/*with_store=*/false);
  // The missing store is reported even for an unknown key, so in this command the store check
  // comes before the key check.
  EXPECT_EQ(no_store.line("get_credential", other), R"(err "local database unavailable")");
  EXPECT_EQ(no_store.line("get_credential", kGet), R"(err "local database unavailable")");
  EXPECT_EQ(no_store.line("invalidate_account_session", {{"transitionEpoch", 0}}),
            R"(err "local database unavailable")");
}

TEST(Credential, PoisonedSessionCopyIsAnswered) {
  AccountRig rig;
  SessionCredential session;
  try {
    // The exception leaves the block while the lock is held, which marks the lock as poisoned for
    // later users.
    auto lock = session.guarded().lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  // The functions are called directly with this context, because the rig's commands do not use the
  // poisoned session object made here.
  CredentialContext ctx{rig.h.state, *rig.keyring, session};
  // The keyring write has to fail so that storing turns to the session copy and meets the poisoned
  // lock.
  rig.keyring->write_error = platform::kCredentialTooLong;
  EXPECT_EQ(store_credential(ctx, kUser, "t", std::nullopt).error(), kPoisonedLock);
  // No transition has begun, so epoch 0 is current and the refusal comes from the lock, not from a
  // stale epoch.
  EXPECT_EQ(invalidate_account_session(ctx, 0).error(), kPoisonedLock);
}

TEST(CredentialStorageForm, SaysWhereTheCredentialWent) {
  EXPECT_EQ(credential_storage_json({false, "session_memory"}).dump(),
            R"({"durable":false,"backend":"session_memory"})");
}

}  // namespace
}  // namespace qc::sync
