#include "devtool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/updater_setup.h"
#include "diagnostics/commands/update_commands.h"
#include "env/clock.h"
#include "platform/headless/headless_platform.h"
#include "platform/second_launch.h"

namespace qc::devtool {

namespace {

constexpr const char* kUsage =
    "usage: companion-devtool invoke [--window LABEL] COMMAND [ARGS_JSON]\n"
    "       companion-devtool script [--window LABEL] [FILE]\n";

// One output line, written at once so that a reader of the pipe sees things as they happen. A
// long one (a parse answer of tens of megabytes) is handed to the kernel 64 KiB at a time: in one
// write, a file's cache takes it in pages of up to 2 MiB, and on a virtual machine whose balloon
// gives free memory back to its host those are the pages that cost most to touch first (after
// another program had freed memory, one write of a 58 MB answer took 0.11-0.14 s, and the whole
// run 0.26-0.30 s against 0.14-0.18 s in pieces).
void print_line(std::string_view line, std::string_view head = {}) {
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::fwrite(head.data(), 1, head.size(), stdout);
  for (std::size_t at = 0; at < line.size(); at += kPiece)
    std::fwrite(line.data() + at, 1, std::min(kPiece, line.size() - at), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Step {
  enum Kind { Invoke, Sleep, Desktop } kind = Invoke;
  std::string command;
  Json args = Json::object();
  int sleep_ms = 0;
  std::vector<std::string> words;  // a desktop action and its operands
  bool detached = false;           // "&COMMAND": the next line runs without awaiting this answer
  bool timed = false;              // "time COMMAND": the answer is followed by the command's elapsed time
};

// The system clock moved on by what the script asked for, so that waits measured in minutes or
// days (the notices' launch minute and rate limits) pass in no time.
class OffsetClock final : public Clock {
 public:
  SteadyInstant steady_now() override { return system_.steady_now() + offset(); }
  WallTime wall_now() override { return system_.wall_now() + std::chrono::duration_cast<WallTime::duration>(offset()); }
  void sleep_for(Nanos duration) override { system_.sleep_for(duration); }
  void advance(std::chrono::seconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    offset_ += by;
  }

 private:
  Nanos offset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offset_;
  }
  SystemClock system_;
  std::mutex mutex_;
  Nanos offset_{0};
};

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto start = text.find_first_not_of(" \t", i);
    if (start == std::string::npos) break;
    if (text[start] == '[' || text[start] == '{') {  // a JSON operand runs to the end of the line
      out.push_back(text.substr(start));
      break;
    }
    const auto end = text.find_first_of(" \t", start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    i = end == std::string::npos ? text.size() : end;
  }
  return out;
}

Json window_state(const platform::HeadlessPlatform& desktop, const std::string& label) {
  const auto w = desktop.window(label);
  if (!w) return nullptr;
  return Json{{"visible", w->visible},  {"focused", w->focused},    {"x", w->x},         {"y", w->y},
              {"width", w->desc.width}, {"height", w->desc.height}, {"url", w->desc.url}};
}

Json tray_state(const platform::HeadlessPlatform& desktop) {
  const auto tray = desktop.tray();
  if (!tray) return nullptr;
  Json menu = Json::array();
  for (const auto& item : tray->menu) {
    if (item.separator) {
      menu.push_back("-");
    } else {
      menu.push_back(Json{{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
    }
  }
  return Json{{"id", tray->id}, {"tooltip", tray->tooltip}, {"menu", menu}};
}

// One desktop action, run on the user-interface thread: what the user or the desktop does, or a
// look at what the program asked of it. Answers the line to print, if any, or an error text.
std::optional<std::string> desktop_action(platform::HeadlessPlatform& desktop, OffsetClock& clock,
                                          const std::vector<std::string>& w, std::string& error) {
  const auto& verb = w.at(0);
  auto need = [&](std::size_t n) {
    if (w.size() == n + 1) return true;
    error = "desktop " + verb + " takes " + std::to_string(n) + " operand(s)";
    return false;
  };
  if (verb == "tray" && need(0)) return "tray " + compact(tray_state(desktop));
  if (verb == "click" && need(1)) {
    desktop.click_tray_menu(w[1]);
    return std::nullopt;
  }
  if (verb == "close" && need(1)) {
    desktop.request_close(w[1]);
    return "window " + w[1] + " " + compact(window_state(desktop, w[1]));
  }
  if (verb == "window" && need(1)) return "window " + w[1] + " " + compact(window_state(desktop, w[1]));
  if (verb == "focus" && need(2)) {
    desktop.set_window_focused(w[1], w[2] == "true");
    return std::nullopt;
  }
  if (verb == "move" && need(3)) {
    desktop.move_window(w[1], std::stoi(w[2]), std::stoi(w[3]));
    return std::nullopt;
  }
  if (verb == "monitors" && need(1)) {
    std::vector<platform::MonitorInfo> monitors;
    for (const auto& m : Json::parse(w[1])) {
      platform::MonitorInfo info;
      info.name = m.value("name", "");
      info.x = m.value("x", 0);
      info.y = m.value("y", 0);
      info.width = m.value("width", 0);
      info.height = m.value("height", 0);
      info.scale = m.value("scale", 1.0);
      info.work_x = m.value("workX", info.x);
      info.work_y = m.value("workY", info.y);
      info.work_width = m.value("workWidth", info.width);
      info.work_height = m.value("workHeight", info.height);
      info.primary = m.value("primary", false);
      monitors.push_back(info);
    }
    desktop.set_monitors(std::move(monitors));
    return std::nullopt;
  }
  if (verb == "notifications" && need(0)) {
    Json shown = Json::array();
    for (const auto& call : desktop.calls_of("show_notification")) shown.push_back(call.args);
    return "notifications " + compact(shown);
  }
  if ((verb == "fail" || verb == "succeed") && need(1)) {
    desktop.script_result(w[1], verb == "succeed");
    return std::nullopt;
  }
  if (verb == "launch" && w.size() >= 2) {
    // The program started again with these arguments, as the running instance receives it.
    std::vector<std::string> argv{"quenbrix-companion"};
    argv.insert(argv.end(), w.begin() + 1, w.end());
    platform::on_second_instance(desktop, argv, ".");
    return std::nullopt;
  }
  if (verb == "advance" && need(1)) {
    clock.advance(std::chrono::seconds(std::stoll(w[1])));
    return std::nullopt;
  }
  if (error.empty()) error = "unknown desktop action " + verb;
  return std::nullopt;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::optional<Json> parse_args(const std::string& text, std::string& error) {
  try {
    auto parsed = parse_json_bounded(text);
    if (parsed.too_deep) {
      error = kJsonTooDeep;
      return std::nullopt;
    }
    return std::move(parsed.value);
  } catch (const Json::parse_error& e) {
    error = e.what();
    return std::nullopt;
  }
}

// A script line: "COMMAND [ARGS_JSON]", "&COMMAND [ARGS_JSON]" (its answer not awaited, so
// that commands overlap), "time COMMAND [ARGS_JSON]" (its answer followed by
// "time COMMAND MILLISECONDS": from the call to its answer, before the answer is printed, so a
// benchmark sees one command's cost without the process's start and end), "sleep MS",
// "desktop ACTION [OPERANDS]" or a "#" comment.
// Blank lines and comments give no step. Desktop actions:
//   tray                      prints "tray <json>": the tray's id, tooltip and menu
//   click ID                  chooses a tray menu entry
//   close LABEL               the user closes a window; prints "window LABEL <state or null>"
//   window LABEL              prints "window LABEL <state or null>"
//   focus LABEL true|false    the window gains or loses the focus
//   move LABEL X Y            the user drags the window to a physical position
//   monitors JSON             the desktop's monitors from now on
//   notifications             prints "notifications <json>": every notice shown so far
//   fail|succeed METHOD       the desktop call fails or succeeds from now on
//   launch ARG...             the program is started again with these arguments (a deep link)
//   advance SECONDS           moves the program's clock forward
std::optional<Step> parse_line(const std::string& raw, std::string& error) {
  const std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return std::nullopt;
  const auto space = line.find_first_of(" \t");
  Step step;
  step.command = line.substr(0, space);
  if (step.command.size() > 1 && step.command[0] == '&') {
    step.detached = true;
    step.command.erase(0, 1);
  }
  const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
  if (step.command == "time") {
    auto timed = rest.empty() ? std::nullopt : parse_line(rest, error);
    if (step.detached || !timed || timed->kind != Step::Invoke || timed->detached || timed->timed) {
      if (error.empty()) error = "time needs one command";
      return std::nullopt;
    }
    timed->timed = true;
    return timed;
  }
  if (step.command == "desktop") {
    step.kind = Step::Desktop;
    step.words = split_words(rest);
    if (step.words.empty()) {
      error = "desktop needs an action";
      return std::nullopt;
    }
    return step;
  }
  if (step.command == "sleep") {
    try {
      std::size_t used = 0;
      step.sleep_ms = std::stoi(rest, &used);
      if (used != rest.size() || step.sleep_ms < 0) throw std::invalid_argument(rest);
    } catch (const std::exception&) {
      error = "sleep needs a whole number of milliseconds";
      return std::nullopt;
    }
    step.kind = Step::Sleep;
    return step;
  }
  if (!rest.empty()) {
    auto parsed = parse_args(rest, error);
    if (!parsed) return std::nullopt;
    step.args = std::move(*parsed);
  }
  return step;
}

// Where the steps come from: one step, or script lines read as they are needed.
struct StepSource {
  std::optional<Step> single;
  std::istream* script = nullptr;
  int line_number = 0;
  bool bad = false;

  // The next step, or none at the end (or at a line that cannot be read: `bad` is then set).
  std::optional<Step> next() {
    if (!script) {
      auto s = std::move(single);
      single.reset();
      return s;
    }
    std::string line, error;
    while (std::getline(*script, line)) {
      ++line_number;
      auto step = parse_line(line, error);
      if (step) return step;
      if (!error.empty()) {
        std::fprintf(stderr, "companion-devtool: line %d: %s\n", line_number, error.c_str());
        bad = true;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

// The program's updater settings, with QC_DEVTOOL_RELEASE_ENDPOINT, QC_DEVTOOL_UPDATER_PUBKEY,
// QC_DEVTOOL_CA_FILE and QC_DEVTOOL_UPDATE_STALL_SECONDS taking their place when set, so tests can
// point the devtool at a loopback server with their own key. Only the devtool, which is never
// installed for users, reads them: the program has no code that could.
diagnostics::UpdaterConfig devtool_updater_config() {
  auto config = app::program_updater_config();
  if (const char* v = std::getenv("QC_DEVTOOL_RELEASE_ENDPOINT"); v && *v) config.release_endpoint = v;
  if (const char* v = std::getenv("QC_DEVTOOL_UPDATER_PUBKEY"); v && *v) config.public_key = v;
  if (const char* v = std::getenv("QC_DEVTOOL_CA_FILE"); v && *v) config.ca_file = v;
  if (const char* v = std::getenv("QC_DEVTOOL_UPDATE_STALL_SECONDS"); v && *v) {
    config.stall_seconds = std::strtol(v, nullptr, 10);
  }
  return config;
}

// Runs the steps on a driver thread, each command's answer awaited before the next line, while
// the event loop runs on this (the user-interface) thread.
int drive(StepSource& source, const std::string& window, bool* restarted) {
  platform::HeadlessPlatform desktop;
  auto clock = std::make_shared<OffsetClock>();
  // The calling window goes through the same grant table as on the desktop.
  desktop.use_configured_access();
  desktop.set_answers_as_text(true);  // the large answers go out as their bodies wrote them
  desktop.set_event_observer([](const platform::EmittedEvent& e) {
    print_line("event " + e.target + " " + e.event + " " + compact(e.payload));
  });
  std::thread driver;
  app::Parts parts;
  parts.env.clock = clock;  // the one clock of the run: the surfaces and the watches read it
  parts.updater = devtool_updater_config();
  const int code = app::run_application(desktop, std::move(parts), [&](app::Application&) {
    driver = std::thread([&desktop, &source, &window, clock] {
      // A step that ended the program (the tray's Quit, the notice's answer, a restart after an
      // update) ends the script too.
      // Answers of detached commands still to come; the run ends only after all of them.
      std::vector<std::future<void>> outstanding;
      while (!desktop.exit_code()) {
        auto step = source.next();
        if (!step) break;
        if (step->kind == Step::Sleep) {
          std::this_thread::sleep_for(std::chrono::milliseconds(step->sleep_ms));
          continue;
        }
        if (step->kind == Step::Desktop) {
          std::promise<void> done;
          desktop.post_to_ui([&] {
            std::string error;
            try {
              if (auto line = desktop_action(desktop, *clock, step->words, error)) print_line(*line);
            } catch (const std::exception& e) {
              error = std::string("bad operand: ") + e.what();
            }
            if (!error.empty()) {
              std::fprintf(stderr, "companion-devtool: line %d: %s\n", source.line_number, error.c_str());
              source.bad = true;
            }
            done.set_value();
          });
          done.get_future().wait();
          if (source.bad) break;
          continue;
        }
        auto answered = std::make_shared<std::promise<void>>();
        auto future = answered->get_future();
        const auto called = std::chrono::steady_clock::now();
        const bool timed = step->timed;
        const std::string command = step->command;
        desktop.invoke(step->command, step->args, window, [answered, called, timed, command](platform::Answer a) {
          const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - called;
          // A written answer goes out as it stands, without a second copy of a large text.
          const char* head = a.ok ? "ok " : "err ";
          if (a.text.empty()) {
            print_line(compact(a.value), head);
          } else {
            print_line(a.text, head);
          }
          if (timed) {
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.3f", elapsed.count());
            print_line("time " + command + " " + ms);
          }
          answered->set_value();
        });
        if (step->detached) {
          outstanding.push_back(std::move(future));
        } else {
          future.wait();
        }
      }
      // Once the program has ended, no answer still to come will arrive.
      for (auto& future : outstanding) {
        while (!desktop.exit_code() && future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        }
      }
      desktop.exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  if (desktop.restart_requested()) {
    print_line("restart");
    if (restarted) *restarted = true;
  }
  if (code != 0) return code;
  return source.bad ? 2 : 0;
}

}  // namespace

int run(const std::vector<std::string>& given, std::istream& stdin_stream, bool* restarted) {
  auto usage = [] {
    std::fputs(kUsage, stderr);
    return 2;
  };
  // The program's own switch, read by its start-up from the process arguments, not a mode.
  std::vector<std::string> args = given;
  std::erase(args, std::string("--debug-log"));
  if (args.empty()) return usage();
  const std::string& mode = args[0];
  std::size_t i = 1;
  std::string window = "main";
  if (i < args.size() && args[i] == "--window") {
    if (i + 1 >= args.size()) return usage();
    window = args[i + 1];
    i += 2;
  }

  StepSource source;
  std::ifstream file;
  if (mode == "invoke") {
    if (i >= args.size() || args.size() - i > 2) return usage();
    Step step;
    step.command = args[i];
    if (i + 1 < args.size()) {
      std::string error;
      auto parsed = parse_args(args[i + 1], error);
      if (!parsed) {
        std::fprintf(stderr, "companion-devtool: ARGS_JSON is not JSON: %s\n", error.c_str());
        return 2;
      }
      step.args = std::move(*parsed);
    }
    source.single = std::move(step);
  } else if (mode == "script") {
    if (args.size() - i > 1) return usage();
    source.script = &stdin_stream;
    if (i < args.size()) {
      file.open(args[i]);
      if (!file) {
        std::fprintf(stderr, "companion-devtool: cannot open %s\n", args[i].c_str());
        return 2;
      }
      source.script = &file;
    }
  } else {
    return usage();
  }
  return drive(source, window, restarted);
}

}  // namespace qc::devtool
