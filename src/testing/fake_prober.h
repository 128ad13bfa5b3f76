#pragma once
// A prober for tests: runs the probe inline, or pretends it hung so that no test waits for real.
#include <chrono>
#include <functional>

#include "env/probe.h"

namespace qc::testing {

class FakeProber final : public Prober {
 public:
  bool hang = false;  // when set, probes never run and every run times out
  int runs = 0;
  std::chrono::milliseconds last_timeout{0};
  bool run(std::function<void()> probe, std::chrono::milliseconds timeout) override;
};

}  // namespace qc::testing
