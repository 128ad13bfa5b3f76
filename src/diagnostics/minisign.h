#pragma once
// Verification of update files signed in the minisign format. The configured public key and the
// manifest's signature are each the base64 text of the whole minisign file (comment line and key
// or signature lines), as the release tooling publishes them.
#include <string>
#include <string_view>

#include "common/result.h"

namespace qc::diagnostics {

// Checks `file` against `signature_b64` with `public_key_b64`: the key ids must match, the
// signature ("Ed" over the file, or "ED" over its BLAKE2b-512 digest) must verify, and so must the
// global signature over the signature and the trusted comment. Anything malformed or of an
// unknown algorithm is refused; the error text says which check failed. Answers the verified
// trusted comment's text.
Result<std::string> verify_minisign(std::string_view file, std::string_view signature_b64,
                                    std::string_view public_key_b64);

}  // namespace qc::diagnostics
