#pragma once
// One running instance per user. The first launch takes an exclusive lock in a private folder
// (mode 0700, owned by the user: $XDG_RUNTIME_DIR/<id>, else the user's cache folder) and listens
// on a Unix socket beside it; a later launch finds the lock taken, sends its arguments and working
// folder over the socket and ends. Both sides check the peer's user id, so another user can neither
// send nor receive launches.
//
// Connections are read on threads of their own, never on the user-interface thread: a peer that
// connects and sends nothing holds up only its own reader. A finished launch is posted to the
// default main context.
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
  // How long a reader waits for more bytes of a launch before it gives the connection up.
  std::chrono::milliseconds read_idle{5000};
  // How long a later launch waits for the socket to appear, and then for the acknowledgement.
  std::chrono::milliseconds connect_window{2000};
  std::chrono::milliseconds reply_wait{5000};
  // How many times a later launch tries before it gives up on a lock holder that does not answer.
  int forward_attempts = 3;
};

class SingleInstance {
 public:
  // `folder` holds the lock and the socket; nullopt picks default_folder().
  explicit SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder = std::nullopt,
                          InstanceLimits limits = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // $XDG_RUNTIME_DIR/<id> when that is set and absolute; else <cache>/<id> with <cache> being
  // $XDG_CACHE_HOME or ~/.cache (a folder in /tmp could be taken first by another user); nullopt
  // when none of them is known.
  static std::optional<std::filesystem::path> default_folder(const std::string& identifier);

  enum class Outcome {
    First,        // this process holds the lock; later launches reach `on_launch`
    Alone,        // no lock could be taken at all (see reason()): run without protection
    Forwarded,    // the lock holder acknowledged `launch`
    Unreachable,  // the lock is held, but its holder never acknowledged `launch`
  };
  Outcome acquire(const Launch& launch, std::function<void(Launch)> on_launch);

  // Why the last acquire ended Alone or Unreachable, for the message the program prints.
  const std::string& reason() const { return reason_; }

  // Stops listening, removes the socket and lets the lock go (before a restart re-executes the
  // program). Launches already read but not yet delivered are dropped.
  void release();

  const std::filesystem::path& folder() const { return folder_; }

  struct Shared;

 private:
  Outcome forward(const Launch& launch);
  void listen_loop();

  std::filesystem::path folder_;
  InstanceLimits limits_;
  std::string reason_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the listener
  std::thread listener_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qc::platform::gtk
