// The program as src/main.cpp starts it, with one addition for the start-up benchmark: once the
// page is up it calls one command, and the process prints "answered" and ends when the answer
// leaves the native side.
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/second_launch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto options = qc::platform::gtk::load_embedded_options(args);
  options.startup_script =
      "(function go(){var b=window.__QC_BRIDGE__;if(b){b.invoke('get_account_transition_epoch');}"
      "else{setTimeout(go,1);}})();";
  qc::platform::gtk::GtkPlatform platform(std::move(options));
  const auto role =
      platform.acquire_single_instance(args, [&platform](const std::vector<std::string>& a, const std::string& c) {
        qc::platform::on_second_instance(platform, a, c);
      });
  if (role == qc::platform::InstanceRole::Forwarded) return 0;
  if (role == qc::platform::InstanceRole::Unreachable) return 1;
  return qc::app::run_application(platform, [&platform](qc::app::Application& application) {
    platform.set_command_handler([&platform, &application](qc::platform::CommandRequest&& request) {
      auto respond = std::move(request.respond);
      request.respond = [&platform, respond](qc::platform::Answer answer) {
        respond(std::move(answer));
        std::printf("answered\n");
        std::fflush(stdout);
        platform.exit(0);
      };
      return application.dispatcher.handle(std::move(request));
    });
  });
}
