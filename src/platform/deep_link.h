#pragma once
// Reading deep links of our scheme out of launch arguments.
#include <optional>
#include <string>
#include <vector>

namespace qc::platform {

// True when the text reads as a URL whose scheme (compared without regard to case) is one of
// `schemes`.
bool is_deep_link(const std::string& text, const std::vector<std::string>& schemes);

// A second launch's list (program path first): the link when it holds exactly one argument and
// that argument is a deep link; otherwise nothing.
std::optional<std::string> deep_link_of_second_launch(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& schemes);

// The first launch's links: every argument after the program path that is a deep link.
std::vector<std::string> deep_links_of_launch(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes);

// Overwrites, in place, each argument of `argv` (program path first) that is a link of the
// schemes. /proc/<pid>/cmdline shows a process's arguments to every local user for as long as it
// runs, and a sign-in link carries its code and state: once the launch's copy of the arguments
// is taken, the process shows the link no more.
void scrub_deep_link_arguments(int argc, char** argv, const std::vector<std::string>& schemes);

}  // namespace qc::platform
