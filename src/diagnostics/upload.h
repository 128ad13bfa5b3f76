#pragma once
// The checks a diagnostics bundle passes before it leaves the machine, and the acknowledgement
// after its upload, which marks the journal rows it carried.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace qc {
class App;
}

namespace qc::diagnostics {

inline constexpr std::size_t kBundleSizeLimit = 65'536;
inline constexpr const char* kUploadNeedsConfirmation = "diagnostic upload requires explicit user confirmation";

// Number of tokens of the text that look like an e-mail address or a credential. A token equal
// to `own_build_id` is the program's public build id, which every bundle carries, and is not one.
std::size_t leak_scan_findings(std::string_view text, std::string_view own_build_id);

// In order: declared redacted, serialisable, no leak, small enough. Answers the canonical text.
Result<std::string> check_bundle_for_upload(const Json& bundle);

Result<Json> prepare_diagnostic_upload(const Json& bundle, bool user_confirmed);
Status acknowledge_diagnostic_export(App& app, std::string_view export_id, const Json& bundle);

}  // namespace qc::diagnostics
