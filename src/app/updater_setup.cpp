#include "app/updater_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/app_config.h"

namespace qc::app {

namespace {

// The folder of the running executable; empty when it cannot be read (install then refuses).
std::filesystem::path executable_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

diagnostics::UpdaterConfig program_updater_config() {
  const auto& app = platform::built_in_app_config();
  diagnostics::UpdaterConfig config;
  config.release_endpoint = app.release_endpoint;
  config.public_key = app.updater_pubkey;
  config.current_version = app.version;
  config.install_dir = executable_folder();
  return config;
}

diagnostics::UpdaterConfig devtool_updater_config() {
  auto config = program_updater_config();
  if (const char* v = std::getenv("QC_DEVTOOL_RELEASE_ENDPOINT"); v && *v) config.release_endpoint = v;
  if (const char* v = std::getenv("QC_DEVTOOL_UPDATER_PUBKEY"); v && *v) config.public_key = v;
  if (const char* v = std::getenv("QC_DEVTOOL_CA_FILE"); v && *v) config.ca_file = v;
  return config;
}

}  // namespace qc::app
