#pragma once
// Account scopes: one database serves every account that signs in on the machine, each one's
// rows and keys kept apart under a scope derived from the account id. Sign-in makes a scope
// current and may hand it the rows made before accounts existed and those of an older account.
#include <optional>
#include <string>

#include "store/metadata_db.h"

namespace qc::store {

// 16 lower-case hex digits of the 64-bit FNV-1a digest of the account id's bytes.
std::string account_scope_for(const std::string& account_id);

// One transaction: consumes `legacy_adoption_pending` (adopting the rows of no account when
// `adopt_legacy` is set), moves the rows of the older account (merging each of its sources into
// a single twin of the new scope), remembers the scope under `last_account_scope`, and only
// after the commit makes it current. All or nothing.
StoreResult<std::string> adopt_legacy_scope(MetadataDb& db, const std::string& account_id,
                                            const std::optional<std::string>& legacy_account_id, bool adopt_legacy);

// Makes the remembered scope current (true), or clears the current scope when none is stored
// (false). A failed read changes nothing.
StoreResult<bool> get_last_account_scope(MetadataDb& db);

// One transaction: sets `credential_tainted`, forgets `last_account_scope`; then clears the
// current scope. On failure nothing changes.
StoreStatus taint_credential_scope(MetadataDb& db);

}  // namespace qc::store
