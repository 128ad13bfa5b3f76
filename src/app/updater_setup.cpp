/*
 * Fills the updater's settings from the built-in configuration and the running executable's own
 * path.
 */
#include "app/updater_setup.h"

#include <system_error>

#include "platform/app_config.h"

namespace qc::app {

namespace {

// The running executable; empty when it cannot be read (install then refuses).
std::filesystem::path executable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace

diagnostics::UpdaterConfig program_updater_config() {
  const auto& app = platform::built_in_app_config();
  diagnostics::UpdaterConfig config;
  config.release_endpoint = app.release_endpoint;
  config.public_key = app.updater_pubkey;
  config.current_version = app.version;
  // With no CA file configured, `ca_file` keeps the default UpdaterConfig gives it.
  if (!app.release_ca_file.empty()) config.ca_file = app.release_ca_file;
  const auto exe = executable();
  // /opt/qc/tool gives the folder /opt/qc and the name "tool"; an unreadable link leaves both
  // empty.
  config.install_dir = exe.parent_path();
  config.program_name = exe.filename().string();
  return config;
}

}  // namespace qc::app
