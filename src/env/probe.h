#pragma once
// Probe seam: runs a file-system call that may hang (a dead network mount) and waits for it at
// most a given time. ThreadProber runs the call on a short detached thread that is never joined;
// the fake prober of the tests runs it inline or pretends it hung, so tests need no real waiting.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qc {

inline constexpr std::chrono::milliseconds kProbeTimeout{2000};

class Prober {
 public:
  virtual ~Prober() = default;
  // Runs `probe` and answers true when it finished within `timeout`. After a timeout the probe may
  // still run later on another thread, so it must own (or share) everything it touches.
  virtual bool run(std::function<void()> probe, std::chrono::milliseconds timeout) = 0;
};

class ThreadProber final : public Prober {
 public:
  bool run(std::function<void()> probe, std::chrono::milliseconds timeout) override;
};

// The probe's value, or nullopt when it did not answer in time (or threw).
template <class T>
std::optional<T> probe_value(Prober& prober, std::function<T()> fn, std::chrono::milliseconds timeout = kProbeTimeout) {
  auto out = std::make_shared<std::optional<T>>();
  bool done = prober.run(
      [out, fn = std::move(fn)] {
        try {
          *out = fn();
        } catch (...) {
        }
      },
      timeout);
  if (!done) return std::nullopt;
  return *out;
}

}  // namespace qc
