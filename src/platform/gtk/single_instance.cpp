#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/json.h"

namespace qc::platform::gtk {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

std::filesystem::path default_folder(const std::string& identifier) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') return std::filesystem::path(rt) / identifier;
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(getuid()));
}

// The folder must be ours, a real folder (not a link) and closed to everyone else.
bool private_folder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

bool peer_is_us(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

sockaddr_un address_of(const std::filesystem::path& path, bool& fits) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  fits = p.size() < sizeof addr.sun_path;
  if (fits) std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to a newline, at most kMaxMessage bytes, waiting at most `timeout_ms` in all.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (data.size() < kMaxMessage) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
  }
  return std::nullopt;
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder)
    : folder_(folder ? *folder : default_folder(identifier)) {}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Outcome SingleInstance::acquire(const Launch& launch, std::function<void(Launch)> on_launch) {
  if (!private_folder(folder_)) return Outcome::Unavailable;
  const auto lock_path = folder_ / "instance.lock";
  const auto socket_path = folder_ / "instance.sock";
  bool fits = false;
  const sockaddr_un addr = address_of(socket_path, fits);
  if (!fits) return Outcome::Unavailable;

  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) return Outcome::Unavailable;
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    unlink(socket_path.c_str());  // left over by a run that ended hard
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(socket_path.c_str(), 0600) != 0 || listen(listen_fd_, 8) != 0) {
      release();
      return Outcome::Unavailable;
    }
    on_launch_ = std::move(on_launch);
    watch_id_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
          static_cast<SingleInstance*>(self)->accept_one();
          return G_SOURCE_CONTINUE;
        },
        this);
    return Outcome::First;
  }
  close(lock_fd_);
  lock_fd_ = -1;

  // Another instance holds the lock; it may still be setting up its socket.
  const Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::Unavailable;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = peer_is_us(fd) && write_all(fd, line);
      ok = ok && read_line(fd, 10000) == std::optional<std::string>("ok");
      close(fd);
      return ok ? Outcome::Forwarded : Outcome::Unavailable;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Outcome::Unavailable;
}

void SingleInstance::accept_one() {
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::optional<Launch> launch;
  if (peer_is_us(fd)) {
    if (auto line = read_line(fd, 2000)) {
      try {
        const Json j = Json::parse(*line);
        Launch l;
        for (const auto& a : j.at("args")) l.args.push_back(a.get<std::string>());
        l.cwd = j.value("cwd", "");
        launch = std::move(l);
      } catch (const std::exception&) {
        // A malformed message is dropped; the sender sees no acknowledgement.
      }
    }
    if (launch) write_all(fd, "ok\n");
  }
  close(fd);
  if (launch && on_launch_) on_launch_(std::move(*launch));
}

void SingleInstance::release() {
  if (watch_id_ != 0) {
    g_source_remove(watch_id_);
    watch_id_ = 0;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink((folder_ / "instance.sock").c_str());
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);  // lets the lock go
    lock_fd_ = -1;
  }
}

}  // namespace qc::platform::gtk
