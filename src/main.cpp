// The program: the one start-up path of src/app on the GTK desktop backend.
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "diagnostics/crash.h"
#include "platform/deep_link.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/second_launch.h"

int main(int argc, char** argv) {
  // Before anything else, so that a fault anywhere after this leaves a crash marker.
  qc::diagnostics::install_crash_hook();
  std::vector<std::string> args(argv, argv + argc);
  if (const auto refusal = qc::platform::gtk::refuse_test_switches(args)) {
    std::fprintf(stderr, "quenbrix-companion: %s\n", refusal->c_str());
    return 2;
  }
  qc::platform::gtk::rasterise_software_frames_inline();
  auto options = qc::platform::gtk::load_embedded_options(args);
  qc::platform::scrub_deep_link_arguments(argc, argv, options.config.deep_link_schemes);
  qc::platform::gtk::GtkPlatform platform(std::move(options));
  // Single instance comes first: a later launch hands its arguments over and ends with 0.
  const auto role = platform.acquire_single_instance(
      args, [&platform](const std::vector<std::string>& launch, const std::string& cwd) {
        qc::platform::on_second_instance(platform, launch, cwd);
      });
  if (role == qc::platform::InstanceRole::Forwarded) return 0;
  // Without the lock (it could not be taken or verified) the process would be a second writer.
  if (role == qc::platform::InstanceRole::Refused) return 1;
  if (role == qc::platform::InstanceRole::Unreachable) {
    // Two instances on one store would corrupt each other's sync state: better not to start.
    std::fprintf(stderr,
                 "quenbrix-companion: another instance is running but does not answer; not starting a second one\n");
    return 1;
  }
  return qc::app::run_application(platform);
}
