#pragma once
// The program's XDG desktop entries: the start-at-login entry in the autostart folder, and the
// application entry that registers the program as the handler of its deep-link scheme.
#include <filesystem>
#include <optional>
#include <string>

namespace qc::platform::gtk {

struct EntryNames {
  std::string file_name;     // "quenbrix-companion.desktop"
  std::string product_name;  // Name=
  std::string executable;    // absolute path of the program
  std::string icon;          // Icon= (a path or a theme name), may be empty
};

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share; $XDG_CACHE_HOME, else
// ~/.cache. nullopt when unresolved.
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_cache_home();

// The Exec= value for a program path and trailing field codes, quoted as the Desktop Entry
// standard of freedesktop.org asks (a path with spaces, quotes or dollars stays one argument).
std::string exec_line(const std::string& executable, const std::string& field_codes);

std::string autostart_entry_text(const EntryNames& names);
std::string scheme_handler_entry_text(const EntryNames& names, const std::string& scheme);

// Start at login. The entry carries no extra launch arguments.
bool autostart_enabled(const EntryNames& names);
bool set_autostart(const EntryNames& names, bool enabled);

// Writes the application entry when it is missing or differs; answers its path (nullopt when the
// data folder cannot be resolved or written).
std::optional<std::filesystem::path> ensure_scheme_handler_entry(const EntryNames& names, const std::string& scheme);

// Writes the application entry and registers it with GIO as a handler of the scheme: the default
// when no handler is set (GIO names no default from an entry's MimeType= alone, so a browser would
// have nowhere to send the sign-in return link), else one of the scheme's handlers beside the one
// the user chose. False when nothing could be registered.
bool register_scheme_handler(const EntryNames& names, const std::string& scheme);

}  // namespace qc::platform::gtk
