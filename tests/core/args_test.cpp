// The argument readers, through the dispatcher, with the exact texts the web interface sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/dispatcher.h"
#include "core/json_read.h"
#include "harness.h"
#include "testing/fake_file_system.h"

namespace qc {
namespace {

using testing::Harness;

// Stand-ins for the records that subsystems above the core own (the mini window's status, the older
// interface's sources): the core hands the parsed value and the path form to the owner's reader.
struct OwnedKinds {
  std::vector<std::string> kinds;
};
// The first parameter carries no data; its type alone picks this overload, so each record type can
// bring its own reader. The path form and the file system stay unnamed because this record holds
// no paths.
Result<OwnedKinds> read_record_argument(std::type_identity<OwnedKinds>, const Json& v, PathForm,
                                        const std::shared_ptr<const FileSystem>&) {
  // A value that is no object gets the same text as an object without the key. The check also
  // keeps the index on the next line from being reached when the key is absent. The core puts its
  // own prefix in front, so the caller reads "invalid args `status` for command
  // `publish_mini_status`: missing field `kinds`".
  if (!v.is_object() || !v.contains("kinds")) return fail("missing field `kinds`");
  auto kinds = json_read::text_list(v["kinds"]);
  // The list reader's reason goes on unchanged: `{"kinds":[1]}` ends in "invalid type: integer
  // `1`, expected a string", which names the bad element and not the field.
  if (!kinds) return std::move(kinds).take_error();
  return OwnedKinds{std::move(*kinds)};
}

// Its JSON form is the bare list itself, not an object around one, so `["/a","/b"]` is a whole
// record and `{}` is refused as a map.
struct OwnedPaths {
  std::vector<std::string> paths;
};
// Unlike the reader above, this one needs both the form and the file system: the caller decides
// which spelling the paths get and on which file system links are followed, and the reader applies
// that to each element.
Result<OwnedPaths> read_record_argument(std::type_identity<OwnedPaths>, const Json& v, PathForm form,
                                        const std::shared_ptr<const FileSystem>& fs) {
  auto paths = json_read::text_list(v);
  if (!paths) return std::move(paths).take_error();
  // Each text is moved out and its new spelling put back in the same slot, so order and count stay
  // as sent. Duplicates are not merged, and the list can be compared element by element in the
  // path tests below.
  for (auto& p : *paths) p = path_in_form(form, std::move(p), fs);
  return OwnedPaths{std::move(*paths)};
}

// Binds a body that echoes what it got, so that a passing argument is visible in the answer.
void bind_echoes(Dispatcher& d) {
  // The parameter types of these bodies matter as much as what they return: binding checks them
  // against the command table, and they select the reader that the cases exercise.
  d.bind("notify_new_findings", [](App&, std::uint32_t count) -> Reply { return Json(count); });
  d.bind("remove_source", [](App&, std::string path, std::uint64_t epoch) -> Reply {
    return Json::array({path, epoch});
  });
  // An absent number is echoed as the text "none", which no number can be mistaken for. A key that
  // is left out and a key set to null both end here as an empty optional.
  d.bind("stop_watching", [](App&, std::string path, std::optional<std::uint64_t> epoch) -> Reply {
    return Json::array({path, epoch ? Json(*epoch) : Json("none")});
  });
  d.bind("append_frontend_log",
         [](App&, std::string level, std::string code, std::optional<std::int64_t> num) -> Reply {
           return Json::array({level, code, num ? Json(*num) : Json("none")});
         });
  d.bind("set_debug_log_enabled", [](App&, bool enabled) -> Reply { return Json(enabled); });
  d.bind("notice_mark_seen", [](App&, std::vector<std::string> keys) -> Reply { return Json(keys); });
  // The bundle is wrapped in an array so that a JSON null passed as a value shows up as `[null]`,
  // apart from a bundle that is missing, which is refused before the body runs.
  d.bind("prepare_diagnostic_upload", [](App&, Json bundle, bool) -> Reply { return Json::array({bundle}); });
  d.bind("generate_deep_link", [](App&, std::string a, std::string b) -> Reply { return Json(a + "|" + b); });
  d.bind("record_diagnostic_event", [](App&, DiagnosticSubsystem s, DiagnosticCode c) -> Reply {
    return Json(std::string(name_of(s)) + "/" + std::string(name_of(c)));
  });
  d.bind("publish_mini_status", [](App&, OwnedKinds s) -> Reply { return Json(s.kinds); });
  // Only the count is echoed here. The spelling of the paths is checked in the two path tests
  // further down, which bind this command to a body that returns the paths themselves.
  d.bind("import_legacy_sources", [](App&, OwnedPaths e) -> Reply { return Json(e.paths.size()); });
  d.bind("update_source_settings",
         [](App&, std::string, std::optional<std::string>, SourceSettings s, std::optional<bool>,
            std::uint64_t) -> Reply { return Json(s.title.value_or("<none>")); });
}

// The members point at string literals, so a case owns nothing and the table needs no clean-up.
// `line` is compared whole, prefix included, so a changed word or quote in an answer fails the
// case.
struct Case {
  const char* command;
  const char* args;  // JSON text
  const char* line;  // what the web interface receives
};

// Goes through the dispatcher instead of calling the readers directly, so the prefix with the
// argument and command name is checked together with the reason. Arguments are read in order and
// the first bad one decides: `{"path":5}` also lacks `ownerEpoch`, yet only `path` is reported.
TEST(ArgumentReaders, AnswerTheExactTextsForEveryKind) {
  // Without the core commands the bodies bound on the next line are the only ones, so no real body
  // can answer in their place.
  Harness h(false);
  bind_echoes(h.dispatcher);
  // The numbers sit on the edges of their types. 4294967295 is the largest u32, and one more is an
  // "invalid value". 18446744073709551615 is the largest u64, but one more no longer fits an
  // integer and is parsed as floating point, so the refusal is an "invalid type".
  // 9223372036854775808 is one past the largest i64 but still an integer, so it is an "invalid
  // value" again. Whole floats such as 3.0 are refused too. Keys match by exact case: `Count`
  // makes a required key missing, while `ownerepoch` quietly leaves an optional one empty.
  const Case cases[] = {
      // u32
      {"notify_new_findings", R"({"count":4294967295})", "ok 4294967295"},
      {"notify_new_findings", R"({"count":0})", "ok 0"},
      {"notify_new_findings", R"({"count":4294967296})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid value: integer `4294967296`, expected u32")"},
      {"notify_new_findings", R"({"count":-1})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid value: integer `-1`, expected u32")"},
      {"notify_new_findings", R"({"count":3.0})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid type: floating point `3.0`, expected u32")"},
      {"notify_new_findings", R"({"count":3.5})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid type: floating point `3.5`, expected u32")"},
      {"notify_new_findings", R"({"count":1e3})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid type: floating point `1000.0`, expected u32")"},
      {"notify_new_findings", R"({"count":"3"})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid type: string \"3\", expected u32")"},
      {"notify_new_findings", R"({"count":null})",
       R"(err "invalid args `count` for command `notify_new_findings`: invalid type: null, expected u32")"},
      {"notify_new_findings", R"({})",
       R"(err "invalid args `count` for command `notify_new_findings`: command notify_new_findings missing required key count")"},
      {"notify_new_findings", R"([4])",
       R"(err "invalid args `count` for command `notify_new_findings`: command notify_new_findings missing required key count")"},
      {"notify_new_findings", R"({"Count":4})",
       R"(err "invalid args `count` for command `notify_new_findings`: command notify_new_findings missing required key count")"},
      // u64
      {"remove_source", R"({"path":"/p","ownerEpoch":18446744073709551615})", R"(ok ["/p",18446744073709551615])"},
      {"remove_source", R"({"path":"/p","ownerEpoch":18446744073709551616})",
       R"(err "invalid args `ownerEpoch` for command `remove_source`: invalid type: floating point `18446744073709551616.0`, expected u64")"},
      {"remove_source", R"({"path":"/p","ownerEpoch":-3})",
       R"(err "invalid args `ownerEpoch` for command `remove_source`: invalid value: integer `-3`, expected u64")"},
      {"remove_source", R"({"path":"/p"})",
       R"(err "invalid args `ownerEpoch` for command `remove_source`: command remove_source missing required key ownerEpoch")"},
      {"remove_source", R"({"path":5})",
       R"(err "invalid args `path` for command `remove_source`: invalid type: integer `5`, expected a string")"},
      // the first bad argument decides, later ones are not read
      {"remove_source", R"({"path":true})",
       R"(err "invalid args `path` for command `remove_source`: invalid type: boolean `true`, expected a string")"},
      // opt u64
      {"stop_watching", R"({"path":"/p"})", R"(ok ["/p","none"])"},
      {"stop_watching", R"({"path":"/p","ownerEpoch":null})", R"(ok ["/p","none"])"},
      {"stop_watching", R"({"path":"/p","ownerepoch":2})", R"(ok ["/p","none"])"},
      {"stop_watching", R"({"path":"/p","ownerEpoch":2})", R"(ok ["/p",2])"},
      {"stop_watching", R"({"path":"/p","ownerEpoch":1.5})",
       R"(err "invalid args `ownerEpoch` for command `stop_watching`: invalid type: floating point `1.5`, expected u64")"},
      // i64
      {"append_frontend_log", R"({"level":"warn","code":"x","num":-5})", R"(ok ["warn","x",-5])"},
      {"append_frontend_log", R"({"level":"warn","code":"x","num":-9223372036854775808})",
       R"(ok ["warn","x",-9223372036854775808])"},
      {"append_frontend_log", R"({"level":"warn","code":"x","num":9223372036854775808})",
       R"(err "invalid args `num` for command `append_frontend_log`: invalid value: integer `9223372036854775808`, expected i64")"},
      {"append_frontend_log", R"({"level":"warn","code":"x","num":1.5})",
       R"(err "invalid args `num` for command `append_frontend_log`: invalid type: floating point `1.5`, expected i64")"},
      {"append_frontend_log", R"({"level":"","code":""})", R"(ok ["","","none"])"},
      // bool
      {"set_debug_log_enabled", R"({"enabled":false})", "ok false"},
      {"set_debug_log_enabled", R"({"enabled":"true"})",
       R"(err "invalid args `enabled` for command `set_debug_log_enabled`: invalid type: string \"true\", expected a boolean")"},
      {"set_debug_log_enabled", R"({"enabled":1})",
       R"(err "invalid args `enabled` for command `set_debug_log_enabled`: invalid type: integer `1`, expected a boolean")"},
      // list of text
      {"notice_mark_seen", R"({"keys":[]})", "ok []"},
      {"notice_mark_seen", R"({"keys":["a","b"]})", R"(ok ["a","b"])"},
      {"notice_mark_seen", R"({"keys":null})",
       R"(err "invalid args `keys` for command `notice_mark_seen`: invalid type: null, expected a sequence")"},
      {"notice_mark_seen", R"({"keys":["a",2]})",
       R"(err "invalid args `keys` for command `notice_mark_seen`: invalid type: integer `2`, expected a string")"},
      {"notice_mark_seen", R"({"keys":{"a":1}})",
       R"(err "invalid args `keys` for command `notice_mark_seen`: invalid type: map, expected a sequence")"},
      // JSON
      {"prepare_diagnostic_upload", R"({"bundle":null,"userConfirmed":true})", "ok [null]"},
      {"prepare_diagnostic_upload", R"({"userConfirmed":true})",
       R"(err "invalid args `bundle` for command `prepare_diagnostic_upload`: command prepare_diagnostic_upload missing required key bundle")"},
      // strings keep their escapes in the reason
      {"generate_deep_link", R"({"bundlePath":["x"],"uuid":"u"})",
       R"(err "invalid args `bundlePath` for command `generate_deep_link`: invalid type: sequence, expected a string")"},
      {"generate_deep_link", R"({"bundlePath":"a\"b\\c\n","uuid":1})",
       R"(err "invalid args `uuid` for command `generate_deep_link`: invalid type: integer `1`, expected a string")"},
      // enums and records
      {"record_diagnostic_event", R"({"subsystem":"sync","code":"sync_failed"})", R"(ok "sync/sync_failed")"},
      {"record_diagnostic_event", R"({"subsystem":"Sync","code":"sync_failed"})",
       R"(err "invalid args `subsystem` for command `record_diagnostic_event`: unknown variant `Sync`, expected one of `parser`, `watcher`, `sync`, `validation`, `auth`, `update`, `diagnostics`")"},
      {"record_diagnostic_event", R"({"subsystem":"sync","code":"sync_failedx"})",
       R"(err "invalid args `code` for command `record_diagnostic_event`: unknown variant `sync_failedx`, expected one of `update_check_failed`, `update_install_failed`, `session_restore_failed`, `source_parse_failed`, `source_link_failed`, `sync_failed`, `diagnostics_upload_failed`")"},
      // records owned above the core: the owner's reader decides, the core words the refusal
      {"publish_mini_status", R"({"status":{"kinds":["a"]}})", R"(ok ["a"])"},
      {"publish_mini_status", R"({"status":{"state":"ok"}})",
       R"(err "invalid args `status` for command `publish_mini_status`: missing field `kinds`")"},
      {"publish_mini_status", R"({"status":{"kinds":[1]}})",
       R"(err "invalid args `status` for command `publish_mini_status`: invalid type: integer `1`, expected a string")"},
      {"publish_mini_status", R"({})",
       R"(err "invalid args `status` for command `publish_mini_status`: command publish_mini_status missing required key status")"},
      {"import_legacy_sources", R"({"entries":["/a","/b"]})", "ok 2"},
      {"import_legacy_sources", R"({"entries":{}})",
       R"(err "invalid args `entries` for command `import_legacy_sources`: invalid type: map, expected a sequence")"},
      {"update_source_settings",
       R"({"path":"/p","settings":{"frequency":"on_save","paused":false,"includeNonCompile":true,"includeResearch":false,"title":null,"excludedUnitIds":[]},"transitionEpoch":0})",
       R"(ok "<none>")"},
      {"update_source_settings",
       R"({"path":"/p","settings":{"frequency":"on_save","paused":false,"includeNonCompile":true,"includeResearch":false,"excludedUnitIds":[],"projectId":"x"},"transitionEpoch":0})",
       R"(err "invalid args `settings` for command `update_source_settings`: unknown field `projectId`, expected one of `frequency`, `paused`, `includeNonCompile`, `includeResearch`, `title`, `excludedUnitIds`")"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the cases after it. The command and
  // its arguments are printed because the failing line is the same for the whole table.
  for (const auto& c : cases) {
    EXPECT_EQ(h.line(c.command, Json::parse(c.args)), c.line) << c.command << " " << c.args;
  }
}

// A bytes payload has no keys to look up, so even a command whose second argument is optional
// fails at its first, required one, with a reason of its own instead of "missing required key".
TEST(ArgumentReaders, ABytesPayloadReadsNoArgument) {
  Harness h(false);
  bind_echoes(h.dispatcher);
  std::optional<platform::Answer> answer;
  // The last argument, `true`, marks the call as a bytes payload. The harness's `call` has no such
  // switch, so the desktop is invoked directly and the answer collected by hand.
  h.desktop.invoke(
      "stop_watching", Json(), "main", [&](platform::Answer a) { answer = std::move(a); }, true);
  // The callback writes to the local `answer`, so the loop has to run until it has come. The five
  // seconds only bound a failure; a good run ends as soon as the answer is there.
  h.desktop.run_until([&] { return answer.has_value(); }, std::chrono::seconds(5));
  // Has to be an ASSERT, since the next line reads through the optional.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value,
            "invalid args `path` for command `stop_watching`: command stop_watching expected a value for key path "
            "but the IPC call used a bytes payload");
}

// Every command that names a stored source or a watch gets the one spelling of the path, however
// the writer's path reached it; a path that is not there reaches the watch start as written.
TEST(ArgumentReaders, ManuscriptPathsArriveInTheirOneSpelling) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run side by side out of each other's folder. Ids get
  // reused, so the next line clears whatever an earlier run may have left under the same name.
  const fs::path root = fs::temp_directory_path() / ("qc-args-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "real" / "Novel.scriv");
  // From here on `linked/Novel.scriv` and `real/Novel.scriv` are two spellings of one folder.
  fs::create_directory_symlink(root / "real", root / "linked");
  // The root is made canonical as well, because the temporary folder may itself lie behind a link,
  // as it does on macOS. With the plain root the expected text would differ from the resolved one
  // there.
  const std::string real = (fs::canonical(root) / "real" / "Novel.scriv").string();
  // Differs from `real` in two ways at once, the link and the trailing slash, and both have to go.
  const std::string linked = (root / "linked" / "Novel.scriv").string() + "/";
  // Never created, though its parent folder exists through the link. The trailing slash is kept in
  // the text so that a path passed on as written can be told from one that was tidied.
  const std::string gone = (root / "linked" / "Gone.scriv").string() + "/";

  Harness h(false);
  auto path_of = [](App&, std::string path) -> Reply { return Json(path); };
  // These three share one body because each takes a single path. The commands below need bodies of
  // their own, since binding refuses a parameter list that does not fit the command.
  for (const char* name : {"parse_fdx_file", "parse_scrivener_project", "check_cloud_sync"})
    h.dispatcher.bind(name, path_of);
  h.dispatcher.bind("start_watching",
                    [](App&, std::string p, std::optional<std::uint64_t>) -> Reply { return Json(p); });
  h.dispatcher.bind("stop_watching",
                    [](App&, std::string p, std::optional<std::uint64_t>) -> Reply { return Json(p); });
  h.dispatcher.bind("remove_source", [](App&, std::string p, std::uint64_t) -> Reply { return Json(p); });
  h.dispatcher.bind("reassign_watcher_owner",
                    [](App&, std::string p, std::uint64_t, std::uint64_t) -> Reply { return Json(p); });
  h.dispatcher.bind("open_in_native_app", [](App&, std::string p, std::string) -> Reply { return Json(p); });
  h.dispatcher.bind("generate_deep_link", [](App&, std::string p, std::string) -> Reply { return Json(p); });
  h.dispatcher.bind("update_source_settings",
                    [](App&, std::string p, std::optional<std::string>, SourceSettings, std::optional<bool>,
                       std::uint64_t) -> Reply { return Json(p); });
  h.dispatcher.bind("import_legacy_sources", [](App&, OwnedPaths entries) -> Reply { return Json(entries.paths); });
  // `title` is left out, which the settings reader accepts. Settings that were refused would stop
  // the call before its body could echo the path.
  const Json settings = Json::parse(
      R"({"frequency":"on_save","paused":false,"includeNonCompile":false,"includeResearch":false,"excludedUnitIds":[]})");
  // The parameter is a `Json`, so the braced pairs in the calls below turn into an object.
  const auto line = [&](const char* command, Json args) { return h.line(command, args); };
  // The expected path is written by the same `dump` that the harness uses for the answer, so any
  // escaping is alike on both sides.
  const auto ok = [](const std::string& path) { return "ok " + Json(path).dump(); };
  EXPECT_EQ(line("start_watching", {{"path", linked}}), ok(real));
  // The watch start gets a missing path untouched: the link stays unresolved and the trailing
  // slash remains.
  EXPECT_EQ(line("start_watching", {{"path", gone}}), ok(gone));
  EXPECT_EQ(line("stop_watching", {{"path", linked}}), ok(real));
  EXPECT_EQ(line("remove_source", {{"path", linked}, {"ownerEpoch", 0}}), ok(real));
  EXPECT_EQ(line("reassign_watcher_owner", {{"path", linked}, {"previousOwnerEpoch", 0}, {"newOwnerEpoch", 1}}),
            ok(real));
  EXPECT_EQ(line("update_source_settings", {{"path", linked}, {"settings", settings}, {"transitionEpoch", 0}}),
            ok(real));
  EXPECT_EQ(line("parse_scrivener_project", {{"path", linked}}), ok(real));
  // A Scrivener folder serves for the other parser too, because the bound body only echoes its
  // text and opens nothing.
  EXPECT_EQ(line("parse_fdx_file", {{"path", linked}}), ok(real));
  // The second entry shows that an empty text stays empty, where resolving it could have turned it
  // into some folder.
  EXPECT_EQ(line("import_legacy_sources", {{"entries", Json::array({linked, ""})}}),
            "ok " + Json::array({real, ""}).dump());
  // The opening of an item matches the watched key byte for byte, and the other two name no stored
  // source: the writer's own text.
  EXPECT_EQ(line("open_in_native_app", {{"bundlePath", linked}, {"uuid", "U1"}}), ok(linked));
  EXPECT_EQ(line("check_cloud_sync", {{"path", linked}}), ok(linked));
  EXPECT_EQ(line("generate_deep_link", {{"bundlePath", linked}, {"uuid", "U1"}}), ok(linked));
  // The checks above are EXPECTs, so a failed one still reaches this clean-up. Removing the tree
  // deletes the link itself and does not follow it.
  fs::remove_all(root);
}

// The spelling is the one the program's file system gives, not the machine's: a project on a fake
// file system resolves through the fake's links, folders the machine does not have.
TEST(ArgumentReaders, ManuscriptPathsResolveOnTheProgramsFileSystem) {
  // The test keeps its own pointer while the environment holds another, so the fake can be asked
  // at the end which calls it received.
  auto fake = std::make_shared<testing::FakeFileSystem>();
  fake->make_dir("/qc-fake-only/real/Novel.scriv");
  // The link comes first and its target second, so `/qc-fake-only/linked/Novel.scriv` leads to
  // `/qc-fake-only/real/Novel.scriv`.
  fake->make_link("/qc-fake-only/linked", "/qc-fake-only/real");
  Harness h(false, testing::env_with_file_system(fake));
  h.dispatcher.bind("start_watching",
                    [](App&, std::string p, std::optional<std::uint64_t>) -> Reply { return Json(p); });
  h.dispatcher.bind("remove_source", [](App&, std::string p, std::uint64_t) -> Reply { return Json(p); });
  h.dispatcher.bind("import_legacy_sources", [](App&, OwnedPaths entries) -> Reply { return Json(entries.paths); });
  const auto ok = [](const std::string& path) { return "ok " + Json(path).dump(); };
  EXPECT_EQ(h.line("start_watching", {{"path", "/qc-fake-only/linked/Novel.scriv/"}}),
            ok("/qc-fake-only/real/Novel.scriv"));
  // The same rule as on the real disk: the watch start gets a missing path exactly as written,
  // trailing slash included.
  EXPECT_EQ(h.line("start_watching", {{"path", "/qc-fake-only/linked/Gone.scriv/"}}),
            ok("/qc-fake-only/linked/Gone.scriv/"));
  // Here a missing path is still resolved as far as it exists: the parent goes through the link to
  // `/qc-fake-only/real` and the last name is put back without its slash. A source whose folder is
  // gone can thus still be named by the spelling it would have if it were there.
  EXPECT_EQ(h.line("remove_source", {{"path", "/qc-fake-only/linked/Gone.scriv/"}, {"ownerEpoch", 0}}),
            ok("/qc-fake-only/real/Gone.scriv"));
  // The doubled slash collapses along with the link, and the record's own reader gets the same
  // fake file system as the plain path arguments.
  EXPECT_EQ(h.line("import_legacy_sources", {{"entries", Json::array({"/qc-fake-only/linked//Novel.scriv"})}}),
            "ok " + Json::array({"/qc-fake-only/real/Novel.scriv"}).dump());
  // Proves that the fake was asked, and with the writer's own text, slash included. Only "more
  // than none" is required, so the number of lookups may change freely.
  EXPECT_GT(fake->calls(testing::FsOp::Canonical, "/qc-fake-only/linked/Novel.scriv/"), 0);
}

}  // namespace
}  // namespace qc
