#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
// Connections read at once. A launch is one connection, so only a flood of idle peers ever fills
// them; a newer connection then takes the slot of the one that has been silent longest, so a
// launch is never refused for them.
constexpr std::size_t kMaxConnections = 64;
// Ids of the messages delivered lately; a later launch retries at most a few times.
constexpr std::size_t kRememberedIds = 64;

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
  sockaddr_un addr{};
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

// An id per message, the same for every attempt of one launch.
std::string new_message_id() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof now);
    const pid_t pid = getpid();
    std::memcpy(bytes + sizeof now, &pid, sizeof pid);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : bytes) {
    id += kHex[c >> 4];
    id += kHex[c & 15];
  }
  return id;
}

std::string encode_launch(const Launch& launch, const std::string& id) {
  Json args = Json::array();
  for (const auto& a : launch.args) args.push_back(encode_arg(a));
  const Json message = {{"id", id}, {"args", std::move(args)}, {"cwd", encode_arg(launch.cwd)}};
  return message.dump() + "\n";
}

struct Message {
  std::string id;  // empty from a sender that names none: always delivered
  Launch launch;
};

std::optional<Message> decode_launch(const std::string& line) {
  try {
    const auto parsed = parse_json_bounded(line);
    if (parsed.too_deep) return std::nullopt;
    Message m;
    for (const auto& a : parsed.value.at("args")) m.launch.args.push_back(decode_arg(a));
    if (auto it = parsed.value.find("cwd"); it != parsed.value.end()) m.launch.cwd = decode_arg(*it);
    if (auto it = parsed.value.find("id"); it != parsed.value.end()) m.id = it->get<std::string>();
    return m;
  } catch (const std::exception&) {
    return std::nullopt;  // a malformed message is dropped; the sender sees no acknowledgement
  }
}

}  // namespace

// What the listener's deliveries share with the instance. A delivery posted to the main context may
// outlive the SingleInstance, so it holds this cell, never the instance.
struct SingleInstance::Shared {
  std::mutex mutex;
  bool open = true;
  std::function<void(Launch)> on_launch;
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

void post_launch(const std::shared_ptr<SingleInstance::Shared>& shared, Launch launch) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (!shared->open) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Delivery{shared, std::move(launch)},
                  [](gpointer d) { delete static_cast<Delivery*>(d); });
}

// One connection being read by the listener.
struct Connection {
  int fd = -1;
  std::string data;
  std::chrono::steady_clock::time_point heard;  // when it last sent a byte, or connected
};

// The socket path a holder wrote into the lock file; empty when it wrote none (yet).
std::string read_recorded_socket(const std::filesystem::path& lock_path) {
  const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buf[sizeof(sockaddr_un::sun_path) + 2] = {};
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return {};
  std::string text(buf, static_cast<std::size_t>(n));
  const auto nl = text.find('\n');
  if (nl == std::string::npos || text[0] != '/') return {};  // not written whole yet
  return text.substr(0, nl);
}

bool record_socket(int lock_fd, const std::filesystem::path& socket_path) {
  const std::string line = socket_path.string() + "\n";
  return ftruncate(lock_fd, 0) == 0 &&
         pwrite(lock_fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder,
                               InstanceLimits limits, std::optional<std::filesystem::path> lock_folder)
    : folder_(folder ? *folder : default_folder(identifier).value_or(std::filesystem::path())),
      lock_folder_(std::move(lock_folder)),
      limits_(limits) {}

std::filesystem::path SingleInstance::lock_path() const { return lock_folder_.value_or(folder_) / "instance.lock"; }

std::filesystem::path SingleInstance::socket_path_of_holder() const {
  const std::string recorded = read_recorded_socket(lock_path());
  return recorded.empty() ? folder_ / "instance.sock" : std::filesystem::path(recorded);
}

SingleInstance::~SingleInstance() { release(); }

std::optional<std::filesystem::path> SingleInstance::default_folder(const std::string& identifier) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/')
    return std::filesystem::path(rt) / identifier;
  if (auto cache = xdg_cache_home()) return *cache / identifier;
  return std::nullopt;
}

SingleInstance::Outcome SingleInstance::acquire(const Launch& launch, std::function<void(Launch)> on_launch) {
  reason_.clear();
  const std::filesystem::path lock_folder = lock_folder_.value_or(folder_);
  if (lock_folder.empty()) {
    reason_ = "neither XDG_RUNTIME_DIR nor a home folder is set";
    return Outcome::Unlocked;
  }
  if (!private_folder(lock_folder, reason_)) return Outcome::Unlocked;
  const auto lock_file = lock_path();
  lock_fd_ = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock_fd_ < 0) {
    reason_ = "cannot open " + lock_file.string() + ": " + std::strerror(errno);
    return Outcome::Unlocked;
  }
  // A lock another user made (root launching under our environment leaves one) or a fifo in its
  // place keeps nobody out: it is no lock of ours.
  struct stat st {};
  if (fstat(lock_fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(lock_fd_);
    lock_fd_ = -1;
    reason_ = lock_file.string() + " is not a file of this user";
    return Outcome::Unlocked;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(lock_fd_);
    lock_fd_ = -1;
    if (err != EWOULDBLOCK) {
      reason_ = "cannot lock " + lock_file.string() + ": " + std::strerror(err);
      return Outcome::Unlocked;
    }
    return forward(launch);
  }

  // The lock is ours from here on, whatever happens to the socket: a later launch that cannot
  // reach us must end rather than become a second instance on the same store. The socket goes in
  // the private runtime folder, else beside the lock.
  shared_ = std::make_shared<Shared>();
  shared_->on_launch = std::move(on_launch);
  std::vector<std::filesystem::path> candidates;
  if (!folder_.empty()) candidates.push_back(folder_);
  if (lock_folder_ && *lock_folder_ != folder_) candidates.push_back(*lock_folder_);
  std::string why;
  for (const auto& folder : candidates) {
    const auto socket_path = folder / "instance.sock";
    bool fits = false;
    const sockaddr_un addr = address_of(socket_path, fits);
    if (!fits) {
      why = socket_path.string() + " is too long for a socket address";
      continue;
    }
    if (!private_folder(folder, why)) continue;
    unlink(socket_path.c_str());  // left over by a run that ended hard
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(socket_path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
      why = "cannot listen on " + socket_path.string() + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      continue;
    }
    listen_fd_ = fd;
    socket_path_ = socket_path;
    break;
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || stop_fd_ < 0 || !record_socket(lock_fd_, socket_path_)) {
    std::fprintf(stderr, "quenbrix-companion: %s; later launches cannot reach this one\n",
                 why.empty() ? "cannot set up the instance socket" : why.c_str());
    return Outcome::First;
  }
  listener_ = std::thread([this] { run_guarded([this] { listen_loop(); }); });
  return Outcome::First;
}

SingleInstance::Outcome SingleInstance::forward(const Launch& launch) {
  // One id for every attempt: a holder that was only slow takes the launch once.
  const std::string line = encode_launch(launch, new_message_id());
  for (int attempt = 0; attempt < limits_.forward_attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The holder may still be setting up its socket, and writes where it is once it listens.
    const auto give_up = std::chrono::steady_clock::now() + limits_.connect_window;
    int fd = -1;
    std::filesystem::path socket_path;
    while (true) {
      socket_path = socket_path_of_holder();
      bool fits = false;
      const sockaddr_un addr = address_of(socket_path, fits);
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fits && fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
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
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> open_connections;
  std::deque<std::string> delivered_ids;
  std::vector<char> buf(64 * 1024);
  auto drop = [&](std::size_t i) {
    close(open_connections[i].fd);
    open_connections.erase(open_connections.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // A whole line: acknowledged when it is a launch, delivered unless its id came before.
  auto finish = [&](const std::string& line) {
    auto message = decode_launch(line);
    if (!message) return false;
    const bool again = !message->id.empty() &&
                       std::find(delivered_ids.begin(), delivered_ids.end(), message->id) != delivered_ids.end();
    if (!again) {
      if (!message->id.empty()) {
        delivered_ids.push_back(message->id);
        if (delivered_ids.size() > kRememberedIds) delivered_ids.pop_front();
      }
      post_launch(shared_, std::move(message->launch));
    }
    return true;
  };
  while (true) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : open_connections) {
      fds.push_back({c.fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.heard + limits_.read_idle - now);
      const int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    const auto heard = Clock::now();
    // From the back, so that dropping one leaves the indexes of those still to look at.
    for (std::size_t i = open_connections.size(); i-- > 0;) {
      auto& c = open_connections[i];
      if (fds[i + 2].revents != 0) {
        const ssize_t n = recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          drop(i);
          continue;
        }
        const std::size_t before = c.data.size();
        c.data.append(buf.data(), static_cast<std::size_t>(n));
        c.heard = heard;
        if (const auto nl = c.data.find('\n', before); nl != std::string::npos) {
          if (finish(c.data.substr(0, nl))) (void)send(c.fd, "ok\n", 3, MSG_DONTWAIT | MSG_NOSIGNAL);
          drop(i);
          continue;
        }
        if (c.data.size() >= kMaxMessage) drop(i);
      } else if (heard - c.heard >= limits_.read_idle) {
        drop(i);
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      if (!peer_is_us(fd)) {
        close(fd);
        continue;
      }
      if (open_connections.size() >= kMaxConnections) {
        const auto oldest =
            std::min_element(open_connections.begin(), open_connections.end(),
                             [](const Connection& a, const Connection& b) { return a.heard < b.heard; });
        drop(static_cast<std::size_t>(oldest - open_connections.begin()));
      }
      open_connections.push_back({fd, {}, Clock::now()});
    }
  }
  for (auto& c : open_connections) close(c.fd);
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
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);  // lets the lock go
    lock_fd_ = -1;
  }
}

}  // namespace qc::platform::gtk
