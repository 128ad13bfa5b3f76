// The same project tree answers the same on the machine's file system and on the fake one: every
// read of a manuscript goes through the file system it is handed, the finding of its project file
// and the check for its folders included, and so is the one spelling of a manuscript path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "env/env.h"
#include "env/file_system.h"
#include "env/manuscript_path.h"
#include "kit/temp_folder.h"
#include "readers/scriv_fixture.h"
#include "readers/scrivener_project.h"
#include "sync/source_units.h"
#include "testing/fake_file_system.h"
#include "watch/item_link.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using readers::testing::binder_item;
using readers::testing::cocoa_rtf;
using readers::testing::scrivx;

// Where a case's tree is written and read. Both put it below the same folder, so that the texts
// that name a path read alike.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;
  virtual const FileSystem& file_system() const = 0;
  virtual std::shared_ptr<const FileSystem> shared_file_system() const = 0;
  virtual void write(const fs::path& path, const std::string& bytes) = 0;
  virtual void make_dir(const fs::path& path) = 0;
  virtual void make_link(const fs::path& link, const fs::path& target) = 0;
  const fs::path& root() const { return folder_.path(); }

 private:
  qc::testing::TempFolder folder_{"qc-fs-contract"};
};

class MachineBackend final : public Backend {
 public:
  const char* name() const override { return "machine"; }
  const FileSystem& file_system() const override { return machine_file_system(); }
  std::shared_ptr<const FileSystem> shared_file_system() const override { return machine_env().fs; }
  void write(const fs::path& path, const std::string& bytes) override { qc::testing::write_file(path, bytes); }
  void make_dir(const fs::path& path) override { fs::create_directories(path); }
  void make_link(const fs::path& link, const fs::path& target) override { fs::create_symlink(target, link); }
};

class FakeBackend final : public Backend {
 public:
  const char* name() const override { return "fake"; }
  const FileSystem& file_system() const override { return *fake_; }
  std::shared_ptr<const FileSystem> shared_file_system() const override { return fake_; }
  void write(const fs::path& path, const std::string& bytes) override { fake_->write_file(path, bytes); }
  void make_dir(const fs::path& path) override { fake_->make_dir(path); }
  void make_link(const fs::path& link, const fs::path& target) override { fake_->make_link(link, target); }

 private:
  std::shared_ptr<qc::testing::FakeFileSystem> fake_ = std::make_shared<qc::testing::FakeFileSystem>();
};

const std::string kBinder = scrivx(binder_item("U1", "Text", "One"));
const std::string kScene = cocoa_rtf("It was a dark night.");
constexpr const char* kContent = "Novel.scriv/Files/Data/U1/content.rtf";

struct Case {
  const char* what;
  std::vector<std::pair<const char*, std::string>> files;  // below the root
  const char* opened;                                      // below the root
  const char* units;    // what the units' read answers: "1 unit", or its error with <root>
  const char* project;  // what the project's read answers: "1 document", or its error
  const char* link;     // what the opening of an item finds: "ok", or its error
};

const Case kCases[] = {
    {"a bundle folder",
     {{"Novel.scriv/Novel.scrivx", kBinder}, {kContent, kScene}},
     "Novel.scriv",
     "1 unit",
     "1 document",
     "ok"},
    {"its project file",
     {{"Novel.scriv/Novel.scrivx", kBinder}, {kContent, kScene}},
     "Novel.scriv/Novel.scrivx",
     "1 unit",
     "1 document",
     "source not found"},
    {"a project file named in capitals",
     {{"Novel.scriv/Novel.SCRIVX", kBinder}, {kContent, kScene}},
     "Novel.scriv",
     "1 unit",
     "1 document",
     "ok"},
    {"a bundle without a project file",
     {{kContent, kScene}},
     "Novel.scriv",
     "No .scrivx file found in <root>/Novel.scriv",
     "No .scrivx file found in <root>/Novel.scriv",
     "ok"},
    {"a bundle with two project files",
     {{"Novel.scriv/Novel.scrivx", kBinder}, {"Novel.scriv/Copy.scrivx", kBinder}, {kContent, kScene}},
     "Novel.scriv",
     "2 .scrivx files found in <root>/Novel.scriv",
     "2 .scrivx files found in <root>/Novel.scriv",
     "ok"},
    {"a bundle that is not there",
     {},
     "Gone.scriv",
     "Invalid Scrivener project path: <root>/Gone.scriv",
     "Invalid Scrivener project path: <root>/Gone.scriv",
     "source not found"},
    {"a project file that is not there",
     {},
     "Gone.scriv/Gone.scrivx",
     "File not found: <root>/Gone.scriv/Gone.scrivx",
     "File not found: <root>/Gone.scriv/Gone.scrivx",
     "source not found"},
    {"a bundle without its documents' folder",
     {{"Novel.scriv/Novel.scrivx", kBinder}},
     "Novel.scriv",
     "Files/Data folder not found in the project",
     "1 document",
     "ok"},
};

std::string rooted(std::string text, const fs::path& root) {
  const std::string r = root.string();
  for (auto at = text.find(r); at != std::string::npos; at = text.find(r, at)) text.replace(at, r.size(), "<root>");
  return text;
}

std::string count_of(std::size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

const std::vector<std::function<std::unique_ptr<Backend>()>> kBackends = {
    [] { return std::make_unique<MachineBackend>(); }, [] { return std::make_unique<FakeBackend>(); }};

TEST(FileSystemContract, AProjectReadsAlikeOnTheMachineAndOnTheFake) {
  for (const auto& make : kBackends) {
    for (const auto& c : kCases) {
      auto backend = make();
      SCOPED_TRACE(std::string(backend->name()) + ": " + c.what);
      for (const auto& [relative, bytes] : c.files) backend->write(backend->root() / relative, bytes);
      const fs::path opened = backend->root() / c.opened;
      const FileSystem& file_system = backend->file_system();

      auto units = sync::read_source_units(opened.string(), SourceScope{}, file_system);
      EXPECT_EQ(units ? count_of(units->units.size(), "unit") : rooted(units.error(), backend->root()), c.units);

      auto project = readers::read_scrivener_project(opened, file_system);
      EXPECT_EQ(project.ok() ? count_of(project.value().documents.size(), "document")
                             : rooted(project.error(), backend->root()),
                c.project);

      auto found = watch::check_source_exists(opened.string(), file_system);
      EXPECT_EQ(found ? std::string("ok") : found.error(), c.link);
    }
  }
}

struct PathCase {
  const char* given;      // below the root
  const char* canonical;  // what the canonical form gives, below the root
  const char* present;    // what the form for a path that is there now gives
};

// Over a folder real/ with Novel.scriv/ and Pilot.fdx, linked -> real and dangling -> a name that
// is not there.
const PathCase kPathCases[] = {
    {"real/Novel.scriv", "real/Novel.scriv", "real/Novel.scriv"},
    {"real/Novel.scriv/", "real/Novel.scriv", "real/Novel.scriv"},
    {"/real///Novel.scriv//", "real/Novel.scriv", "real/Novel.scriv"},
    {"real/./Novel.scriv", "real/Novel.scriv", "real/Novel.scriv"},
    {"linked/Novel.scriv", "real/Novel.scriv", "real/Novel.scriv"},
    {"linked/Pilot.fdx", "real/Pilot.fdx", "real/Pilot.fdx"},
    {"real/novel.scriv", "real/novel.scriv", "real/novel.scriv"},
    {"linked/Gone/Book.scriv/", "real/Gone/Book.scriv", "linked/Gone/Book.scriv/"},
    {"dangling", "dangling", "dangling"},
    {"dangling/Book.scriv", "dangling/Book.scriv", "dangling/Book.scriv"},
};

TEST(FileSystemContract, AManuscriptPathHasOneSpellingOnTheMachineAndOnTheFake) {
  for (const auto& make : kBackends) {
    auto backend = make();
    SCOPED_TRACE(backend->name());
    const fs::path& root = backend->root();
    backend->make_dir(root / "real" / "Novel.scriv");
    backend->write(root / "real" / "Pilot.fdx", "x");
    backend->make_link(root / "linked", root / "real");
    backend->make_link(root / "dangling", root / "nowhere");
    // The machine's temporary folder may itself lie behind a link.
    const std::string base = backend->file_system().canonical(root).value().string();
    const auto below = [&](const std::string& text) {
      if (text.rfind(base + "/", 0) == 0) return text.substr(base.size() + 1);
      if (text.rfind(root.string() + "/", 0) == 0) return text.substr(root.string().size() + 1);
      return "outside: " + text;
    };
    const auto shared = backend->shared_file_system();
    for (const auto& c : kPathCases) {
      const std::string given = root.string() + "/" + c.given;
      EXPECT_EQ(below(canonical_manuscript_path(shared, given)), c.canonical) << c.given;
      EXPECT_EQ(below(canonical_present_manuscript_path(shared, given)), c.present) << c.given;
    }
  }
}

}  // namespace
}  // namespace qc
