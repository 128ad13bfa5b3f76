#pragma once
// One running instance per data folder. The first launch takes an exclusive lock on a file in the
// data folder itself, so every launch on one store meets the same lock whatever its environment
// says (XDG_RUNTIME_DIR may be unusable, or set for one launch and not another). It listens on a
// Unix socket in a private folder (mode 0700, owned by the user: $XDG_RUNTIME_DIR/<id>, else the
// user's cache folder) and writes that socket's path into the lock file; a later launch finds the
// lock taken, reads where the socket is, sends its arguments and working folder and ends. Both
// sides check the peer's user id, so another user can neither send nor receive launches.
//
// Connections are read by the listener thread, never by the user-interface thread, all at once
// without blocking: a peer that connects and sends nothing holds nothing but its own slot, which
// it loses after a while or to a newer connection. Each message carries an id, and a message that
// comes again (a later launch retrying a holder that was slow to answer) is acknowledged but
// delivered once. A finished launch is posted to the default main context.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qc::platform::gtk {

struct Launch {
  std::vector<std::string> args;  // bytes as the system gave them, not necessarily UTF-8
  std::string cwd;
};

struct InstanceLimits {
  // How long a connection may stay silent before it is closed.
  std::chrono::milliseconds read_idle{5000};
  // How long a later launch waits for the socket to appear, and then for the acknowledgement.
  std::chrono::milliseconds connect_window{2000};
  std::chrono::milliseconds reply_wait{5000};
  // How many times a later launch tries before it gives up on a lock holder that does not answer.
  int forward_attempts = 3;
};

class SingleInstance {
 public:
  // `folder` holds the socket; nullopt picks default_folder(). `lock_folder` (the data folder)
  // holds the lock; nullopt puts it beside the socket.
  explicit SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder = std::nullopt,
                          InstanceLimits limits = {}, std::optional<std::filesystem::path> lock_folder = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // $XDG_RUNTIME_DIR/<id> when that is set and absolute; else <cache>/<id> with <cache> being
  // $XDG_CACHE_HOME or ~/.cache (a folder in /tmp could be taken first by another user); nullopt
  // when none of them is known.
  static std::optional<std::filesystem::path> default_folder(const std::string& identifier);

  enum class Outcome {
    First,        // this process holds the lock; later launches reach `on_launch`
    Unlocked,     // no lock could be taken or verified (see reason()): the launch must not run
    Forwarded,    // the lock holder acknowledged `launch`
    Unreachable,  // the lock is held, but its holder never acknowledged `launch`
  };
  Outcome acquire(const Launch& launch, std::function<void(Launch)> on_launch);

  // Why the last acquire ended Unlocked or Unreachable, for the message the program prints.
  const std::string& reason() const { return reason_; }

  // Stops listening, removes the socket and lets the lock go (before a restart re-executes the
  // program). Launches already read but not yet delivered are dropped.
  void release();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path lock_path() const;

  struct Shared;

 private:
  Outcome forward(const Launch& launch);
  void listen_loop();
  std::filesystem::path socket_path_of_holder() const;

  std::filesystem::path folder_;
  std::optional<std::filesystem::path> lock_folder_;
  std::filesystem::path socket_path_;  // where this holder listens
  InstanceLimits limits_;
  std::string reason_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the listener
  std::thread listener_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qc::platform::gtk
