// Removing the markers on a read-only file system, which answers EROFS for any name before it
// looks whether the name exists. Each case runs in a child process with its own user and mount
// namespaces, where a read-only tmpfs can be mounted without privileges.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "diagnostics/debug_log.h"
#include "diagnostics/diagnostics_support.h"
#include "diagnostics/private_files.h"
#include "diagnostics/session.h"

namespace qc::diagnostics {
namespace {

using testing::TempFolder;

constexpr int kNoNamespace = 77;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Mounts a tmpfs on `folder` holding the file "present", makes it read-only, and answers the exit
// code of `body` (0 for success) from the child; kNoNamespace when namespaces are not available.
int on_read_only_folder(const std::filesystem::path& folder, const std::function<bool()>& body) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    (void)write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(kNoNamespace);
    }
    testing::write_file(folder / "present", "x");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) ::_exit(kNoNamespace);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(ReadOnlyFileSystem, AMissingFileIsRemovedAPresentOneIsAnError) {
  struct Case {
    std::string name;
    std::function<bool(const std::filesystem::path& folder)> body;
  };
  const Case cases[] = {
      {"remove_file_if_present, missing",
       [](const auto& folder) { return !remove_file_if_present(folder / "missing"); }},
      {"remove_file_if_present, present",
       [](const auto& folder) {
         return remove_file_if_present(folder / "present") == std::error_code(EROFS, std::generic_category());
       }},
      {"session marker, missing", [](const auto& folder) { return remove_marker_file(folder / "missing").ok(); }},
      {"session marker, present",
       [](const auto& folder) {
         const auto removed = remove_marker_file(folder / "present");
         return !removed.ok() && removed.error().starts_with("cannot clear session marker: ");
       }},
      {"debug-log switch, missing", [](const auto& folder) { return set_debug_log_enabled(folder, false).ok(); }},
  };
  for (const auto& c : cases) {
    TempFolder root;
    const int code = on_read_only_folder(root.path(), [&] { return c.body(root.path()); });
    if (code == kNoNamespace) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(code, 0) << c.name;
  }
}

}  // namespace
}  // namespace qc::diagnostics
