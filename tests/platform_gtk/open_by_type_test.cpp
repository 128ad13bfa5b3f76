// "Open script" hands a screenplay to the desktop's handler of the type its name says, whatever
// the file holds: a .fdx holding HTML, or starting with "#!", never reaches the browser or the
// shell-script handler. A handler per type, each writing what it was given, in private XDG folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/process.h"
#include "kit/temp_folder.h"
#include "platform/gtk/gtk_platform.h"

namespace qc::platform::gtk {
namespace {

namespace fs = std::filesystem;
using qc::testing::read_file;
using qc::testing::write_file;

constexpr const char* kScriptType = "application/x-qc-test-final-draft";

// GIO reads the XDG folders once per process: the whole case runs in a child of its own, which
// answers with the handlers' log.
std::string opened_in_own_process(const fs::path& root, const std::vector<fs::path>& files) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::string out;
    {
      GtkPlatform platform(embedded_options({"/p"}));
      for (const auto& f : files) out += platform.shell_open("file://" + f.string()) ? "1" : "0";
      const fs::path log = root / "opened.log";
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const auto lines = [&] {
        const std::string text = read_file(log);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      };
      const auto wanted = static_cast<std::size_t>(std::count(out.begin(), out.end(), '1'));
      while (lines() < wanted && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      out += "\n" + read_file(log);
    }
    (void)!write(pipe_fds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  const std::string got = ::qc::testing::drain_and_reap(pipe_fds[0], child);
  return got;
}

TEST(ShellOpen, AScriptGoesToTheHandlerOfItsNamesTypeWhateverItHolds) {
  // With a type for .fdx, both scripts go to its handler; without one, nothing opens them (GIO's
  // own choice would have read them and picked the browser and the shell-script handler).
  for (const bool script_type : {true, false}) {
    SCOPED_TRACE(script_type ? "a type for .fdx" : "no type for .fdx");
    qc::testing::TempFolder temp{"qc-open"};
    const fs::path root = temp.path();
    const fs::path data = root / "data";
    const std::string glob = script_type ? "<glob pattern=\"*.fdx\"/>" : "";
    write_file(data / "mime" / "packages" / "qc-test-final-draft.xml",
               std::string("<?xml version=\"1.0\"?>\n<mime-info "
                           "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n  <mime-type type=\"") +
                   kScriptType + "\">" + glob + "</mime-type>\n</mime-info>\n");
    ASSERT_EQ(std::system(("update-mime-database " + (data / "mime").string() + " >/dev/null 2>&1").c_str()), 0);
    write_file(root / "handler.py",
               "import sys\nwith open(sys.argv[1], 'a') as f:\n    print(sys.argv[2], sys.argv[3], file=f)\n");
    std::string defaults = "[Default Applications]\n";
    for (const std::string type : {kScriptType, "text/html", "application/x-shellscript", "text/plain"}) {
      const std::string name = type.substr(type.find('/') + 1);
      write_file(data / "applications" / ("qc-test-" + name + ".desktop"),
                 "[Desktop Entry]\nType=Application\nName=" + name + "\nNoDisplay=true\nExec=/usr/bin/python3 " +
                     (root / "handler.py").string() + " " + (root / "opened.log").string() + " " + name +
                     " %f\nMimeType=" + type + ";\n");
      defaults += type + "=qc-test-" + name + ".desktop\n";
    }
    write_file(root / "config" / "mimeapps.list", defaults);

    const fs::path html = root / "Heist.fdx", shell = root / "Caper.fdx", unknown = root / "Notes.qc-no-such-type";
    write_file(html, "<!DOCTYPE html>\n<html><head><title>x</title></head><body>script</body></html>\n");
    write_file(shell, "#!/bin/sh\necho caper\n");
    write_file(unknown, "#!/bin/sh\necho notes\n");

    const std::string got = opened_in_own_process(root, {html, shell, unknown});
    // A name no type claims opens nothing, even where its content would have found a handler.
    ASSERT_EQ(got.substr(0, 4), script_type ? "110\n" : "000\n") << got;
    std::vector<std::string> opened;
    std::istringstream lines(got.substr(4));
    for (std::string line; std::getline(lines, line);) opened.push_back(line);
    std::sort(opened.begin(), opened.end());  // the two handlers run side by side
    std::vector<std::string> wanted;
    if (script_type) wanted = {"x-qc-test-final-draft " + shell.string(), "x-qc-test-final-draft " + html.string()};
    EXPECT_EQ(opened, wanted);
  }
}

}  // namespace
}  // namespace qc::platform::gtk
