/*
 * Holds the fixed table of commands: each row gives a name, a shape and the list of keyed
 * arguments the command takes. The argument lists are constants defined first, and rows with the
 * same needs share one. find_command gives a row by name, and read_arguments walks a row's list,
 * so the kind and path form written here decide how a request is decoded. The data is constant, so
 * reading it needs no lock.
 */
#include "core/command_table.h"

#include <array>

namespace qc {

namespace {

using K = ArgKind;
using S = Shape;
// Entries marked with this have their path resolved through canonical_manuscript_path before the
// command sees it. An entry without a third item takes ArgSpec's default form.
constexpr PathForm C = PathForm::Canonical;

// N must equal the number of entries written. Too many fail to compile, but too few leave
// default-made entries at the end, which read_arguments would treat as further arguments.
template <std::size_t N>
using Args = std::array<ArgSpec, N>;

// Shared by the commands without arguments; read_arguments then has nothing to loop over and
// succeeds with an empty list.
constexpr Args<0> kNone{};

// Account transitions, sync and scan jobs, manuscript readers.
constexpr Args<6> kSyncToQuenbrix{{{"projectPath", K::Text, C},
                                   {"apiUrl", K::Text},
                                   {"sourceScope", K::SourceScopeRecord},
                                   {"destinationProjectId", K::OptText},
                                   {"transitionEpoch", K::U64},
                                   {"retryNow", K::OptBool}}};
constexpr Args<1> kProjectPath{{{"projectPath", K::Text, C}}};
constexpr Args<1> kPath{{{"path", K::Text}}};
// The parse commands read only a watched source, whose key is canonical.
constexpr Args<1> kWatchedPath{{{"path", K::Text, C}}};

// Source watching.
constexpr Args<2> kStartWatching{{{"path", K::Text, PathForm::CanonicalWhenPresent}, {"ownerEpoch", K::OptU64}}};
// Here ownerEpoch may be left out or null, which stop_watching receives as an empty optional.
// remove_source uses kPathOwner below, where leaving it out is an error.
constexpr Args<2> kPathOwnerOpt{{{"path", K::Text, C}, {"ownerEpoch", K::OptU64}}};
// The two epochs have the same type, so once decoded only their position tells them apart:
// previous at index 1, new at index 2. Swapping the entries would still compile.
constexpr Args<3> kReassign{{{"path", K::Text, C}, {"previousOwnerEpoch", K::U64}, {"newOwnerEpoch", K::U64}}};
constexpr Args<2> kPathOwner{{{"path", K::Text, C}, {"ownerEpoch", K::U64}}};
// bundlePath names no path form, unlike the paths of the watching commands around it.
constexpr Args<2> kBundleUuid{{{"bundlePath", K::Text}, {"uuid", K::Text}}};
// projectId and globallyPaused may be absent. The path, the settings and the epoch must be
// present, and a request lacking several of them is told only of the first in this order.
constexpr Args<5> kUpdateSourceSettings{{{"path", K::Text, C},
                                         {"projectId", K::OptText},
                                         {"settings", K::SourceSettingsRecord},
                                         {"globallyPaused", K::OptBool},
                                         {"transitionEpoch", K::U64}}};

// Accounts, sources and sync state.
constexpr Args<3> kRelink{{{"originalPath", K::Text, C}, {"newPath", K::Text, C}, {"transitionEpoch", K::U64}}};
// Shared by mark_source_recovered and mark_source_needs_relink, so a change here alters both
// commands.
constexpr Args<2> kOriginalPathEpoch{{{"originalPath", K::Text, C}, {"transitionEpoch", K::U64}}};
constexpr Args<2> kProjectPathEpoch{{{"projectPath", K::Text, C}, {"transitionEpoch", K::U64}}};
constexpr Args<3> kResolveConflict{{{"projectPath", K::Text, C}, {"choice", K::Text}, {"transitionEpoch", K::U64}}};
// Canonical is not applied while the argument is decoded: read_argument stores it in the
// RecordArgument, and the reader of the entries uses it for the paths inside.
constexpr Args<1> kEntries{{{"entries", K::LegacySourceEntryList, C}}};
// As an optional list, failedUnitIds keeps "not given" apart from "given but empty".
constexpr Args<5> kMarkSyncComplete{{{"projectPath", K::Text, C},
                                     {"accepted", K::Bool},
                                     {"error", K::OptText},
                                     {"failedUnitIds", K::OptTextList},
                                     {"transitionEpoch", K::U64}}};
constexpr Args<6> kRecordUnitMapping{{{"projectPath", K::Text, C},
                                      {"externalId", K::Text},
                                      {"documentId", K::Text},
                                      {"version", K::Text},
                                      {"destinationProjectId", K::OptText},
                                      {"transitionEpoch", K::U64}}};
constexpr Args<2> kProjectPathExternalId{{{"projectPath", K::Text, C}, {"externalId", K::Text}}};
constexpr Args<2> kProjectPathDocumentId{{{"projectPath", K::Text, C}, {"documentId", K::Text}}};
constexpr Args<2> kCanonVersion{{{"canonVersion", K::Text}, {"transitionEpoch", K::U64}}};
// Serves both load_offline_queue and clear_offline_queue, and the epoch is required. kKeyEpochOpt
// has the same keys, but delete_credential may omit the epoch.
constexpr Args<2> kKeyEpoch{{{"key", K::Text}, {"transitionEpoch", K::U64}}};
constexpr Args<3> kSaveOfflineQueue{{{"key", K::Text}, {"queueJson", K::Text}, {"transitionEpoch", K::U64}}};
constexpr Args<1> kKey{{{"key", K::Text}}};
constexpr Args<3> kStoreCredential{{{"key", K::Text}, {"value", K::Text}, {"transitionEpoch", K::OptU64}}};
constexpr Args<2> kKeyEpochOpt{{{"key", K::Text}, {"transitionEpoch", K::OptU64}}};
constexpr Args<1> kEpoch{{{"transitionEpoch", K::U64}}};
constexpr Args<4> kSetAccountScope{{{"accountId", K::Text},
                                    {"adoptLegacy", K::OptBool},
                                    {"legacyAccountId", K::OptText},
                                    {"transitionEpoch", K::OptU64}}};
// Both entries are optional, so an empty argument object decodes, giving two empty optionals. A
// bytes payload still fails.
constexpr Args<2> kClearAccountScope{{{"clearLastScope", K::OptBool}, {"transitionEpoch", K::OptU64}}};
constexpr Args<1> kEpochOpt{{{"transitionEpoch", K::OptU64}}};
constexpr Args<2> kPurge{{{"accountId", K::OptText}, {"transitionEpoch", K::OptU64}}};

// Desktop surfaces.
constexpr Args<4> kTrayStatus{
    {{"status", K::Text}, {"watcherActive", K::Bool}, {"sessionReady", K::Bool}, {"sourceFocused", K::Bool}}};
constexpr Args<1> kQuit{{{"quit", K::Bool}}};
constexpr Args<1> kEnabled{{{"enabled", K::Bool}}};
// Decodes to a 32-bit number, a different ArgValue alternative from the 64-bit epochs, so code
// that takes the value out must ask for that exact type.
constexpr Args<1> kCount{{{"count", K::U32}}};
constexpr Args<1> kKeys{{{"keys", K::TextList}}};
constexpr Args<1> kMiniStatus{{{"status", K::MiniStatusRecord}}};

// Diagnostics, logging and updates.
constexpr Args<3> kFrontendLog{{{"level", K::Text}, {"code", K::Text}, {"num", K::OptI64}}};
constexpr Args<2> kDiagnosticEvent{{{"subsystem", K::DiagnosticSubsystemName}, {"code", K::DiagnosticCodeName}}};
constexpr Args<2> kBundleRequest{{{"userConfirmed", K::Bool}, {"includeFullPaths", K::Bool}}};
// The bundle is passed on as raw JSON without a check of its form at this stage; it need only be
// present.
constexpr Args<2> kPrepareUpload{{{"bundle", K::AnyJson}, {"userConfirmed", K::Bool}}};
constexpr Args<2> kAcknowledgeExport{{{"exportId", K::Text}, {"bundle", K::AnyJson}}};
constexpr Args<1> kChannel{{{"channel", K::Text}}};

// The array's length is deduced from the rows. Names should be unique, since a lookup stops at the
// first match and a second row of the same name would never be found.
constexpr std::array kTable{
    CommandSpec{"begin_account_transition", S::Sync, kNone},
    CommandSpec{"get_account_transition_epoch", S::Sync, kNone},
    CommandSpec{"sync_to_quenbrix", S::AsyncPool, kSyncToQuenbrix},
    CommandSpec{"scan_source_for_changes", S::AsyncPool, kProjectPath},
    CommandSpec{"parse_fdx_file", S::AsyncPool, kWatchedPath},
    CommandSpec{"parse_scrivener_project", S::AsyncPool, kWatchedPath},

    CommandSpec{"start_watching", S::AsyncPool, kStartWatching},
    CommandSpec{"stop_watching", S::Sync, kPathOwnerOpt},
    CommandSpec{"reassign_watcher_owner", S::Sync, kReassign},
    CommandSpec{"remove_source", S::Sync, kPathOwner},
    CommandSpec{"get_watched_paths", S::Sync, kNone},
    CommandSpec{"check_cloud_sync", S::Sync, kPath},
    CommandSpec{"generate_deep_link", S::Sync, kBundleUuid},
    CommandSpec{"open_in_native_app", S::Async, kBundleUuid},
    CommandSpec{"update_source_settings", S::Sync, kUpdateSourceSettings},

    CommandSpec{"relink_source", S::Sync, kRelink},
    CommandSpec{"mark_source_recovered", S::Sync, kOriginalPathEpoch},
    CommandSpec{"mark_source_needs_relink", S::Sync, kOriginalPathEpoch},
    CommandSpec{"get_identity_conflict", S::Sync, kProjectPathEpoch},
    CommandSpec{"resolve_identity_conflict", S::Sync, kResolveConflict},
    CommandSpec{"list_watched_sources", S::Sync, kNone},
    CommandSpec{"import_legacy_sources", S::Sync, kEntries},
    CommandSpec{"get_sync_status", S::Sync, kNone},
    CommandSpec{"mark_sync_complete", S::Sync, kMarkSyncComplete},
    CommandSpec{"record_unit_mapping", S::Sync, kRecordUnitMapping},
    CommandSpec{"get_unit_mapping", S::Sync, kProjectPathExternalId},
    CommandSpec{"resolve_external_id", S::Sync, kProjectPathDocumentId},
    CommandSpec{"mark_canon_version_changed", S::Sync, kCanonVersion},
    CommandSpec{"load_offline_queue", S::Sync, kKeyEpoch},
    CommandSpec{"save_offline_queue", S::Sync, kSaveOfflineQueue},
    CommandSpec{"clear_offline_queue", S::Sync, kKeyEpoch},
    CommandSpec{"get_credential", S::Sync, kKey},
    CommandSpec{"store_credential", S::Sync, kStoreCredential},
    CommandSpec{"delete_credential", S::Sync, kKeyEpochOpt},
    CommandSpec{"invalidate_account_session", S::Sync, kEpoch},
    CommandSpec{"set_account_scope", S::Sync, kSetAccountScope},
    CommandSpec{"clear_account_scope", S::Sync, kClearAccountScope},
    CommandSpec{"restore_last_account_scope", S::Sync, kEpochOpt},
    CommandSpec{"purge_account_data", S::Sync, kPurge},

    CommandSpec{"update_tray_status", S::Sync, kTrayStatus},
    CommandSpec{"tray_notice_ack", S::Sync, kQuit},
    CommandSpec{"get_notifications", S::Sync, kNone},
    CommandSpec{"set_notifications", S::Async, kEnabled},
    CommandSpec{"notify_new_findings", S::Sync, kCount},
    CommandSpec{"notice_unseen", S::Sync, kKeys},
    CommandSpec{"notice_mark_seen", S::Sync, kKeys},
    CommandSpec{"get_floating_window", S::Sync, kNone},
    CommandSpec{"set_floating_window", S::Async, kEnabled},
    CommandSpec{"publish_mini_status", S::Sync, kMiniStatus},
    CommandSpec{"mini_get_status", S::Sync, kNone},
    CommandSpec{"mini_open_main", S::Sync, kNone},

    CommandSpec{"append_frontend_log", S::Sync, kFrontendLog},
    CommandSpec{"debug_log_enabled", S::Sync, kNone},
    CommandSpec{"debug_log_path", S::Sync, kNone},
    CommandSpec{"debug_log_persisted_enabled", S::Sync, kNone},
    CommandSpec{"set_debug_log_enabled", S::Sync, kEnabled},
    CommandSpec{"record_diagnostic_event", S::Sync, kDiagnosticEvent},
    CommandSpec{"create_diagnostic_bundle", S::Sync, kBundleRequest},
    CommandSpec{"prepare_diagnostic_upload", S::Sync, kPrepareUpload},
    CommandSpec{"acknowledge_diagnostic_export", S::Sync, kAcknowledgeExport},
    CommandSpec{"take_previous_run_outcome", S::Sync, kNone},
    CommandSpec{"reopen_session_marker", S::Sync, kNone},
    CommandSpec{"mark_session_clean", S::Sync, kNone},
    CommandSpec{"updater_identity", S::Sync, kNone},
    CommandSpec{"check_update_for_channel", S::Async, kChannel},
};

// Adding or removing a command means changing this number too, so a row lost or added by accident
// stops the build. The groups above hold 6, 9, 24, 12 and 14 rows.
static_assert(kTable.size() == 65);

}  // namespace

// The span views the static table itself, so it stays valid for the whole run and callers own
// nothing.
std::span<const CommandSpec> command_table() { return kTable; }

// Compares whole names exactly, row by row, which is at most 65 comparisons. The result points
// into the static table and must not be freed; an unknown or empty name gives nullptr, so callers
// have to test it before use.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& desc : kTable) {
    if (desc.name == name) return &desc;
  }
  return nullptr;
}

}  // namespace qc
