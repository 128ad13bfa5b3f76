// The watch commands end to end: companion-devtool runs a script against a temp folder while
// this test saves, renames and restores files the way writers' programs do. Real time (~23 s):
// the one test that waits out the real quiet and settle periods.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "common/json.h"
#include "kit/devtool.h"
#include "watch_test_support.h"

namespace qc::watch {
namespace {

namespace fs = std::filesystem;

// One line of the tool's output, cut into its parts. `event` is filled for "event" lines alone and
// stays empty for replies.
struct Line {
  std::string kind;  // "ok", "err", "event"
  std::string event;
  Json payload;
};

// The first word gives the kind. An event line has one more word before the event's name, which is
// skipped: in "event 7 a:b {}" the rest is "7 a:b {}", a is 1 and b is 5, so the name is "a:b" and
// the payload "{}".
Line parse(const std::string& text) {
  Line l;
  auto sp = text.find(' ');
  l.kind = text.substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : text.substr(sp + 1);
  if (l.kind == "event") {
    auto a = rest.find(' ');
    auto b = rest.find(' ', a + 1);
    l.event = rest.substr(a + 1, b - a - 1);
    l.payload = Json::parse(rest.substr(b + 1));
  } else {
    // With exceptions turned off, a reply that is not JSON gives a discarded value instead of
    // throwing out of the output callback.
    l.payload = Json::parse(rest, nullptr, false);
  }
  return l;
}

// Saves a file the way many writers' programs do: a temporary file renamed over the original.
void save_by_rename(const fs::path& p, const std::string& bytes) {
  test::write_file(p.string() + ".tmp", bytes);
  // The rename swaps the whole file in one step, so a reader finds the old bytes or the new ones,
  // never half of each.
  fs::rename(p.string() + ".tmp", p);
}

// The script sets the pace and the test acts in its pauses: on_line counts the "ok" replies and
// touches the files after the third, sixth and ninth. Sleeps print no "ok", so those are the last
// replies before each sleep. The assertions run on the collected lines once the tool has ended.
TEST(DevtoolWatch, SavesRenamesEpochsAndStopEndToEnd) {
  const fs::path devtool = fs::path(QC_BINARY_DIR) / "companion-devtool";
  if (!fs::exists(devtool)) GTEST_SKIP() << "companion-devtool not built";
  test::TempDir dir;
  const fs::path bundle = dir.path() / "Novel.scriv";
  const fs::path data = bundle / "Files" / "Data";
  const fs::path script = dir.path() / "scripts" / "Pilot.fdx";
  for (auto u : {"U1", "U2", "U3"}) test::write_file(data / u / "content.rtf", std::string("{\\rtf1 first ") + u + "}");
  test::write_file(bundle / "Novel.scrivx",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Identifier=\"P\"><Binder>"
                   "<BinderItem UUID=\"U1\" Type=\"Text\"><Title>One</Title></BinderItem>"
                   "<BinderItem UUID=\"U2\" Type=\"Text\"><Title>Two</Title></BinderItem>"
                   "<BinderItem UUID=\"U3\" Type=\"Text\"><Title>Three</Title></BinderItem>"
                   "</Binder></ScrivenerProject>");
  test::write_file(script, "<FinalDraft><Content></Content></FinalDraft>");

  const std::string B = bundle.string(), F = script.string();
  // Replies 1 to 3 come before the first sleep, 4 to 6 before the second and 7 to 9 before the
  // last. Each sleep outlasts the 2 s of quiet and 1.5 s of settling that a screenplay save needs,
  // so a save that is still watched is reported before the next commands run.
  std::ofstream(dir.path() / "script.txt")
      << "start_watching {\"path\":\"" << B << "\"}\n"
      << "get_watched_paths\n"
      << "start_watching {\"path\":\"" << F << "\"}\n"
      << "sleep 10000\n"
      << "begin_account_transition\n"
      << "reassign_watcher_owner {\"path\":\"" << B << "\",\"previousOwnerEpoch\":0,\"newOwnerEpoch\":1}\n"
      << "reassign_watcher_owner {\"path\":\"" << F << "\",\"previousOwnerEpoch\":0,\"newOwnerEpoch\":1}\n"
      << "sleep 8000\n"
      << "stop_watching {\"path\":\"" << B << "\"}\n"
      << "stop_watching {\"path\":\"" << F << "\"}\n"
      << "get_watched_paths\n"
      << "sleep 4500\n";

  std::vector<Line> lines;
  // Kept in step with `lines`: the same index means the same output line in both.
  std::vector<std::string> raw;
  int oks = 0;
  std::thread actor;
  qc::testing::DevtoolOptions options;
  options.err = qc::testing::Stderr::Drop;
  options.on_line = [&](const std::string& text) {
    raw.push_back(text);
    lines.push_back(parse(text));
    // Events arrive at times of their own, so only replies move the count. A command that fails
    // leaves it short, and the later steps do not run.
    if (lines.back().kind != "ok") return;
    ++oks;
    if (oks == 3) {
      // Three documents saved in one go (in place, truncated, renamed over) and one screenplay save.
      std::ofstream(data / "U1" / "content.rtf", std::ios::app) << " more";
      test::write_file(data / "U2" / "content.rtf", "{\\rtf1 second U2}");
      save_by_rename(data / "U3" / "content.rtf", "{\\rtf1 second U3}");
      save_by_rename(script, "<FinalDraft><Content><Paragraph/></Content></FinalDraft>");
    } else if (oks == 6) {
      // Assigning to a std::thread that still owns a running thread would end the process, so it
      // is joined first.
      if (actor.joinable()) actor.join();
      // The bundle stays away for 1.5 s, so this runs beside the callback, which can return and
      // keep taking lines. The references it captures stay valid because the thread is joined
      // before the test ends.
      actor = std::thread([&] {
        fs::rename(bundle, dir.path() / "Away.scriv");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        fs::rename(dir.path() / "Away.scriv", bundle);
        save_by_rename(script, "<FinalDraft><Content><Paragraph>2</Paragraph></Content></FinalDraft>");
      });
    } else if (oks == 9) {
      // The earlier thread also saves the script through the same ".tmp" name, so it must be
      // finished before this save starts.
      if (actor.joinable()) actor.join();
      save_by_rename(script, "<FinalDraft>after the stop</FinalDraft>");
      test::write_file(data / "U1" / "content.rtf", "{\\rtf1 after the stop}");
    }
  };
  qc::testing::run_devtool(dir.path() / "xdg", {"script", (dir.path() / "script.txt").string()}, options);
  // Destroying a joinable std::thread ends the process, and the thread must be done with the
  // folder before it is removed.
  if (actor.joinable()) actor.join();

  std::string transcript;
  for (auto& r : raw) transcript += r + "\n";
  SCOPED_TRACE(transcript);
  // Fatal on failure, because the next checks index the first two lines.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(raw[0], R"(ok {"success":true,"cloud_sync_warning":null,"path":)" + Json(B).dump() + "}");
  // Asked before the screenplay's watch was started, so the bundle is the only entry.
  EXPECT_EQ(lines[1].payload, Json::array({B}));

  auto named = [&](const std::string& e) {
    std::vector<Json> v;
    for (auto& l : lines) {
      if (l.kind == "event" && l.event == e) v.push_back(l.payload);
    }
    return v;
  };
  auto changes = named("scrivener:changes-detected");
  // The three saves fall into one quiet period and must come out as one event naming all three
  // documents.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["changed_uuids"], Json::array({"U1", "U2", "U3"}));
  EXPECT_EQ(changes[0]["transition_epoch"], 0);

  auto fdx = named("fdx:changes-detected");
  // One for the save after the third reply, one for the save after the sixth. The save after the
  // stop must not add another.
  ASSERT_EQ(fdx.size(), 2u);
  EXPECT_EQ(fdx[0]["file_path"], F);
  EXPECT_EQ(fdx[0]["transition_epoch"], 0);
  EXPECT_EQ(fdx[1]["transition_epoch"], 1);

  auto missing = named("scrivener:source-missing");
  auto recovered = named("scrivener:source-recovered");
  ASSERT_EQ(missing.size(), 1u);
  ASSERT_EQ(recovered.size(), 1u);
  // The bundle was moved only after both reassignments were answered, so its absence belongs to
  // the new epoch.
  EXPECT_EQ(missing[0]["transition_epoch"], 1);
  EXPECT_EQ(recovered[0]["transition_epoch"], 1);
  // The only problem reported is the bundle's absence while it was renamed away.
  auto errors = named("watcher:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "moved_project");
  EXPECT_EQ(errors[0]["path"], B);

  // `named` keeps the order within one event name only, so the order between missing and recovered
  // is read from the full list.
  std::vector<std::string> order;
  for (auto& l : lines) {
    if (l.kind == "event" && l.event.starts_with("scrivener:source")) order.push_back(l.event);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"scrivener:source-missing", "scrivener:source-recovered"}));

  // After the stops: the listing is empty and no event follows.
  std::size_t stops_at = 0;
  for (std::size_t i = 0, k = 0; i < lines.size(); ++i) {
    if (lines[i].kind == "ok" && ++k == 9) stops_at = i;
  }
  // The ninth reply can never be at index 0, so 0 means that fewer than nine replies came.
  ASSERT_GT(stops_at, 0u);
  EXPECT_EQ(lines[stops_at].payload, Json::array());
  for (std::size_t i = stops_at + 1; i < lines.size(); ++i) ADD_FAILURE() << "after the stop: " << raw[i];
}

}  // namespace
}  // namespace qc::watch
