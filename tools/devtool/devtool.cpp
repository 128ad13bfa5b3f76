#include "devtool.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <istream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/application.h"
#include "platform/headless/headless_platform.h"

namespace qc::devtool {

namespace {

constexpr const char* kUsage =
    "usage: companion-devtool invoke [--window LABEL] COMMAND [ARGS_JSON]\n"
    "       companion-devtool script [--window LABEL] [FILE]\n";

// One output line, written at once so that a reader of the pipe sees things as they happen.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Step {
  enum Kind { Invoke, Sleep } kind = Invoke;
  std::string command;
  Json args = Json::object();
  int sleep_ms = 0;
  bool detached = false;  // "&COMMAND": the next line runs without awaiting this answer
};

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

// A script line: "COMMAND [ARGS_JSON]", "&COMMAND [ARGS_JSON]", "sleep MS", or a "#" comment. Blank
// lines and comments give no step.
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

// Runs the steps on a driver thread, each command's answer awaited before the next line, while
// the event loop runs on this (the user-interface) thread.
int drive(StepSource& source, const std::string& window) {
  platform::HeadlessPlatform desktop;
  // The calling window goes through the channel's access rule; until the grant table of the
  // application configuration is wired here, every window may call every command.
  desktop.set_event_observer([](const platform::EmittedEvent& e) {
    print_line("event " + e.target + " " + e.event + " " + compact(e.payload));
  });
  std::thread driver;
  const int code = app::run_application(desktop, [&](app::Application&) {
    driver = std::thread([&desktop, &source, &window] {
      // Answers of detached commands still to come; the run ends only after all of them.
      std::vector<std::future<void>> outstanding;
      while (auto step = source.next()) {
        if (step->kind == Step::Sleep) {
          std::this_thread::sleep_for(std::chrono::milliseconds(step->sleep_ms));
          continue;
        }
        auto answered = std::make_shared<std::promise<void>>();
        auto future = answered->get_future();
        desktop.invoke(step->command, step->args, window, [answered](platform::Answer a) {
          print_line((a.ok ? "ok " : "err ") + platform::answer_text(a));
          answered->set_value();
        });
        if (step->detached) {
          outstanding.push_back(std::move(future));
        } else {
          future.wait();
        }
      }
      for (auto& future : outstanding) future.wait();
      desktop.exit(0);
    });
  });
  if (driver.joinable()) driver.join();
  if (code != 0) return code;
  return source.bad ? 2 : 0;
}

}  // namespace

int run(const std::vector<std::string>& given, std::istream& stdin_stream) {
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
  return drive(source, window);
}

}  // namespace qc::devtool
