/*
 * Checks how a path becomes a source id. An identity is first read from the file or bundle; stored
 * paths, fingerprints, a probe of whether a stored path still exists and the writer's decisions
 * then settle whether the path keeps a stored id, takes one made from its identity or falls back
 * to one made from the path. Most tests set up real files and rows in a StoreRig and compare
 * resolve_source_id with find_identity_conflict, since a copy must both be reported and be kept
 * off the original's id. The last tests hold source_id_for_writes to the same answers while
 * limiting the statements it may run.
 */
#include "sync/source_identity.h"
#include "testing/fake_file_system.h"
#include "testing/fake_prober.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/digest.h"
#include "readers/ids.h"
#include "store/identity.h"
#include "store/rekey.h"
#include "store/statement_count.h"
#include "sync/sync_fixture.h"

namespace qc::sync {
namespace {

using qc::testing::FakeFileSystem;
using qc::testing::PlaceholderFileSystem;

using namespace qc::sync::testing;
namespace fs = std::filesystem;

// The id of a screenplay under no account scope: identity "X" gives "final_draft:X".
std::string fdx_id(const std::string& identity) { return "final_draft:" + identity; }
// Builds the expected fallback id with the real id maker, given no identity and no account scope,
// so the tests do not spell out its format.
std::string path_id(const std::string& path) {
  return readers::make_source_id(platform_of_path(path), std::nullopt, path, std::nullopt);
}

TEST(PlatformOfPath, LowerCasedEndingDecides) {
  // Only a final ".fdx" in some letter case means final_draft. "/a/Pilot.fdx.bak" ends otherwise
  // and "/a/fdx" has no dot, so both fall to scrivener.
  struct Case {
    const char* path;
    const char* platform;
  } cases[] = {{"/a/Pilot.fdx", "final_draft"},   {"/a/Pilot.FDX", "final_draft"}, {"/a/Pilot.Fdx", "final_draft"},
               {"/a/Pilot.fdx.bak", "scrivener"}, {"/a/Novel.scriv", "scrivener"}, {"/a/fdx", "scrivener"}};
  for (const auto& c : cases) EXPECT_EQ(platform_of_path(c.path), c.platform) << c.path;
}

TEST(SourceIdentityOfPath, WhatEachKindOfProjectYields) {
  TempFolder tmp;
  const IdentityEnv env{std::make_shared<qc::testing::FakeProber>()};
  const fs::path with_id = make_identified_bundle(tmp.path() / "a", "Novel", "PROJ-7");
  const fs::path binder_only = tmp.path() / "b" / "Novel.scriv";
  // U2 stands first and has spaces around it, while the digest expected below is of "U1\nU2": the
  // binder ids are trimmed and sorted before they are hashed.
  write_file(binder_only / "Novel.scrivx",
             "<ScrivenerProject><Binder><BinderItem Type=\"Text\"><UUID> U2 </UUID></BinderItem>"
             "<BinderItem Type=\"Text\"><UUID>U1</UUID></BinderItem></Binder></ScrivenerProject>");
  const fs::path bare = tmp.path() / "c" / "Bare.scriv";
  // With neither an identifier nor a binder item to go by, the identity is the digest of the
  // .scrivx bytes themselves.
  write_file(bare / "Bare.scrivx", "<ScrivenerProject><Binder></Binder></ScrivenerProject>");
  const fs::path two = tmp.path() / "d" / "Two.scriv";
  // Each .scrivx has an identifier, but with two of them in one bundle neither is chosen and the
  // bundle has no identity.
  write_file(two / "One.scrivx", "<ScrivenerProject Identifier=\"X\"/>");
  write_file(two / "Two.scrivx", "<ScrivenerProject Identifier=\"Y\"/>");
  const fs::path none = tmp.path() / "e" / "None.scriv";
  fs::create_directories(none);
  const fs::path script = tmp.path() / "Pilot.fdx";
  write_file(script, "<FinalDraft/>");
  const fs::path big = tmp.path() / "Big.fdx";
  // resize_file needs an existing file, so an empty one is made first and then stretched to one
  // byte over the limit.
  write_file(big, "");
  fs::resize_file(big, MAX_SOURCE_BYTES + 1);

  EXPECT_EQ(source_identity_of_path(with_id.string(), env), "scrivx-id:PROJ-7");
  EXPECT_EQ(source_identity_of_path(binder_only.string(), env), "scrivx-binder:" + sha256_hex("U1\nU2"));
  EXPECT_EQ(source_identity_of_path(bare.string(), env),
            sha256_hex("<ScrivenerProject><Binder></Binder></ScrivenerProject>"));
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("<FinalDraft/>"));
  // The .scrivx named as a file is a file: its digest, not its project identifier.
  EXPECT_EQ(source_identity_of_path((with_id / "Novel.scrivx").string(), env).value().size(), 64u);
  // Two .scrivx files, no .scrivx, one byte too many and no file at all: each yields no identity
  // rather than a made-up one.
  for (const fs::path& p : {two, none, big, tmp.path() / "missing.fdx"}) {
    EXPECT_FALSE(source_identity_of_path(p.string(), env)) << p;
  }
  IdentityEnv cloud_env = env;
  // The same script gave a digest a few lines above; with this file system its name counts as a
  // placeholder, and its identity is refused although the bytes are on disk.
  cloud_env.fs = std::make_shared<PlaceholderFileSystem>("Pilot.fdx");
  EXPECT_FALSE(source_identity_of_path(script.string(), cloud_env));
}

TEST(SourceIdentityOfPath, CachedIdentityFollowsEveryWrite) {
  TempFolder tmp;
  IdentityEnv env{std::make_shared<qc::testing::FakeProber>()};
  env.cache = std::make_shared<IdentityCache>();
  const fs::path script = tmp.path() / "Pilot.fdx";
  // A file changed within its read's clock tick is not kept: a rewrite of the same size right
  // after the read is still seen, although size and times may all be as they were.
  write_file(script, "version C");
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("version C"));
  write_file(script, "version A");
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("version A"));

  // Once the file has settled its identity is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Taken while the file still holds "version A", so that its times can be put back after the next
  // write.
  struct stat before {};
  ASSERT_EQ(::stat(script.c_str(), &before), 0);
  // The first of these two calls can store the identity and the second can be answered from the
  // cache; both must give the same digest.
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("version A"));
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("version A"));

  // Same size, modification time put back: only the change time tells the write apart.
  write_file(script, "version B");
  // "version A" and "version B" are both 9 bytes long, so size and modification time match once
  // the old times are back. Setting them moves the change time forward, and that cannot be put
  // back this way.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  EXPECT_EQ(source_identity_of_path(script.string(), env), sha256_hex("version B"));

  // A placeholder is refused even when its identity is cached.
  env.fs = std::make_shared<PlaceholderFileSystem>("Pilot.fdx");
  EXPECT_FALSE(source_identity_of_path(script.string(), env));
}

TEST(SourceIdentityOfPath, AFileChangedInTheTickOfItsReadIsNotKept) {
  // File times come from a coarse clock: a rewrite of the same size in the tick of the read
  // leaves size, times and inode as they were.
  auto files = std::make_shared<FakeFileSystem>();
  IdentityEnv env{std::make_shared<qc::testing::FakeProber>()};
  env.fs = files;
  env.cache = std::make_shared<IdentityCache>();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The current time cut to whole seconds, used for both writes. It has to be close to the real
  // clock, as an old stamp would make the file look settled and its identity fit to keep.
  const ModTime tick{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()), 0};
  files->write_file("/w/Pilot.fdx", "version A", tick);
  EXPECT_EQ(source_identity_of_path("/w/Pilot.fdx", env), sha256_hex("version A"));
  // Nine bytes again with the same stamp, so a cached "version A" would look valid here. The right
  // digest comes back only if the first read was not kept.
  files->write_file("/w/Pilot.fdx", "version C", tick);
  EXPECT_EQ(source_identity_of_path("/w/Pilot.fdx", env), sha256_hex("version C"));
}

TEST(ProbeSourceMetadata, PresentMissingUnknown) {
  TempFolder tmp;
  write_file(tmp.path() / "here.fdx", "x");
  EXPECT_EQ(probe_source_metadata(machine_file_system(), (tmp.path() / "here.fdx").string()), StoredPathProbe::Present);
  // The folder is there and the file is not, which proves that the file is gone.
  EXPECT_EQ(probe_source_metadata(machine_file_system(), (tmp.path() / "gone.fdx").string()), StoredPathProbe::Missing);
  // The folder is absent too, as with a drive that is not mounted, so nothing can be said about
  // the file.
  EXPECT_EQ(probe_source_metadata(machine_file_system(), (tmp.path() / "no-drive" / "gone.fdx").string()),
            StoredPathProbe::Unknown);
  // Without a parent folder in the path there is nothing to tell a lost file from an unreachable
  // place.
  EXPECT_EQ(probe_source_metadata(machine_file_system(), "relative-without-parent"), StoredPathProbe::Unknown);
}

TEST(ResolveSourceId, StoredPathsAndIdentityMatches) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  write_file(dir / "Pilot.fdx", "pilot");
  const std::string pilot = (dir / "Pilot.fdx").string();
  const std::string identity = sha256_hex("pilot");

  // Byte for byte: the stored id, whatever the identity says.
  rig.add_source("final_draft:other", pilot, "stale fingerprint");
  EXPECT_EQ(resolve_source_id(rig.db(), pilot, rig.env).source_id, "final_draft:other");
  EXPECT_EQ(resolve_source_id(rig.db(), pilot, rig.env).identity, identity);
  // A path stored byte for byte is matched without asking whether any stored path still exists.
  EXPECT_EQ(rig.prober->runs, 0);

  // Another letter case on a case-sensitive file system is another file: a copy, so a conflict.
  StoreRig rig2;
  write_file(rig2.tmp.path() / "Pilot.fdx", "pilot");
  const std::string stored = (rig2.tmp.path() / "Pilot.fdx").string();
  rig2.add_source(fdx_id(identity), stored, identity);
  const std::string upper = (rig2.tmp.path() / "PILOT.FDX").string();
  // The same bytes give the same identity as the stored row, so only the spelling of the path sets
  // the two apart. The test needs a file system that tells letter case apart.
  write_file(upper, "pilot");
  EXPECT_EQ(resolve_source_id(rig2.db(), upper, rig2.env).source_id, path_id(upper));
  // One probe, for the one stored path with this identity. It finds that file present, so the
  // asked path is a copy and gets its path-based id.
  EXPECT_EQ(rig2.prober->runs, 1);
  auto conflict = find_identity_conflict(rig2.db(), upper, rig2.env);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->stored_path, stored);
}

TEST(ResolveSourceId, BundlesWhoseNamesDifferInLetterCaseAreTwoSources) {
  StoreRig rig;
  const fs::path original = make_identified_bundle(rig.tmp.path(), "Novel", "PROJ-1");
  const fs::path lower = make_identified_bundle(rig.tmp.path(), "novel", "PROJ-1");
  rig.add_source("scrivener:scrivx-id:PROJ-1", original.string(), "scrivx-id:PROJ-1");
  // The stored spelling matches exactly and keeps its id, even though the other bundle carries the
  // same identifier.
  EXPECT_EQ(resolve_source_id(rig.db(), original.string(), rig.env).source_id, "scrivener:scrivx-id:PROJ-1");
  EXPECT_EQ(resolve_source_id(rig.db(), lower.string(), rig.env).source_id, path_id(lower.string()));
  // Sharing PROJ-1 with a bundle that is still there makes the second one a conflict, and the
  // conflict names the path of the first.
  ASSERT_TRUE(find_identity_conflict(rig.db(), lower.string(), rig.env));
  EXPECT_EQ(find_identity_conflict(rig.db(), lower.string(), rig.env)->stored_path, original.string());
}

TEST(ResolveSourceId, AnIdMadeFromAnIdentityIsNeverTakenFromASourceElsewhere) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  // The screenplay was first linked with its first version's bytes and has been saved since:
  // its id is made from the first digest, its fingerprint is the newest one.
  write_file(dir / "Pilot.fdx", "second version");
  const std::string pilot = (dir / "Pilot.fdx").string();
  rig.add_source(fdx_id(sha256_hex("first version")), pilot, sha256_hex("second version"));
  write_file(dir / "backup" / "Pilot.fdx", "first version");
  const std::string backup = (dir / "backup" / "Pilot.fdx").string();

  // The id made from the backup's digest is the one Pilot.fdx already holds. Taking it would merge
  // two files into one source, so the path-based id is used.
  EXPECT_EQ(resolve_source_id(rig.db(), backup, rig.env).source_id, path_id(backup));
  // No stored fingerprint equals the backup's digest, since the row now carries that of "second
  // version". The conflict is found through the id alone.
  auto conflict = find_identity_conflict(rig.db(), backup, rig.env);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->source_id, fdx_id(sha256_hex("first version")));
  EXPECT_EQ(conflict->stored_path, pilot);
  // Kept apart by the writer, the backup is a source of its own.
  ASSERT_TRUE(store::put_identity_decision(rig.db(), backup, sha256_hex("first version"), "separate").ok());
  // The decision ends the conflict but does not free the id, which still belongs to Pilot.fdx; the
  // backup therefore stays on its path-based id.
  EXPECT_FALSE(find_identity_conflict(rig.db(), backup, rig.env));
  EXPECT_EQ(resolve_source_id(rig.db(), backup, rig.env).source_id, path_id(backup));

  // The same for a project whose identifier changed since it was linked.
  const fs::path novel = make_identified_bundle(dir, "Novel", "PROJ-2");
  // The id keeps PROJ-1 from the time of linking while the fingerprint and the bundle say PROJ-2.
  // An old copy with PROJ-1 then meets the id, not the fingerprint.
  rig.add_source("scrivener:scrivx-id:PROJ-1", novel.string(), "scrivx-id:PROJ-2");
  const fs::path old_copy = make_identified_bundle(dir / "old", "Novel", "PROJ-1");
  EXPECT_EQ(resolve_source_id(rig.db(), old_copy.string(), rig.env).source_id, path_id(old_copy.string()));
  ASSERT_TRUE(find_identity_conflict(rig.db(), old_copy.string(), rig.env));
  EXPECT_EQ(find_identity_conflict(rig.db(), old_copy.string(), rig.env)->stored_path, novel.string());
}

TEST(ResolveSourceId, AnotherProjectAtAStoredPathIsAConflictWithItself) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const fs::path novel = make_identified_bundle(dir, "Novel", "PROJ-1");
  rig.add_source("scrivener:scrivx-id:PROJ-1", novel.string(), "scrivx-id:PROJ-1");
  EXPECT_FALSE(find_identity_conflict(rig.db(), novel.string(), rig.env));

  // The bundle is replaced in place: the path stays byte for byte the same and only the identifier
  // inside changes.
  fs::remove_all(novel);
  make_identified_bundle(dir, "Novel", "PROJ-2");
  auto conflict = find_identity_conflict(rig.db(), novel.string(), rig.env);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->source_id, "scrivener:scrivx-id:PROJ-1");
  EXPECT_EQ(conflict->stored_path, novel.string());
  // A conflict alone changes no id. Until a decision is stored, the path goes on answering with
  // the id of its row.
  EXPECT_EQ(resolve_source_id(rig.db(), novel.string(), rig.env).source_id, "scrivener:scrivx-id:PROJ-1");

  // Kept apart, the new project gets an id of its own at the same path.
  ASSERT_TRUE(store::put_identity_decision(rig.db(), novel.string(), "scrivx-id:PROJ-2", "separate").ok());
  EXPECT_FALSE(find_identity_conflict(rig.db(), novel.string(), rig.env));
  // The id made from PROJ-2 belongs to no other source, so it can be used here, unlike the
  // backup's id in the test above.
  EXPECT_EQ(resolve_source_id(rig.db(), novel.string(), rig.env).source_id, "scrivener:scrivx-id:PROJ-2");

  // A project without an identifier changes its binder digest with every edit: never a conflict.
  StoreRig plain;
  const fs::path unnamed = make_identified_bundle(plain.tmp.path(), "Novel", "");
  // This stored fingerprint cannot equal what the bundle yields now, the same mismatch that was a
  // conflict between PROJ-1 and PROJ-2.
  plain.add_source("scrivener:scrivx-binder:old", unnamed.string(), "scrivx-binder:old");
  EXPECT_FALSE(find_identity_conflict(plain.db(), unnamed.string(), plain.env));
}

// One row of the table below. Every stored source gets the digest of "pilot" as its fingerprint
// and the asked file gets those bytes, so the cases differ only in paths, presence, age and the
// prober.
struct MatchCase {
  const char* name;
  // stored rows: path relative to the temp folder ("" = no file left there), updated_at
  std::vector<std::tuple<std::string, std::string, bool, std::int64_t>> rows;  // id, path, present, updated_at
  const char* asked;
  // Makes the fake prober give no answer in time, so that even a path whose folder exists counts
  // as unknown, not as missing.
  bool hang;
  const char* expect_id;      // "path" for the asked path's own path-based id
  const char* conflict_with;  // stored path expected in the conflict, or ""
};

TEST(ResolveSourceId, MovedCopiedAndUnreachableProjects) {
  // An old id moves to a new path only when its stored path is known to be gone. A present,
  // unreachable or silent path leaves the asked file on its path-based id and is reported as the
  // conflict.
  const MatchCase cases[] = {
      {"moved: old path gone, its folder still there",
       {{"final_draft:X", "old/Pilot.fdx", false, 10}},
       "new/Pilot.fdx",
       false,
       "final_draft:X",
       ""},
      {"copied next to itself: conflict",
       {{"final_draft:X", "old/Pilot.fdx", true, 10}},
       "old/Pilot copy.fdx",
       false,
       "path",
       "old/Pilot.fdx"},
      {"stored on an unplugged drive: conflict",
       {{"final_draft:X", "unplugged/drive/Pilot.fdx", false, 10}},
       "new/Pilot.fdx",
       false,
       "path",
       "unplugged/drive/Pilot.fdx"},
      {"stored path does not answer in time: conflict",
       {{"final_draft:X", "old/Pilot.fdx", false, 10}},
       "new/Pilot.fdx",
       true,
       "path",
       "old/Pilot.fdx"},
      {"newer copy gone, older one is the asked path",
       {{"final_draft:NEW", "gone/Pilot.fdx", false, 20}, {"final_draft:OLD", "here/Pilot.fdx", true, 10}},
       "here/Pilot.fdx",
       false,
       "final_draft:OLD",
       ""},
      {"a present copy in other letter case: conflict",
       {{"final_draft:X", "old/Pilot.fdx", true, 10}},
       "OLD/Pilot.fdx",
       false,
       "path",
       "old/Pilot.fdx"},
      {"every copy gone: the newest",
       {{"final_draft:A", "a/Pilot.fdx", false, 10},
        {"final_draft:B", "b/Pilot.fdx", false, 30},
        {"final_draft:C", "c/Pilot.fdx", false, 20}},
       "new/Pilot.fdx",
       false,
       "final_draft:B",
       ""},
  };
  // A new rig for each case, so no row, file or hanging prober carries over into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    const fs::path dir = rig.tmp.path();
    const std::string identity = sha256_hex("pilot");
    for (const auto& [id, rel, present, at] : c.rows) {
      // Three states come from this choice: a file that is present, a file missing from an
      // existing folder, and, for "unplugged", a path whose folder is absent as well and so cannot
      // be judged.
      if (present)
        write_file(dir / rel, "pilot");
      else if (rel.rfind("unplugged", 0) != 0)
        fs::create_directories((dir / rel).parent_path());
      rig.add_source(id, (dir / rel).string(), identity, at);
    }
    const std::string asked = (dir / c.asked).string();
    write_file(asked, "pilot");
    rig.prober->hang = c.hang;
    const ResolvedSourceId resolved = resolve_source_id(rig.db(), asked, rig.env);
    // With every copy gone, the rows dated 10, 30 and 20 compete and B wins with 30. Where OLD is
    // stored at the asked path itself, that exact match beats the newer NEW.
    EXPECT_EQ(resolved.source_id, std::string(c.expect_id) == "path" ? path_id(asked) : c.expect_id);
    EXPECT_EQ(resolved.identity, identity);
    const auto conflict = find_identity_conflict(rig.db(), asked, rig.env);
    // An empty string has the terminator as its first character, so this is false for the cases
    // that expect no conflict.
    if (*c.conflict_with) {
      ASSERT_TRUE(conflict);
      // Holds for the whole table because each case with a conflict stores a single source, and
      // its id is final_draft:X.
      EXPECT_EQ(conflict->source_id, "final_draft:X");
      EXPECT_EQ(conflict->stored_path, (dir / c.conflict_with).string());
    } else {
      EXPECT_FALSE(conflict);
    }
  }
}

TEST(ResolveSourceId, ASeparateDecisionKeepsTheCopyApart) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const fs::path original = make_identified_bundle(dir, "Novel", "PROJ-1");
  const fs::path copy = make_identified_bundle(dir / "copy", "Novel", "PROJ-1");
  rig.add_source("scrivener:scrivx-id:PROJ-1", original.string(), "scrivx-id:PROJ-1");
  ASSERT_TRUE(find_identity_conflict(rig.db(), copy.string(), rig.env));
  ASSERT_TRUE(store::put_identity_decision(rig.db(), copy.string(), "scrivx-id:PROJ-1", "separate").ok());
  // Asks the matching step directly: the fingerprint still fits the original, but the stored
  // decision turns the result into Separate.
  EXPECT_EQ(match_source_identity(rig.db(), "scrivener", copy.string(), "scrivx-id:PROJ-1", rig.env).kind,
            IdentityMatch::Kind::Separate);
  EXPECT_FALSE(find_identity_conflict(rig.db(), copy.string(), rig.env));
  EXPECT_EQ(resolve_source_id(rig.db(), copy.string(), rig.env).source_id, path_id(copy.string()));
  // A 'replace' decision does not keep the copy apart.
  ASSERT_TRUE(store::put_identity_decision(rig.db(), copy.string(), "scrivx-id:PROJ-1", "replace").ok());
  // The second decision for the same path and identity takes the place of the first, so the
  // conflict shows again.
  EXPECT_TRUE(find_identity_conflict(rig.db(), copy.string(), rig.env));
}

TEST(ResolveSourceId, PathsWithoutIdentityAndReKeys) {
  StoreRig rig;
  const fs::path dir = rig.tmp.path();
  const std::string missing = (dir / "Missing.fdx").string();
  // A file that cannot be read has no identity to match on, so it gets the path-based id and can
  // have no conflict.
  EXPECT_EQ(resolve_source_id(rig.db(), missing, rig.env).source_id, path_id(missing));
  EXPECT_FALSE(resolve_source_id(rig.db(), missing, rig.env).identity);
  EXPECT_FALSE(find_identity_conflict(rig.db(), missing, rig.env));

  // A path-based source whose path now has an identity takes the identity-based id, with the
  // rows keyed by it.
  write_file(dir / "Pilot.fdx", "pilot");
  const std::string pilot = (dir / "Pilot.fdx").string();
  const std::string old_id = path_id(pilot);
  rig.add_source(old_id, pilot, std::nullopt);
  // A row that refers to the source by its old id, there to show that a change of id carries
  // dependent rows along.
  ASSERT_TRUE(rig.db()
                  .execute("INSERT INTO source_units (id, source_id, external_id, order_index) VALUES ('" + old_id +
                           ":u1', '" + old_id + "', 'u1', 0)")
                  .ok());
  const std::string identity = sha256_hex("pilot");
  EXPECT_EQ(resolve_source_id(rig.db(), pilot, rig.env).source_id, fdx_id(identity));
  // The unit now hangs on the new id and no source is left under the old one: the row was renamed,
  // not copied.
  EXPECT_EQ(rig.count("SELECT COUNT(*) FROM source_units WHERE source_id = 'final_draft:" + identity + "'"), 1);
  EXPECT_FALSE(rig.column(old_id, "id"));

  // When that id already belongs to another source, the path-based id stays.
  write_file(dir / "Other.fdx", "other");
  const std::string other = (dir / "Other.fdx").string();
  rig.add_source(path_id(other), other, std::nullopt);
  // This source holds the id that Other.fdx would take, at another path and without a fingerprint.
  // Renaming over it would bring two sources under one id.
  rig.add_source(fdx_id(sha256_hex("other")), (dir / "elsewhere.fdx").string(), std::nullopt);
  EXPECT_EQ(resolve_source_id(rig.db(), other, rig.env).source_id, path_id(other));
}

TEST(ResolveSourceId, IdsCarryTheCurrentAccountScope) {
  StoreRig rig;
  // Set before anything is resolved, because the scope becomes part of the id, both for
  // identity-based and for path-based ones.
  rig.db().set_current_scope("0123456789abcdef");
  const fs::path dir = rig.tmp.path();
  write_file(dir / "Pilot.fdx", "pilot");
  const std::string pilot = (dir / "Pilot.fdx").string();
  EXPECT_EQ(resolve_source_id(rig.db(), pilot, rig.env).source_id,
            "acct:0123456789abcdef:final_draft:" + sha256_hex("pilot"));
  const std::string missing = (dir / "Missing.fdx").string();
  EXPECT_EQ(resolve_source_id(rig.db(), missing, rig.env).source_id,
            readers::make_source_id("final_draft", std::nullopt, missing, "0123456789abcdef"));
  // A source of no account is not seen under a scope.
  rig.db().set_current_scope(std::nullopt);
  // Added while no scope is set, at the very path asked for. Were it seen under the account, the
  // exact path match would answer final_draft:unscoped.
  rig.add_source("final_draft:unscoped", pilot, std::nullopt);
  rig.db().set_current_scope("0123456789abcdef");
  EXPECT_EQ(resolve_source_id(rig.db(), pilot, rig.env).source_id,
            "acct:0123456789abcdef:final_draft:" + sha256_hex("pilot"));
}

// The mapping writes around each upload take the source id resolve_source_id would answer,
// though a path whose answer cannot depend on its file is resolved once while the store is
// unchanged: whatever changes the file, the scope or the store in between, the second answer is
// resolve_source_id's.
TEST(SourceIdForWrites, AnswersAsResolveSourceIdAfterAnyChange) {
  const std::string scope = "0123456789abcdef";
  // The link step prepares the store and answers the path, then the change step runs between two
  // calls on the same connection. An answer kept from the first call must not outlive a change
  // that matters.
  struct Case {
    const char* name;
    std::function<std::string(StoreRig&)> link;  // answers the path
    std::function<void(StoreRig&, const std::string&)> change;
    std::string first;  // empty: the path's own path-derived id
    std::string second;
  };
  const std::string pilot_id = fdx_id(sha256_hex("pilot"));
  const auto linked_pilot = [&](StoreRig& rig) {
    write_file(rig.tmp.path() / "Pilot.fdx", "pilot");
    const std::string pilot = (rig.tmp.path() / "Pilot.fdx").string();
    rig.add_source(pilot_id, pilot, sha256_hex("pilot"));
    return pilot;
  };
  const std::vector<Case> cases = {
      {"nothing changes", linked_pilot, [](StoreRig&, const std::string&) {}, pilot_id, pilot_id},
      {"the screenplay is saved", linked_pilot, [](StoreRig&, const std::string& path) { write_file(path, "saved"); },
       pilot_id, pilot_id},
      {"another project at the path that the writer kept apart",
       [](StoreRig& rig) {
         const std::string novel = make_identified_bundle(rig.tmp.path(), "Novel", "PROJ-1").string();
         rig.add_source("scrivener:scrivx-id:PROJ-1", novel, "scrivx-id:PROJ-1");
         // The decision about PROJ-2 is stored while the bundle still says PROJ-1. The later swap
         // then touches files only, so an unchanged store is no proof that the old answer holds.
         EXPECT_TRUE(store::put_identity_decision(rig.db(), novel, "scrivx-id:PROJ-2", "separate").ok());
         return novel;
       },
       [](StoreRig& rig, const std::string& path) {
         fs::remove_all(path);
         make_identified_bundle(rig.tmp.path(), "Novel", "PROJ-2");
       },
       "scrivener:scrivx-id:PROJ-1", "scrivener:scrivx-id:PROJ-2"},
      {"a path-derived id once its file can be read",
       [](StoreRig& rig) {
         const std::string pilot = (rig.tmp.path() / "Pilot.fdx").string();
         // No file is written yet, so the first answer is the path-based id. Writing it later
         // gives the path an identity without any change to the store, and the second call must
         // notice.
         rig.add_source(path_id(pilot), pilot, std::nullopt);
         return pilot;
       },
       [](StoreRig&, const std::string& path) { write_file(path, "pilot"); }, "", pilot_id},
      {"the scope becomes an account's",
       [&](StoreRig& rig) {
         const std::string pilot = linked_pilot(rig);
         // The account's row is added under its own scope, which is then cleared, so the first
         // call sees only the unscoped source and the second, under the scope, only the account's.
         rig.db().set_current_scope(scope);
         rig.add_source("acct:" + scope + ":" + pilot_id, pilot, sha256_hex("pilot"));
         rig.db().set_current_scope(std::nullopt);
         return pilot;
       },
       [&](StoreRig& rig, const std::string&) { rig.db().set_current_scope(scope); }, pilot_id,
       "acct:" + scope + ":" + pilot_id},
      {"another connection links the path to a newer source", linked_pilot,
       [](StoreRig& rig, const std::string& path) {
         // A second connection to the same database file, so this write does not pass through the
         // connection that may have kept an answer.
         store::testing::RawDb raw((rig.tmp.path() / "companion.sqlite3").string());
         raw.exec(
             "INSERT INTO sources (id, platform, canonical_path, updated_at) VALUES"
             " ('final_draft:newer', 'final_draft', '" +
             path + "', 5000)");
       },
       pilot_id, "final_draft:newer"},
      {"this connection does", linked_pilot,
       [](StoreRig& rig, const std::string& path) { rig.add_source("final_draft:newer", path, "x", 5000); }, pilot_id,
       "final_draft:newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    const std::string path = c.link(rig);
    // The path-based id depends on the temp folder and is known only after the link step, so the
    // table leaves it empty.
    const std::string first = c.first.empty() ? path_id(path) : c.first;
    EXPECT_EQ(source_id_for_writes(rig.db(), path, rig.env), first);
    c.change(rig, path);
    EXPECT_EQ(source_id_for_writes(rig.db(), path, rig.env), c.second);
  }
}

// Resolved once, a path costs each later write one look at the store's mark and nothing else.
TEST(SourceIdForWrites, AResolvedPathIsNotReadAgain) {
  StoreRig rig;
  write_file(rig.tmp.path() / "Pilot.fdx", "pilot");
  const std::string pilot = (rig.tmp.path() / "Pilot.fdx").string();
  rig.add_source(fdx_id(sha256_hex("pilot")), pilot, sha256_hex("pilot"));
  EXPECT_EQ(source_id_for_writes(rig.db(), pilot, rig.env), fdx_id(sha256_hex("pilot")));
  // Counting starts after the first call, so that the statements needed to resolve the path once
  // are left out.
  store::testing::StatementCount count(rig.db().connection());
  EXPECT_EQ(source_id_for_writes(rig.db(), pilot, rig.env), fdx_id(sha256_hex("pilot")));
  // In SQLite this value changes when another connection commits, not on the connection's own
  // writes. Those have to be noticed some other way, which the last case of the test above covers.
  EXPECT_EQ(count.texts(), std::vector<std::string>{"PRAGMA data_version"});
}

}  // namespace
}  // namespace qc::sync
