#pragma once
// SIGTERM (a logout, a service manager), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) end the
// program through its normal exit, so the exit step runs as it does when the user quits: without
// it every logout would read as a crash at the next start.
#include <functional>

namespace qc::platform::gtk {

class ExitSignals {
 public:
  // `on_signal` runs on the default main context, with the signal's number. While this object
  // lives the three signals no longer end the process by themselves.
  explicit ExitSignals(std::function<void(int signo)> on_signal);
  ~ExitSignals();  // the default dispositions come back
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  struct Watch {
    ExitSignals* self;
    int signo;
    unsigned id = 0;
  };
  std::function<void(int)> on_signal_;
  Watch watches_[3];
};

}  // namespace qc::platform::gtk
