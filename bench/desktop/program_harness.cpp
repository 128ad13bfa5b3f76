// The program as src/main.cpp starts it, with one addition for the start-up benchmark: once the
// page is up it calls one command, and the process prints "answered" and ends when the answer
// leaves the native side.
//
// With QC_BENCH_WATCH set (a JSON array of manuscript paths), the page starts watching each of
// them instead, the process prints "watching" once every watch has answered and then runs on as
// the program does, for bench/desktop_idle.py to count its wake-ups.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "common/json.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/second_launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  qc::platform::gtk::rasterise_software_frames_inline();
  auto options = qc::platform::gtk::load_embedded_options(args);
  const char* watch = std::getenv("QC_BENCH_WATCH");
  const bool watching = watch && *watch;
  auto watches = std::make_shared<std::atomic<std::size_t>>(0);
  if (watching) {
    *watches = qc::Json::parse(watch).size();
    options.startup_script = std::string("(function go(){var b=window.__QC_BRIDGE__;if(!b){setTimeout(go,1);return;}") +
                             watch + ".forEach(function(p){b.invoke('start_watching',{path:p});});})();";
  } else {
    options.startup_script =
        "(function go(){var b=window.__QC_BRIDGE__;if(b){b.invoke('get_account_transition_epoch');}"
        "else{setTimeout(go,1);}})();";
  }
  qc::platform::gtk::GtkPlatform platform(std::move(options));
  const auto role =
      platform.acquire_single_instance(args, [&platform](const std::vector<std::string>& a, const std::string& c) {
        qc::platform::on_second_instance(platform, a, c);
      });
  if (role == qc::platform::InstanceRole::Forwarded) return 0;
  if (role == qc::platform::InstanceRole::Unreachable) return 1;
  return qc::app::run_application(platform, [&platform, watches, watching](qc::app::Application& application) {
    platform.set_command_handler([&platform, &application, watches, watching](qc::platform::CommandRequest&& request) {
      if (!watching || request.name == "start_watching") {
        auto respond = std::move(request.respond);
        request.respond = [&platform, respond, watches, watching](qc::platform::Answer answer) {
          respond(std::move(answer));
          if (!watching) {
            std::printf("answered\n");
            std::fflush(stdout);
            platform.exit(0);
          } else if (--*watches == 0) {
            std::printf("watching\n");
            std::fflush(stdout);
          }
        };
      }
      return application.dispatcher.handle(std::move(request));
    });
  });
}
