#pragma once
// Opening an item in the writing application: the target of a watched manuscript (the .fdx file
// itself, or an "x-scrivener-item://" link to one binder document), and a reachability probe that
// never lets a dead drive hang the caller.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "env/file_system.h"

namespace qc::watch {

// RFC 3986 unreserved bytes stay; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// The same per "/"-separated segment, so the slashes survive.
std::string percent_encode_path(std::string_view text);

// The link to document `id` of the bundle at `path`; the id goes in as given.
std::string build_scrivener_item_link(std::string_view path, std::string_view id);

// What to hand the shell: the .fdx path unchanged, or the item link with the uuid encoded.
Result<std::string> native_open_target(std::string_view path, std::string_view uuid);

// The link for the web interface; a path ending in exactly ".fdx" comes back unchanged.
std::string generate_deep_link(std::string_view bundle_path, std::string_view uuid);

// "source not found" unless a .fdx path is a file and any other path a folder (links followed).
Status check_source_exists(const std::string& path, const FileSystem& file_system = machine_file_system());

// Runs `check` on a thread of its own and waits at most `timeout` for it: "source unreachable"
// when no answer comes in time (or the thread cannot be started). The thread is never joined.
Status probe_source_reachable(
    const std::string& path,
    std::function<Status(const std::string&)> check = [](const std::string& p) { return check_source_exists(p); },
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

// A file:// URI for a local path, for the shell to open it with its associated application.
std::string file_uri(std::string_view absolute_path);

}  // namespace qc::watch
