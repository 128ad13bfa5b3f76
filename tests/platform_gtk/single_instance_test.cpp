// Single instance over the private socket, driven on the default main context without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/json.h"
#include "kit/temp_folder.h"
#include "platform/gtk/single_instance.h"

namespace qc::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Under /tmp whatever TMPDIR says: the sockets made here must fit a socket address.
struct TempFolder : qc::testing::TempFolder {
  // On Linux the path field of a socket address has 108 bytes, terminator included, which a deep
  // temporary folder could exceed.
  TempFolder() : qc::testing::TempFolder("qc-si", "/tmp") {}
};

// Runs the main context until the future is ready (the forwarding side blocks on its own thread).
template <class T>
T pump(std::future<T>& f) {
  // Waiting in steps of a millisecond leaves the main context free to run callbacks in between.
  // Going straight to get() would block this thread and leave them undelivered. There is no time
  // limit here, unlike in pump_until.
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    g_main_context_iteration(nullptr, FALSE);
  return f.get();
}

// Gives a connected descriptor that the caller must close, or -1 with nothing left open.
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
    // FALSE makes the iteration return at once when nothing is pending, so the deadline is looked
    // at again on each round.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A first instance in a folder of its own, keeping what later launches hand it.
struct Holder {
  // The order of these members matters: folder is derived from tmp, and instance is constructed
  // with folder.
  TempFolder tmp;
  fs::path folder = tmp.path() / "id";
  SingleInstance instance;
  std::vector<Launch> received;
  explicit Holder(InstanceLimits limits = {}) : instance("id", folder, limits) {
    // The callback keeps a pointer to this Holder, so the object must stay where it was built
    // while the instance can still deliver.
    EXPECT_EQ(instance.acquire({{"/p"}, "/"}, [this](Launch l) { received.push_back(std::move(l)); }),
              SingleInstance::Outcome::First);
  }
  fs::path socket() const { return folder / "instance.sock"; }
};

// Sends one raw line and answers what came back.
std::string send_line(const fs::path& socket_path, const std::string& line) {
  // Blocks in read until an answer or a close comes, which is why the tests call it from a thread
  // of their own. An empty result means the connection ended without an answer, while "no connect"
  // means it was never made.
  const int fd = connect_to(socket_path);
  if (fd < 0) return "no connect";
  (void)!write(fd, line.data(), line.size());
  char buf[16] = {};
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST(SingleInstance, LaterLaunchesForwardArgumentsAndFolder) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "com.quenbrix.companion";
  SingleInstance first("com.quenbrix.companion", folder);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // Only the owner may enter the folder or use the socket, since arguments can carry sign-in
  // links.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two rounds show that the first instance goes on listening after it has served one launch.
  for (int i = 0; i < 2; ++i) {
    // acquire blocks until the launch is settled, so it runs on another thread while this one
    // drives the main context.
    auto second = std::async(std::launch::async, [&] {
      SingleInstance other("com.quenbrix.companion", folder);
      return other.acquire({{"/p", "quenbrix://auth/callback?code=" + std::to_string(i)}, "/home/me"}, nullptr);
    });
    EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
    // The sender can have its answer before the callback has run here, so the delivery is waited
    // for separately.
    ASSERT_TRUE(pump_until([&] { return received.size() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_EQ(received[1].args, (std::vector<std::string>{"/p", "quenbrix://auth/callback?code=1"}));
  EXPECT_EQ(received[1].cwd, "/home/me");
}

// The long argument is 3 * 1,048,576 = 3,145,728 bytes. The 200,000 control bytes grow to
// 1,200,000 when each is written as a six-character JSON escape.
TEST(SingleInstance, WhatOneLaunchCanCarryArrivesByteForByte) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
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
  // Comparing inside EXPECT_TRUE keeps megabytes of arguments out of the output when the check
  // fails.
  EXPECT_TRUE(received[0].args == args);
  EXPECT_EQ(received[0].cwd, "/home/\xe9");
}

TEST(SingleInstance, IdleConnectionsDoNotHoldUpALaunch) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
  InstanceLimits limits;
  // With a limit this long, no idle peer can time out during the test, so a launch that gets
  // through was not merely waiting for them to expire.
  limits.read_idle = std::chrono::minutes(5);  // the idle peers stay open for the whole test
  SingleInstance first("id", folder, limits);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  // More idle peers than are read at once: the newest connection takes the slot of the oldest
  // rather than being refused.
  std::vector<int> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(connect_to(folder / "instance.sock"));
  for (int fd : idle) ASSERT_GE(fd, 0);

  auto second = std::async(std::launch::async, [&] {
    SingleInstance other("id", folder);
    return other.acquire({{"/p", "quenbrix://auth/callback?code=1"}, "/"}, nullptr);
  });
  EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  // The newest idle peers are still being waited for: nothing read them one after another.
  for (std::size_t i = idle.size() - 5; i < idle.size(); ++i) {
    // Looks at the last five peers, indexes 75 to 79. On an open connection with nothing to read,
    // a non-waiting recv gives -1 with EAGAIN; a closed one would give 0.
    char c;
    EXPECT_EQ(recv(idle[i], &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  for (int fd : idle) close(fd);
}

TEST(SingleInstance, AnIdleConnectionIsClosedAfterItsLimit) {
  InstanceLimits limits;
  limits.read_idle = std::chrono::milliseconds(200);
  Holder h(limits);
  const int fd = connect_to(h.socket());
  ASSERT_GE(fd, 0);
  (void)!write(fd, "{\"args\":", 8);  // a launch that never ends
  pollfd p{fd, POLLIN, 0};
  // Nothing runs the main context while poll waits, so the idle limit has to take effect without
  // it. The 30 seconds only bound a failing run, as the limit itself is 200 milliseconds.
  ASSERT_EQ(poll(&p, 1, 30000), 1);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed, unanswered
  close(fd);
}

// The id decides what counts as a repeat. The order a, a, b, a covers a direct repeat and one that
// comes after another message, so remembering just the latest id would not be enough: the last
// "aa" would be delivered again.
TEST(SingleInstance, AMessageThatComesAgainIsDeliveredOnce) {
  Holder h;
  auto& received = h.received;
  const std::string a = R"({"id":"aa","args":["/p","quenbrix://auth/callback?code=1"],"cwd":"/"})"
                        "\n";
  const std::string b = R"({"id":"bb","args":["/p","quenbrix://auth/callback?code=2"],"cwd":"/"})"
                        "\n";
  for (const auto* line : {&a, &a, &b, &a}) {
    // The lambda refers to the loop variable, so the future has to be finished by pump before the
    // loop moves on.
    auto sent = std::async(std::launch::async, [&] { return send_line(h.socket(), *line); });
    EXPECT_EQ(pump(sent), "ok\n");  // acknowledged every time, so the sender stops retrying
  }
  ASSERT_TRUE(pump_until([&] { return received.size() >= 2; }));
  // Two deliveries already satisfy the wait above. These extra rounds give a wrong third one the
  // chance to arrive before the count is checked.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].args.at(1), "quenbrix://auth/callback?code=1");
  EXPECT_EQ(received[1].args.at(1), "quenbrix://auth/callback?code=2");
}

TEST(SingleInstance, EveryAttemptOfOneLaunchCarriesTheSameId) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
  fs::create_directory(folder);
  // Set explicitly, because the mode given by create_directory depends on the umask.
  chmod(folder.c_str(), 0700);
  const int lock = open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // The test plays the running instance by holding the lock itself. A flock belongs to the open
  // file description, so it also keeps out a SingleInstance in the same process that opens the
  // file anew.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  // A holder that is slow: it reads the first attempt and answers only the second.
  const int slow = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  ASSERT_EQ(bind(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(slow, 8), 0);
  auto holder = std::async(std::launch::async, [&] {
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // accept blocks, so this thread finishes only once the launch has connected a second time.
      const int fd = accept(slow, nullptr, nullptr);
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') line += c;
      lines.push_back(line);
      // The first connection is closed with no answer, which leaves the launch unacknowledged and
      // makes it try again.
      if (attempt == 1) (void)!write(fd, "ok\n", 3);
      close(fd);
    }
    return lines;
  });
  InstanceLimits quick;
  quick.reply_wait = std::chrono::milliseconds(300);
  SingleInstance later("id", folder, quick);
  EXPECT_EQ(later.acquire({{"/p", "quenbrix://auth/callback?code=1"}, "/"}, nullptr),
            SingleInstance::Outcome::Forwarded);
  const auto lines = holder.get();
  ASSERT_EQ(lines.size(), 2u);
  const auto id_of = [](const std::string& line) { return Json::parse(line).at("id").get<std::string>(); };
  EXPECT_EQ(id_of(lines[0]).size(), 32u);
  // Equal ids are what let a receiver recognise the second attempt as the same launch and deliver
  // it once.
  EXPECT_EQ(id_of(lines[0]), id_of(lines[1]));
  close(slow);
  close(lock);
}

// The lock lives in the data folder and the socket in the first launch's runtime folder. The
// second launch shares just the data folder, and must still find the lock taken and reach the
// socket in runtime-a.
TEST(SingleInstance, LaunchesWithDifferentRuntimeFoldersMeetAtTheDataFolder) {
  TempFolder tmp;
  const fs::path data = tmp.path() / "data";
  SingleInstance first("id", tmp.path() / "runtime-a", {}, data);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  EXPECT_TRUE(fs::exists(data / "instance.lock"));
  EXPECT_TRUE(fs::exists(tmp.path() / "runtime-a" / "instance.sock"));
  auto second = std::async(std::launch::async, [&] {
    SingleInstance other("id", tmp.path() / "runtime-b", {}, data);
    return other.acquire({{"/p", "quenbrix://auth/callback?code=9"}, "/"}, nullptr);
  });
  EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].args.at(1), "quenbrix://auth/callback?code=9");
  // A launch that forwards leaves no socket of its own behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "runtime-b" / "instance.sock"));
}

// A runtime folder that is a symbolic link is passed over, and the data folder takes the socket as
// well as the lock. The second launch names yet another runtime folder and must still find it
// there.
TEST(SingleInstance, AnUnusableRuntimeFolderPutsTheSocketBesideTheLock) {
  TempFolder tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directory(tmp.path() / "target");
  fs::create_directory_symlink(tmp.path() / "target", tmp.path() / "link");  // not a private folder
  SingleInstance first("id", tmp.path() / "link", {}, data);
  std::vector<Launch> received;
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, [&](Launch l) { received.push_back(std::move(l)); }),
            SingleInstance::Outcome::First);
  EXPECT_TRUE(fs::exists(data / "instance.sock"));
  auto second = std::async(std::launch::async, [&] {
    SingleInstance other("id", tmp.path() / "elsewhere", {}, data);
    return other.acquire({{"/p", "x"}, "/"}, nullptr);
  });
  EXPECT_EQ(pump(second), SingleInstance::Outcome::Forwarded);
  ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
}

// A held lock means an instance exists, even if it cannot be reached. The launch must then report
// Unreachable and never become First.
TEST(SingleInstance, AHolderThatDoesNotAnswerIsNeverJoinedByASecondInstance) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  InstanceLimits quick;
  // Short waits and two attempts make the launch give up quickly.
  quick.connect_window = std::chrono::milliseconds(100);
  quick.reply_wait = std::chrono::milliseconds(100);
  quick.forward_attempts = 2;

  // A holder of the lock, first without any socket, then with one it never reads.
  const int lock = open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  {
    SingleInstance later("id", folder, quick);
    // With the lock taken and no socket file, the launch never gets a connection at all.
    EXPECT_EQ(later.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Unreachable);
    EXPECT_FALSE(later.reason().empty());
  }
  const int deaf = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
  ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Once the socket listens, the kernel completes connections although nobody accepts them, so
  // this half gets past connecting.
  ASSERT_EQ(listen(deaf, 8), 0);
  {
    SingleInstance later("id", folder, quick);
    // The argument is 2,097,152 bytes, far more than a socket buffer holds by default. The sender
    // therefore gets stuck while still writing, and that has to be given up on too.
    EXPECT_EQ(later.acquire({{"/p", std::string(2u << 20, 'x')}, "/"}, nullptr), SingleInstance::Outcome::Unreachable);
  }
  close(deaf);
  close(lock);
}

TEST(SingleInstance, WithoutARuntimeFolderThePrivateFolderLivesInTheUsersCache) {
  TempFolder tmp;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied because changing the environment can invalidate what getenv returned.
  // Afterwards the pointers serve only to tell whether a variable was set.
  const std::string saved_runtime = runtime ? runtime : "";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved_cache = cache ? cache : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
  // Has to be asked while the changed environment is in force, since the answer depends on it.
  const auto folder = SingleInstance::default_folder("com.quenbrix.companion");
  {
    // The block ends this instance before the variables are restored.
    SingleInstance first("com.quenbrix.companion");
    EXPECT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  }
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  if (cache) {
    setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  EXPECT_EQ(folder, tmp.path() / "cache" / "com.quenbrix.companion");
  struct stat st {};
  // lstat does not follow links, so the mode read here is that of the entry itself.
  ASSERT_EQ(lstat((tmp.path() / "cache" / "com.quenbrix.companion").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ReleaseLetsTheNextLaunchBeFirst) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
  SingleInstance first("id", folder);
  ASSERT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  // The first object stays alive to the end of the test, so it is release, not destruction, that
  // removes the socket and frees the lock.
  first.release();
  EXPECT_FALSE(fs::exists(folder / "instance.sock"));
  SingleInstance next("id", folder);
  EXPECT_EQ(next.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
}

TEST(SingleInstance, AStaleSocketOfAHardEndedRunIsReplaced) {
  TempFolder tmp;
  const fs::path folder = tmp.path() / "id";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  {
    // A socket file nobody listens on any more, as a killed instance leaves it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing a Unix socket does not remove its file, and binding to that path again fails while
    // the file exists. The lock is free, so the new launch has to clear the leftover and become
    // First.
    close(fd);
  }
  SingleInstance first("id", folder);
  EXPECT_EQ(first.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
}

TEST(SingleInstance, AFolderOpenToOthersIsClosedAndALinkIsRefused) {
  TempFolder tmp;
  const fs::path open_folder = tmp.path() / "open";
  fs::create_directory(open_folder);
  // chmod is not subject to the umask, so the folder really is open to others before acquire
  // narrows it to 0700.
  chmod(open_folder.c_str(), 0777);
  SingleInstance a("id", open_folder);
  EXPECT_EQ(a.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::First);
  struct stat st {};
  stat(open_folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path target = tmp.path() / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, tmp.path() / "link");
  SingleInstance b("id", tmp.path() / "link");
  // No separate data folder is given, so the lock would have to lie behind the link too. With no
  // place for it, the result is Unlocked, unlike the case above where the data folder steps in.
  EXPECT_EQ(b.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Unlocked);

  // What is planted in place of the lock file is no lock: the launch must not run.
  struct Planted {
    // The name goes into the failure trace. The callback receives the path of the lock file and
    // puts something else there before the launch looks.
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const Planted planted[] = {
      {"a link", [&](const fs::path& lock) { fs::create_symlink(target / "elsewhere", lock); }},
      {"a fifo", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"another user's file",
       [](const fs::path& lock) {
         std::ofstream(lock) << "";
         // Giving a file to another user takes root or the matching capability on Linux, so this
         // case needs such rights to set itself up.
         ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& p : planted) {
    SCOPED_TRACE(p.what);
    // A new folder for each case keeps one planted object from affecting the next.
    qc::testing::TempFolder folder;
    p.plant(folder.path() / "instance.lock");
    SingleInstance c("id", folder.path());
    EXPECT_EQ(c.acquire({{"/p"}, "/"}, nullptr), SingleInstance::Outcome::Unlocked);
    // The planted link points at a file that does not exist. Opening the lock through it with
    // creation allowed would make that file appear.
    EXPECT_FALSE(fs::exists(target / "elsewhere"));
  }
}

TEST(SingleInstance, AMalformedMessageIsDroppedWithoutAnAnswer) {
  Holder h;
  // The line is valid JSON, but its args are a number instead of a list. The sender sees the
  // connection end with no "ok".
  auto sender = std::async(std::launch::async, [&] { return send_line(h.socket(), "{\"args\": 5}\n"); });
  EXPECT_EQ(pump(sender), "");
  // Runs whatever is pending, so that a message delivered by mistake would be in the list before
  // it is checked.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(h.received.empty());
}

}  // namespace
}  // namespace qc::platform::gtk
