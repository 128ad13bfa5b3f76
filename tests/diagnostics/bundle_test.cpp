/*
 * Follows a diagnostic bundle from the journal to its upload. Events and crashes are recorded in
 * the store, a bundle is built from them and listed as an export with its digest, and an
 * acknowledgement that hands the same bundle back marks the export and its events as done. The
 * digest is taken over a canonical form with sorted keys, which ties the steps together. Separate
 * tests cover that form and the checks a bundle must pass before it is uploaded.
 */
#include "diagnostics/bundle.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/harness.h"
#include "diagnostics/build_info.h"
#include "diagnostics/commands/diagnostics_commands.h"
#include "diagnostics/diagnostics_support.h"
#include "diagnostics/upload.h"
#include "store/journals.h"
#include "store/metadata_db.h"
#include "store/setup.h"

namespace qc::diagnostics {
namespace {

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each test starts with the commands registered but no store, so the behaviour without one can be
// tested; call open_store first where the journal is needed.
class Bundle : public ::testing::Test {
 protected:
  Bundle() : h(false) { register_diagnostics_commands(h.dispatcher); }

  void open_store() {
    // The store lives in the test's temporary folder, which is also where sql_text looks for the
    // file.
    auto db = store::open_store_for_setup(folder.path());
    ASSERT_TRUE(db.has_value());
    *h.state.db.lock() = std::make_shared<store::MetadataDb>(std::move(*db));
  }
  template <class F>
  void with_db(F&& f) {
    auto db = lock_store(h.state);
    f(db->db());
  }
  // The expectation is not fatal: on failure it prints the error answer and the test goes on with
  // that value.
  Json create() {
    auto a = h.call("create_diagnostic_bundle", Json{{"userConfirmed", true}, {"includeFullPaths", false}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // Reads through a connection of its own, so it sees what was really written to the file. The
  // result is the first column of the last row; a null column gives NULL, and a query with no rows
  // or with an error gives an empty string.
  std::string sql_text(const std::string& query) {
    sqlite3* db = nullptr;
    std::string out;
    sqlite3_open((folder.path() / "companion.sqlite3").c_str(), &db);
    sqlite3_exec(
        db, query.c_str(),
        [](void* o, int, char** v, char**) {
          *static_cast<std::string*>(o) = v[0] ? v[0] : "NULL";
          // Zero tells sqlite3_exec to go on with the next row; another value would abort the
          // query.
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  // Members are destroyed in reverse order, so h and the database in its state go before the
  // folder that holds the file. Keep this order.
  testing::TempFolder folder;
  qc::testing::Harness h;
};

TEST(BundleForm, EmptyJournalInItsExactCompactForm) {
  const Json bundle = build_diagnostic_bundle("0.1.24", "linux", "0123456789abcdef0123456789abcdef01234567", {},
                                              std::nullopt, 1700000000);
  // The adjacent raw strings join into one line without spaces. There is no crash key at all when
  // there was no crash, whereas errors stays as an empty list.
  const std::string expected =
      R"({"app":{"build_sha":"0123456789abcdef0123456789abcdef01234567","os":"linux","version":"0.1.24"},)"
      R"("errors":[],"generated_at":1700000000,"included_categories":["app"],"manuscript_text_included":false,)"
      R"("redaction_version":"1","schema":"quenbrix.companion.diagnostics/1"})";
  EXPECT_EQ(*canonical_json(bundle), expected);
  EXPECT_EQ(bundle.dump(), expected);  // kept in that order, so the page sees the same form
}

TEST(BundleForm, CanonicalFormSortsEveryLevelByBytes) {
  // Bytes decide, not the alphabet: _ is 0x5F and comes before a at 0x61, B comes before z, and é
  // starts with 0xC3 and so comes last.
  const Json value = Json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"B":null},"é":true,"_":"x"})");
  EXPECT_EQ(*canonical_json(value), R"({"_":"x","a":{"B":null,"z":[{"x":2,"y":1}]},"b":1,"é":true})");
  // A lone 0xFF byte is not valid UTF-8, and this must come back as an error value rather than as
  // an exception.
  EXPECT_EQ(canonical_json(Json("\xff")).error(), "bundle_not_serializable");
  // The digest is the full SHA-256 in hex, here of the two bytes {}.
  EXPECT_EQ(bundle_digest(Json::object()).value(), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

TEST_F(Bundle, EmptyJournalGivesAnExportedBundle) {
  open_store();
  const Json answer = create();
  const Json& bundle = answer["bundle"];
  EXPECT_EQ(bundle["errors"], Json::array());
  EXPECT_EQ(bundle["included_categories"], Json::array({"app"}));
  EXPECT_FALSE(bundle.contains("crash"));
  EXPECT_EQ(bundle["app"]["build_sha"], std::string(kBuildId));
  EXPECT_EQ(bundle["app"]["os"], "linux");
  // rfind with start position 0 can only match at the front, so this tests the prefix diag-
  // without fixing the rest of the id.
  EXPECT_EQ(answer["exportId"].get<std::string>().rfind("diag-", 0), 0u);
  // The stored digest belongs to the bundle as answered; the acknowledgement later depends on the
  // two agreeing.
  EXPECT_EQ(sql_text("SELECT bundle_digest FROM diagnostic_exports"), *bundle_digest(bundle));
  EXPECT_EQ(sql_text("SELECT included_categories_json FROM diagnostic_exports"), R"(["app"])");
}

TEST_F(Bundle, SixtyEventsGiveTheFiftyNewest) {
  open_store();
  // Starting 1000 seconds back keeps all 60 times, base to base + 59, in the past.
  const std::int64_t base = now_s() - 1000;
  with_db([&](store::MetadataDb& db) {
    for (int i = 0; i < 60; ++i) {
      // Odd i gives sync, so the newest row, number 60 with i = 59, is a sync event. A failed
      // assertion leaves only the lambda, not the test.
      ASSERT_TRUE(store::insert_diagnostic_event(db, i % 2 ? "sync" : "auth", "sync_failed", base + i));
    }
  });
  const Json answer = create();
  const Json& errors = answer["bundle"]["errors"];
  ASSERT_EQ(errors.size(), 50u);
  EXPECT_EQ(errors[0], (Json{{"code", "sync_failed"}, {"subsystem", "sync"}}));  // row 60, newest
  EXPECT_EQ(answer["bundle"]["included_categories"], Json::array({"app", "errors"}));
  const Json ids = Json::parse(sql_text("SELECT event_ids_json FROM diagnostic_exports"));
  ASSERT_EQ(ids.size(), 50u);
  // The export lists its event ids newest first: 50 ids down from 60 end at 11. Rows 1 to 10 are
  // not part of it.
  EXPECT_EQ(ids.front(), 60);
  EXPECT_EQ(ids.back(), 11);
}

TEST_F(Bundle, CrashAloneAndRecordedEvents) {
  open_store();
  with_db([&](store::MetadataDb& db) {
    ASSERT_TRUE(store::insert_crash_event(db, "unwrap_none", "notice:42", "0.1.24", "ba7816bf8f01cfea", now_s()));
  });
  Json bundle = create()["bundle"];
  // The comparison covers the whole object, so it also proves that the recorded kind unwrap_none
  // and the version stay out of the crash entry.
  EXPECT_EQ(bundle["crash"],
            (Json{{"location", "notice:42"}, {"message_digest", "ba7816bf8f01cfea"}, {"panicked", true}}));
  EXPECT_EQ(bundle["included_categories"], Json::array({"app", "crash"}));

  EXPECT_EQ(h.line("record_diagnostic_event", Json{{"subsystem", "update"}, {"code", "update_check_failed"}}),
            "ok null");
  bundle = create()["bundle"];
  EXPECT_EQ(bundle["errors"], Json::array({Json{{"code", "update_check_failed"}, {"subsystem", "update"}}}));
  // The categories keep the fixed order app, errors, crash, although the crash was recorded before
  // the event.
  EXPECT_EQ(bundle["included_categories"], Json::array({"app", "errors", "crash"}));
}

TEST_F(Bundle, ConfirmationComesFirstAndNoStoreStillBuilds) {
  // The same refusal is sent with and without a store, and the answer must not differ, because
  // confirmation is checked before the store is needed.
  const Json refused = Json{{"userConfirmed", false}, {"includeFullPaths", true}};
  EXPECT_EQ(h.line("create_diagnostic_bundle", refused),
            R"(err "diagnostic bundle requires explicit user confirmation")");
  const Json answer = create();
  // Without a store there is nowhere to list the export, so the id is null, but the bundle is
  // still built with an empty error list.
  EXPECT_TRUE(answer["exportId"].is_null());
  EXPECT_EQ(answer["bundle"]["errors"], Json::array());
  EXPECT_EQ(h.line("record_diagnostic_event", Json{{"subsystem", "sync"}, {"code", "sync_failed"}}),
            R"(err "diagnostic_store_unavailable")");
  open_store();
  EXPECT_EQ(h.line("create_diagnostic_bundle", refused),
            R"(err "diagnostic bundle requires explicit user confirmation")");
  // The refused request must not leave an export row behind.
  EXPECT_EQ(sql_text("SELECT count(*) FROM diagnostic_exports"), "0");
}

TEST_F(Bundle, SameSecondSameExportUntilUploaded) {
  open_store();
  Json first, second;
  // generated_at is part of the bundle and so of its digest; two calls on either side of a
  // second's change would give different exports. Five tries make that unlikely, and the assertion
  // below reports it if it still happens.
  for (int attempt = 0; attempt < 5; ++attempt) {  // the two must fall into one second
    first = create();
    second = create();
    if (first["bundle"]["generated_at"] == second["bundle"]["generated_at"]) break;
  }
  ASSERT_EQ(first["bundle"], second["bundle"]);
  EXPECT_EQ(first["exportId"], second["exportId"]);

  const Json ack = Json{{"exportId", first["exportId"]}, {"bundle", first["bundle"]}};
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", ack), "ok null");
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", ack), "ok null");  // twice changes nothing more
  EXPECT_NE(sql_text("SELECT uploaded_at FROM diagnostic_exports"), "NULL");
}

TEST_F(Bundle, AcknowledgementMarksExactlyWhatTheBundleCarried) {
  open_store();
  EXPECT_EQ(h.line("record_diagnostic_event", Json{{"subsystem", "auth"}, {"code", "session_restore_failed"}}),
            "ok null");
  const Json answer = create();
  // As the page hands it back: parsed and written again, keys in another order.
  Json handed = Json::parse(answer["bundle"].dump());
  // The canonical form sorts the keys, so the order in which they are put in here must not change
  // the digest. The list has to name every top-level key of the bundle, since leaving one out
  // would change it.
  Json reordered = Json::object();
  for (const auto& key : {"schema", "generated_at", "errors", "app", "redaction_version", "manuscript_text_included",
                          "included_categories"}) {
    reordered[key] = handed[key];
  }
  Json edited = handed;
  // One second more gives another digest, so the export is not found although its id is right. The
  // next check turns this round, with the right bundle and a wrong id.
  edited["generated_at"] = handed["generated_at"].get<std::uint64_t>() + 1;
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", Json{{"exportId", answer["exportId"]}, {"bundle", edited}}),
            R"(err "diagnostic manifest not found")");
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", Json{{"exportId", "diag-1"}, {"bundle", handed}}),
            R"(err "diagnostic manifest not found")");
  // Neither failed attempt may touch the journal: the event is still waiting.
  EXPECT_EQ(sql_text("SELECT count(*) FROM diagnostic_events WHERE acknowledged_at IS NULL"), "1");

  EXPECT_EQ(h.line("acknowledge_diagnostic_export", Json{{"exportId", answer["exportId"]}, {"bundle", reordered}}),
            "ok null");
  EXPECT_EQ(sql_text("SELECT count(*) FROM diagnostic_events WHERE acknowledged_at IS NULL"), "0");
  // An acknowledged event does not appear in later bundles.
  EXPECT_EQ(create()["bundle"]["errors"], Json::array());
}

TEST_F(Bundle, AcknowledgeNeedsAStoreAfterTheChecks) {
  const Json answer = create();
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", Json{{"exportId", "diag-1"}, {"bundle", answer["bundle"]}}),
            R"(err "diagnostic_store_unavailable")");
  // A bundle that is no object is refused before the store is looked for, so the missing store is
  // not what gets reported.
  EXPECT_EQ(h.line("acknowledge_diagnostic_export", Json{{"exportId", "diag-1"}, {"bundle", "x"}}),
            R"(err "bundle_not_declared_redacted")");
}

// A bundle whose canonical form is exactly `size` bytes, padded with a harmless run of hyphens.
Json bundle_of_size(std::size_t size) {
  // The size is measured with an empty padding string, which already counts the key and its
  // quotes; each hyphen then adds one byte, as it needs no escaping. The requested size must not
  // be below that base, or the unsigned subtraction would wrap.
  Json bundle = build_diagnostic_bundle(kAppVersion, "linux", kBuildId, {}, std::nullopt, 1700000000);
  bundle["padding"] = "";
  const std::size_t base = canonical_json(bundle)->size();
  bundle["padding"] = std::string(size - base, '-');
  return bundle;
}

TEST(UploadChecks, ErrorsInTheirOrder) {
  const Json good = build_diagnostic_bundle(kAppVersion, "linux", kBuildId, {}, std::nullopt, 1700000000);
  auto with = [&](const char* key, Json value) {
    Json b = good;
    b[key] = std::move(value);
    return b;
  };
  Json missing = good;
  missing.erase("manuscript_text_included");
  Json one_email = good;
  one_email["errors"] = Json::array({Json{{"code", "jane@example.com"}, {"subsystem", "sync"}}});
  Json email_and_secret = one_email;
  // A second finding on top of the e-mail shows that the number after the colon counts the hits.
  email_and_secret["errors"].push_back(Json{{"code", "ghp_abcdefgh"}, {"subsystem", "auth"}});
  // Another commit's id is a secret-like run whatever this build's own id is (a build from an
  // archive has forty zeros, which alone is no secret).
  std::string other_id = "0123456789abcdef0123456789abcdef01234567";
  // Changing the first digit keeps the id different from this build's own, which the case needs to
  // count as a leak.
  if (other_id == kBuildId) other_id[0] = '1';
  Json other_sha = good;
  other_sha["app"]["build_sha"] = other_id;

  struct Case {
    std::string name;
    Json bundle;
    std::string error;  // empty: passes
  };
  // The rows follow the order of the checks: declaration, encoding, leak scan, size. The
  // declaration must be the boolean false, not the text. The 70,000 hyphens with an address are
  // too large as well, yet the leak is reported. The limit is inclusive: 65,536 bytes pass and
  // 65,537 do not.
  const Case cases[] = {
      {"as built", good, ""},
      {"a string", Json("bundle"), "bundle_not_declared_redacted"},
      {"declared true", with("manuscript_text_included", true), "bundle_not_declared_redacted"},
      {"declared as text", with("manuscript_text_included", "false"), "bundle_not_declared_redacted"},
      {"undeclared", missing, "bundle_not_declared_redacted"},
      {"text not UTF-8", with("x", "\xff"), "bundle_not_serializable"},
      {"one e-mail", one_email, "bundle_leak_scan_failed:1"},
      {"e-mail and secret", email_and_secret, "bundle_leak_scan_failed:2"},
      {"another build id", other_sha, "bundle_leak_scan_failed:1"},
      {"a credential after a colon", with("x", "token:ghp_abcdefgh1234"), "bundle_leak_scan_failed:1"},
      {"an address with a non-ASCII name", with("x", "jöhn@example.com"), "bundle_leak_scan_failed:1"},
      {"leak before size", with("x", std::string(70000, '-') + " jane@example.com"), "bundle_leak_scan_failed:1"},
      {"65,536 bytes", bundle_of_size(65'536), ""},
      {"65,537 bytes", bundle_of_size(65'537), "bundle_too_large"},
  };
  for (const auto& c : cases) {
    const auto checked = check_bundle_for_upload(c.bundle);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.name;
    if (checked.ok()) {
      // A passing check hands back the canonical text of the bundle.
      EXPECT_EQ(*checked, *canonical_json(c.bundle)) << c.name;
    }
  }
}

TEST(UploadChecks, PrepareAsksConfirmationFirstAndAnswersTheBundleUnchanged) {
  const Json bundle = Json::parse(R"({"schema":"s","manuscript_text_included":false,"b":[1,2]})");
  // The text x would fail the bundle check too, so getting the confirmation error proves which one
  // runs first.
  EXPECT_EQ(prepare_diagnostic_upload(Json("x"), false).error(), kUploadNeedsConfirmation);
  EXPECT_EQ(prepare_diagnostic_upload(Json("x"), true).error(), "bundle_not_declared_redacted");
  EXPECT_EQ(prepare_diagnostic_upload(bundle, true)->dump(), bundle.dump());
}

TEST(BundleExportForm, AnAbsentExportIdIsNull) {
  // The key is written with null rather than left out, so the reader always finds exportId.
  EXPECT_EQ(diagnostic_bundle_export_json({Json{{"schema", "s"}}, std::nullopt}).dump(),
            R"({"bundle":{"schema":"s"},"exportId":null})");
}

}  // namespace
}  // namespace qc::diagnostics
