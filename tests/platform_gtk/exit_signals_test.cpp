// The exit signals reach the program's own exit path on the default main context, no display needed.
#include "platform/gtk/exit_signals.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace qc::platform::gtk {
namespace {

TEST(ExitSignals, EachEndingSignalBecomesAnExitRequest) {
  std::vector<int> requested;
  ExitSignals signals([&](int signo) { requested.push_back(signo); });
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    const auto before = requested.size();
    ASSERT_EQ(raise(signo), 0);  // without the watch this ends the test process
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (requested.size() == before && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(requested.size(), before + 1);
    EXPECT_EQ(requested.back(), signo);
  }
}

}  // namespace
}  // namespace qc::platform::gtk
