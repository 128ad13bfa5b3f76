#pragma once
// One running instance per user. The first launch takes an exclusive lock in a private folder of
// $XDG_RUNTIME_DIR (mode 0700, owned by the user) and listens on a Unix socket beside it; a later
// launch finds the lock taken, sends its arguments and working folder over the socket and ends.
// Both sides check the peer's user id, so another user can neither send nor receive launches.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qc::platform::gtk {

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  // `folder` holds the lock and the socket; nullopt picks $XDG_RUNTIME_DIR/<id>, else
  // /tmp/<id>-<uid>.
  explicit SingleInstance(std::string identifier, std::optional<std::filesystem::path> folder = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Outcome { First, Forwarded, Unavailable };
  // First: this process holds the lock and will hand later launches to `on_launch` from the
  // default main context. Forwarded: the running instance took `launch`. Unavailable: the folder
  // is not private or the channel failed; the caller runs without single-instance protection.
  Outcome acquire(const Launch& launch, std::function<void(Launch)> on_launch);

  // Lets the lock go and removes the socket (before a restart re-executes the program).
  void release();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void accept_one();

  std::filesystem::path folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_id_ = 0;
  std::function<void(Launch)> on_launch_;
};

}  // namespace qc::platform::gtk
