// Single instance over the private socket, driven on the default main context without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cstdlib>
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

int connect_to(const fs::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs the main context until `done` holds, for at most a minute (a hang fails instead of blocking).
template <class F>
bool pump_until(F done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
    ASSERT_TRUE(pump_until([&] { return received.size() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(received[1].args, (std::vector<std::string>{"/p", "quenbrix://auth/callback?code=1"}));
  EXPECT_EQ(received[1].cwd, "/home/me");
}

TEST(SingleInstance, WhatOneLaunchCanCarryArrivesByteForByte) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  SingleInstance first("id", folder);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  // Over a megabyte of arguments (a long file list), control bytes that JSON escapes six-fold, and
  // bytes that are not UTF-8, which must arrive as they were given rather than repaired.
  const std::vector<std::string> args = {"/p", std::string(3u << 20, 'a'), std::string(200000, '\x01'),
                                         "quenbrix://auth/callback?code=\xff\xfe", "\xc3"};
  auto second = std::async(std::launch::async, [&] {
    SingleInstance other("id", folder);
    return other.acquire({args, "/home/\xe9"}, nullptr);
  });
  EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_TRUE(received[0].args == args);
  EXPECT_EQ(received[0].cwd, "/home/\xe9");
}

TEST(SingleInstance, IdleConnectionsDoNotHoldUpALaunch) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  InstanceLimits limits;
  limits.read_idle = std::chrono::minutes(5);  // the idle peers stay open for the whole test
  SingleInstance first("id", folder, limits);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connect_to(folder / "instance.sock"));
  for (int fd : idle) ASSERT_GE(fd, 0);

  auto second = std::async(std::launch::async, [&] {
    SingleInstance other("id", folder);
    return other.acquire({{"/p", "quenbrix://auth/callback?code=1"}, "/"}, nullptr);
  });
  EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  // The launch came through while every idle peer was still being waited for: nothing read them
  // one after another.
  for (int fd : idle) {
    char c;
    EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fd);
  }
}

TEST(SingleInstance, AHolderThatDoesNotAnswerIsNeverJoinedByASecondInstance) {
  TempFolder tmp;
  const fs::path folder = tmp.path / "id";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  InstanceLimits quick;
  quick.connect_window = std::chrono::milliseconds(100);
  quick.reply_wait = std::chrono::milliseconds(100);
  quick.forward_attempts = 2;

  // A holder of the lock, first without any socket, then with one it never reads.
  const int lock = open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  {
    SingleInstance later("id", folder, quick);
    EXPECT_EQ(later.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Unreachable);
    EXPECT_FALSE(later.reason().empty());
  }
  const int deaf = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(deaf, 8), 0);
  {
    SingleInstance later("id", folder, quick);
    EXPECT_EQ(later.acquire({{"/p", std::string(2u << 20, 'x')}, "/"}, nullptr), SingleInstance::Outcome::Unreachable);
  }
  close(deaf);
  close(lock);
}

TEST(SingleInstance, WithoutARuntimeFolderThePrivateFolderLivesInTheUsersCache) {
  TempFolder tmp;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = runtime ? runtime : "";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved_cache = cache ? cache : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (tmp.path / "cache").c_str(), 1);
  const auto folder = SingleInstance::default_folder("com.quenbrix.companion");
  {
    SingleInstance first("com.quenbrix.companion");
    EXPECT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  }
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  if (cache) {
    setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  EXPECT_EQ(folder, tmp.path / "cache" / "com.quenbrix.companion");
  struct stat st {};
  ASSERT_EQ(lstat((tmp.path / "cache" / "com.quenbrix.companion").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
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
  EXPECT_EQ(b.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Alone);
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
