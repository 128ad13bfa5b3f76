/*
 * Checks a diagnostics bundle, then marks its journal rows once it was exported. Preparing and
 * acknowledging run the same bundle check, so a bundle refused for upload cannot be acknowledged
 * either.
 */
#include "diagnostics/upload.h"

#include "core/app.h"
#include "core/state.h"
#include "diagnostics/build_info.h"
#include "diagnostics/bundle.h"
#include "diagnostics/fields.h"
#include "diagnostics/redact.h"
#include "store/exports.h"

namespace qc::diagnostics {

// Cuts the text into runs of token characters and judges each run once, so a run that looks like
// both an address and a secret counts as one finding.
std::size_t leak_scan_findings(std::string_view text, std::string_view own_build_id) {
  std::size_t findings = 0;
  auto judge = [&](std::string_view run) {
    if (run == own_build_id) return;
    if (looks_like_email(run) || holds_secret(run)) ++findings;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_token_char(text[i])) continue;
    // Separators in a row leave an empty run, which is skipped.
    if (start < i) judge(text.substr(start, i - start));
    start = i + 1;
  }
  // The last run has no separator after it to end it.
  if (start < text.size()) judge(text.substr(start));
  return findings;
}

Result<std::string> check_bundle_for_upload(const Json& bundle) {
  // The flag must be present, boolean and false; a missing flag or a 0 is refused.
  const bool declared = bundle.is_object() && bundle.contains("manuscript_text_included") &&
                        bundle["manuscript_text_included"].is_boolean() &&
                        !bundle["manuscript_text_included"].get<bool>();
  if (!declared) return fail("bundle_not_declared_redacted");
  auto text = canonical_json(bundle);
  if (!text) return text;
  if (const std::size_t findings = leak_scan_findings(*text, kBuildId)) {
    return fail("bundle_leak_scan_failed:" + std::to_string(findings));
  }
  // Measured on the canonical text, in bytes; exactly the limit still passes.
  if (text->size() > kBundleSizeLimit) return fail("bundle_too_large");
  return text;
}

Result<Json> prepare_diagnostic_upload(const Json& bundle, bool user_confirmed) {
  if (!user_confirmed) return fail(kUploadNeedsConfirmation);
  auto checked = check_bundle_for_upload(bundle);
  if (!checked) return std::move(checked).take_error();
  return bundle;
}

Status acknowledge_diagnostic_export(App& app, std::string_view export_id, const Json& bundle) {
  auto checked = check_bundle_for_upload(bundle);
  if (!checked) return std::move(checked).take_error();
  // Computed before the store is locked, to keep that lock short.
  auto digest = bundle_digest(bundle);
  if (!digest) return std::move(digest).take_error();
  auto db = lock_store(app.state());
  if (!db) return fail(kDiagnosticStoreUnavailable);
  auto acknowledged = store::ack_diagnostic_export_rows(db->db(), export_id, *digest, unix_seconds_now());
  if (!acknowledged) return fail(acknowledged.error());
  return {};
}

}  // namespace qc::diagnostics
