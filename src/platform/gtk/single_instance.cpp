#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/json.h"
#include "common/panic.h"
#include "common/utf8.h"
#include "platform/gtk/desktop_entries.h"

namespace qc::platform::gtk {
namespace {

// One launch carries at most 6 MiB of arguments and environment (the kernel's cap on execve),
// and the JSON escapes of control bytes make a byte at most six: this bounds the largest message
// a real launch sends, with room for the working folder.
constexpr std::size_t kMaxMessage = 40u << 20;
// Readers alive at once; a further connection is closed at once. A launch is one connection, so
// only a flood of idle peers ever reaches this.
constexpr int kMaxReaders = 16;

// The folder must be ours, a real folder (not a link) and closed to everyone else.
bool private_folder(const std::filesystem::path& folder, std::string& reason) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = "cannot create " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    reason = folder.string() + " is not a folder of this user";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    reason = "cannot close " + folder.string() + " to other users";
    return false;
  }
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

// Reads up to a newline, at most kMaxMessage bytes, giving up when no byte comes for `idle`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds idle) {
  std::string data;
  std::vector<char> buf(64 * 1024);
  while (data.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(idle.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    const std::size_t before = data.size();
    data.append(buf.data(), static_cast<std::size_t>(n));
    if (auto nl = data.find('\n', before); nl != std::string::npos) return data.substr(0, nl);
  }
  return std::nullopt;
}

// Arguments are bytes: one that is not UTF-8 travels as hex so that it arrives exactly as it was
// given and is judged there (a repaired text could read as a link nobody sent).
Json encode_arg(const std::string& arg) {
  if (utf8_valid(arg)) return arg;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : arg) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return Json{{"hex", hex}};
}

std::string decode_arg(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  const std::string hex = j.at("hex").get<std::string>();
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not hex");
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

std::string encode_launch(const Launch& launch) {
  Json args = Json::array();
  for (const auto& a : launch.args) args.push_back(encode_arg(a));
  const Json message = {{"args", std::move(args)}, {"cwd", encode_arg(launch.cwd)}};
  return message.dump() + "\n";
}

std::optional<Launch> decode_launch(const std::string& line) {
  try {
    const auto parsed = parse_json_bounded(line);
    if (parsed.too_deep) return std::nullopt;
    Launch l;
    for (const auto& a : parsed.value.at("args")) l.args.push_back(decode_arg(a));
    if (auto it = parsed.value.find("cwd"); it != parsed.value.end()) l.cwd = decode_arg(*it);
    return l;
  } catch (const std::exception&) {
    return std::nullopt;  // a malformed message is dropped; the sender sees no acknowledgement
  }
}

}  // namespace

// What the listener and its readers share with the instance. Readers are detached and may outlive
// the SingleInstance, so they hold this cell, never the instance.
struct SingleInstance::Shared {
  std::mutex mutex;
  bool open = true;
  int readers = 0;
  std::function<void(Launch)> on_launch;
  InstanceLimits limits;
};

namespace {

struct Delivery {
  std::shared_ptr<SingleInstance::Shared> shared;
  Launch launch;
};

gboolean deliver(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  std::function<void(Launch)> handler;
  {
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    if (d->shared->open) handler = d->shared->on_launch;
  }
  if (handler) handler(std::move(d->launch));
  return G_SOURCE_REMOVE;
}

void read_connection(std::shared_ptr<SingleInstance::Shared> shared, int fd) {
  std::optional<Launch> launch;
  if (auto line = read_line(fd, shared->limits.read_idle)) launch = decode_launch(*line);
  if (launch) write_all(fd, "ok\n");
  close(fd);
  std::lock_guard<std::mutex> lock(shared->mutex);
  --shared->readers;
  if (launch && shared->open) {
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Delivery{shared, std::move(*launch)},
                    [](gpointer d) { delete static_cast<Delivery*>(d); });
  }
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder,
                               InstanceLimits limits)
    : folder_(folder ? *folder : default_folder(identifier).value_or(std::filesystem::path())), limits_(limits) {}

SingleInstance::~SingleInstance() { release(); }

std::optional<std::filesystem::path> SingleInstance::default_folder(const std::string& identifier) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') return std::filesystem::path(rt) / identifier;
  if (auto cache = xdg_cache_home()) return *cache / identifier;
  return std::nullopt;
}

SingleInstance::Outcome SingleInstance::acquire(const Launch& launch, std::function<void(Launch)> on_launch) {
  reason_.clear();
  if (folder_.empty()) {
    reason_ = "neither XDG_RUNTIME_DIR nor a home folder is set";
    return Outcome::Alone;
  }
  if (!private_folder(folder_, reason_)) return Outcome::Alone;
  const auto lock_path = folder_ / "instance.lock";
  const auto socket_path = folder_ / "instance.sock";
  bool fits = false;
  const sockaddr_un addr = address_of(socket_path, fits);
  if (!fits) {
    reason_ = socket_path.string() + " is too long for a socket address";
    return Outcome::Alone;
  }

  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    reason_ = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return Outcome::Alone;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(lock_fd_);
    lock_fd_ = -1;
    if (err != EWOULDBLOCK) {
      reason_ = "cannot lock " + lock_path.string() + ": " + std::strerror(err);
      return Outcome::Alone;
    }
    return forward(launch);
  }

  // The lock is ours from here on, whatever happens to the socket: a later launch that cannot
  // reach us must end rather than become a second instance on the same store.
  unlink(socket_path.c_str());  // left over by a run that ended hard
  shared_ = std::make_shared<Shared>();
  shared_->on_launch = std::move(on_launch);
  shared_->limits = limits_;
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || stop_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(socket_path.c_str(), 0600) != 0 || listen(listen_fd_, 16) != 0) {
    std::fprintf(stderr, "quenbrix-companion: cannot listen on %s: %s; later launches cannot reach this one\n",
                 socket_path.c_str(), std::strerror(errno));
    return Outcome::First;
  }
  listener_ = std::thread([this] { run_guarded([this] { listen_loop(); }); });
  return Outcome::First;
}

SingleInstance::Outcome SingleInstance::forward(const Launch& launch) {
  const auto socket_path = folder_ / "instance.sock";
  bool fits = false;
  const sockaddr_un addr = address_of(socket_path, fits);
  const std::string line = encode_launch(launch);
  for (int attempt = 0; attempt < limits_.forward_attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The holder may still be setting up its socket.
    const auto give_up = std::chrono::steady_clock::now() + limits_.connect_window;
    int fd = -1;
    while (true) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
      if (fd >= 0) close(fd);
      fd = -1;
      if (std::chrono::steady_clock::now() >= give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) {
      reason_ = "the running instance's socket " + socket_path.string() + " does not accept";
      continue;
    }
    if (!peer_is_us(fd)) {
      close(fd);
      reason_ = socket_path.string() + " belongs to another user";
      continue;
    }
    // A holder that stops reading must not hold this launch forever on a full socket buffer.
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(limits_.reply_wait).count();
    const timeval send_limit{static_cast<time_t>(wait_us / 1000000), static_cast<suseconds_t>(wait_us % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const bool ok = write_all(fd, line) && read_line(fd, limits_.reply_wait) == std::optional<std::string>("ok");
    close(fd);
    if (ok) return Outcome::Forwarded;
    reason_ = "the running instance did not acknowledge the launch";
  }
  return Outcome::Unreachable;
}

void SingleInstance::listen_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!peer_is_us(fd)) {
      close(fd);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (shared_->readers >= kMaxReaders) {
        close(fd);
        continue;
      }
      ++shared_->readers;
    }
    try {
      std::thread([shared = shared_, fd] { run_guarded([&] { read_connection(shared, fd); }); }).detach();
    } catch (const std::system_error&) {
      close(fd);
      std::lock_guard<std::mutex> lock(shared_->mutex);
      --shared_->readers;
    }
  }
}

void SingleInstance::release() {
  if (shared_) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->open = false;
  }
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    listener_.join();
  }
  if (stop_fd_ >= 0) {
    close(stop_fd_);
    stop_fd_ = -1;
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
