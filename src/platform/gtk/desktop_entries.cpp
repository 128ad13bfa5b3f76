/*
 * Builds the text of desktop entries, writes them below the user's XDG folders and ties a link
 * scheme to the program through GIO. The text is assembled in memory first, then put in place
 * through a temporary file and a rename. No state is held between calls: whether autostart is on
 * is read back from the entry itself, so edits made elsewhere count. Registering a scheme starts
 * by putting its entry on disk, because GIO loads the program's description from there.
 */
#include "platform/gtk/desktop_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace qc::platform::gtk {
namespace fs = std::filesystem;
namespace {

// Only absolute paths count. With XDG_CONFIG_HOME=conf and HOME=/home/u the result is
// /home/u/.config; an unset or relative HOME then gives nullopt.
std::optional<fs::path> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return fs::path(v);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / fallback;
  return std::nullopt;
}

// Values of a desktop entry escape backslashes and control characters.
std::string entry_value(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// An empty file gives an empty string, while nullopt means it could not be opened.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Desktop entries are read by the desktop's own services, which may run as others: 0644 whatever
// the umask of the launch (a umask of 077 would otherwise hide the link handler).
bool write_file(const fs::path& p, const std::string& text) {
  std::error_code ec;
  // An error here is not checked: if the folder is still missing, the open below fails.
  fs::create_directories(p.parent_path(), ec);
  // Same folder as the target, so the rename stays on one file system and readers meet the old
  // entry or the new one, not half of it.
  const fs::path tmp = p.string() + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // The mode passed to open applies only to a file it creates, so a leftover temporary file needs
  // this too.
  bool ok = fchmod(fd, 0644) == 0;
  // A write may take only part of the text, so the loop goes on from what was accepted. An
  // interrupted call is repeated with the same offset; a return of 0 counts as failure, which
  // keeps the loop from spinning.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close stands first so that the descriptor is released even after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) {
    fs::rename(tmp, p, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(tmp, ec);
  return ok;
}

}  // namespace

std::optional<fs::path> xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> xdg_data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> xdg_cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

// Two layers of escaping, in this order: quoting for Exec, then the entry's own value escapes. The
// path /opt/a b/$x with %u becomes "/opt/a b/\$x" %u, and entry_value then doubles the backslash:
// "/opt/a b/\\$x" %u.
std::string exec_line(const std::string& executable, const std::string& field_codes) {
  // Quotes only where the Desktop Entry rules require them: xdg-open's generic path runs a quoted
  // program name as a command, quotes and all, so a plain path stays bare.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = executable.find_first_of(kReserved) != std::string::npos;
  std::string line = quote ? "\"" : "";
  for (char c : executable) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
    if (c == '%') line += '%';  // a literal percent is doubled
    line += c;
  }
  if (quote) line += '"';
  // Added after the loop, so the percent of a field code is not doubled.
  if (!field_codes.empty()) line += " " + field_codes;
  return entry_value(line);
}

std::string autostart_entry_text(const EntryNames& names) {
  std::string t = "[Desktop Entry]\nType=Application\nName=" + entry_value(names.product_name) +
                  "\nExec=" + exec_line(names.executable, "") + "\n";
  if (!names.icon.empty()) t += "Icon=" + entry_value(names.icon) + "\n";
  t += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return t;
}

std::string scheme_handler_entry_text(const EntryNames& names, const std::string& scheme) {
  std::string t = "[Desktop Entry]\nType=Application\nName=" + entry_value(names.product_name) +
                  "\nExec=" + exec_line(names.executable, "%u") + "\n";
  if (!names.icon.empty()) t += "Icon=" + entry_value(names.icon) + "\n";
  t += "Terminal=false\nCategories=Office;\nMimeType=x-scheme-handler/" + scheme + ";\n";
  return t;
}

// A missing entry means off, and one with neither key means on. The leading newline in each
// pattern ties the match to the start of a line.
bool autostart_enabled(const EntryNames& names) {
  const auto dir = xdg_config_home();
  if (!dir) return false;
  const auto text = read_file(*dir / "autostart" / names.file_name);
  return text && text->find("\nHidden=true") == std::string::npos &&
         text->find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

bool set_autostart(const EntryNames& names, bool enabled) {
  const auto dir = xdg_config_home();
  if (!dir) return false;
  const fs::path path = *dir / "autostart" / names.file_name;
  if (enabled) return write_file(path, autostart_entry_text(names));
  std::error_code ec;
  // Removing a file that does not exist sets no error, so switching off twice succeeds.
  fs::remove(path, ec);
  return !ec;
}

std::optional<fs::path> ensure_scheme_handler_entry(const EntryNames& names, const std::string& scheme) {
  const auto dir = xdg_data_home();
  if (!dir) return std::nullopt;
  const fs::path path = *dir / "applications" / names.file_name;
  const std::string text = scheme_handler_entry_text(names, scheme);
  // A missing file reads as nullopt, which never equals the text, so it gets written; an identical
  // entry is left untouched.
  if (read_file(path) == std::optional<std::string>(text)) return path;
  if (!write_file(path, text)) return std::nullopt;
  return path;
}

bool register_scheme_handler(const EntryNames& names, const std::string& scheme) {
  const auto path = ensure_scheme_handler_entry(names, scheme);
  if (!path) return false;
  // By its desktop id, which the association is written under; by file name when GIO's index of
  // the folder predates the entry.
  GDesktopAppInfo* ours = g_desktop_app_info_new(names.file_name.c_str());
  if (!ours) ours = g_desktop_app_info_new_from_filename(path->c_str());
  if (!ours) return false;
  const std::string type = "x-scheme-handler/" + scheme;
  GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
  GError* error = nullptr;
  bool ok = true;
  if (!current) {
    ok = g_app_info_set_as_default_for_type(G_APP_INFO(ours), type.c_str(), &error);
  } else if (!g_app_info_equal(current, G_APP_INFO(ours))) {
    ok = g_app_info_add_supports_type(G_APP_INFO(ours), type.c_str(), &error);
  }
  if (!ok) {
    std::fprintf(stderr, "quenbrix-companion: cannot register the %s: link handler: %s\n", scheme.c_str(),
                 error ? error->message : "unknown error");
  }
  // Freed only after the message above has been printed from it.
  if (error) g_error_free(error);
  if (current) g_object_unref(current);
  g_object_unref(ours);
  return ok;
}

}  // namespace qc::platform::gtk
