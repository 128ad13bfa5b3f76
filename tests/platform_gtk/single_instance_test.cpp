// Single instance over the private socket, driven on the default main context without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/gtk/single_instance.h"

namespace qc::platform::gtk {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    char tmpl[] = "/tmp/qc-si-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs the main context until the future is ready (the forwarding side blocks on its own thread).
template <class T>
T pump(std::future<T>& f) {
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
  return f.get();
}

TEST(SingleInstance, LaterLaunchesForwardArgumentsAndFolder) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "com.quenbrix.companion";
  SingleInstance first("com.quenbrix.companion", folder);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 0; i < 2; ++i) {
    auto second = std::async(std::launch::async, [&] {
      SingleInstance other("com.quenbrix.companion", folder);
      return other.acquire({{"/p", "quenbrix://auth/callback?code=" + std::to_string(i)}, "/home/me"}, nullptr);
    });
    EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  }
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].args, (std::vector<std::string>{"/p", "quenbrix://auth/callback?code=1"}));
  EXPECT_EQ(received[1].cwd, "/home/me");
}

TEST(SingleInstance, ReleaseLetsTheNextLaunchBeFirst) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  SingleInstance first("id", folder);
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  SingleInstance next("id", folder);
  EXPECT_EQ(next.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
}

TEST(SingleInstance, AStaleSocketOfAHardEndedRunIsReplaced) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  {
    // A socket file nobody listens on any more, as a killed instance leaves it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  SingleInstance first("id", folder);
  EXPECT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
}

TEST(SingleInstance, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
  TempFolder tmp;
  const fs::path open_folder = tmp.path / "open";
  fs::create_directory(open_folder);
  chmod(open_folder.c_str(), 0777);
  SingleInstance a("id", open_folder);
  EXPECT_EQ(a.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  struct stat st {};
  stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path target = tmp.path / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, tmp.path / "link");
  SingleInstance b("id", tmp.path / "link");
  EXPECT_EQ(b.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Unavailable);
}

TEST(SingleInstance, AMalformedMessageIsDroppedWithoutAnAnswer) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  SingleInstance first("id", folder);
  int calls = 0;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch) { ++calls; }), SingleInstance::Outcome::First);
  auto sender = std::async(std::launch::async, [&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connect");
    const std::string junk = "{\"args\": 5}\n";
    (void)!write(fd, junk.data(), junk.size());
    char buf[16] = {};
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  });
  EXPECT_EQ(pump(sender), "");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qc::platform::gtk
