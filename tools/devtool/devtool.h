#pragma once
// companion-devtool:
//   companion-devtool invoke [--window LABEL] COMMAND [ARGS_JSON]
//   companion-devtool script [--window LABEL] [FILE]      (standard input without FILE)
// A script may also act as the desktop's user ("desktop close main", "desktop click quit") and
// look at what the program asked of the desktop ("desktop tray"); devtool.cpp lists the actions.
// A script line is "COMMAND [ARGS_JSON]" (its answer awaited before the next line), "&COMMAND
// [ARGS_JSON]" (not awaited, so that commands overlap), "sleep MS" or a "#" comment.
// Prints one line per thing that happens, in order: "ok <json>" or "err <json-string>" for an
// answer, "event <window-label or *> <event-name> <payload-json>" for an event. Exits 0 whatever
// the answers; 2 for a usage error or a script line it cannot read. "--debug-log" anywhere switches
// the debug log on for the launch, as it does for the program.
#include <iosfwd>
#include <string>
#include <vector>

namespace qc::devtool {

// `restarted`, when given, is set when the program asked to restart (which ends the run; a line
// "restart" is printed).
int run(const std::vector<std::string>& args, std::istream& stdin_stream, bool* restarted = nullptr);

}  // namespace qc::devtool
