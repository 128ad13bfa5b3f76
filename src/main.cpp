// The program: the one start-up path of src/app on the GTK desktop backend.
#include <string>
#include <vector>

#include "app/application.h"
#include "diagnostics/crash.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/second_launch.h"

int main(int argc, char** argv) {
  // Before anything else, so that a fault anywhere after this leaves a crash marker.
  qc::diagnostics::install_crash_hook();
  std::vector<std::string> args(argv, argv + argc);
  qc::platform::gtk::GtkPlatform platform(qc::platform::gtk::load_embedded_options(args));
  // Single instance comes first: a later launch hands its arguments over and ends with 0.
  const bool first = platform.acquire_single_instance(
      args, [&platform](const std::vector<std::string>& launch, const std::string& cwd) {
        qc::platform::on_second_instance(platform, launch, cwd);
      });
  if (!first) return 0;
  return qc::app::run_application(platform);
}
