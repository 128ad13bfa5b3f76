// companion-devtool run as a test runs it: the built binary with a data folder of the test's own
// (XDG_DATA_HOME), its output read line by line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/process.h"
#include "kit/temp_folder.h"

namespace qc::testing {

struct DevtoolOptions {
  Environment env;                                  // beyond XDG_DATA_HOME
  std::string stdin_text;                           // what the tool reads on standard input
  Stderr err = Stderr::WithOutput;                  // the tool's own complaints, after its lines
  std::function<void(const std::string&)> on_line;  // each line as it arrives
};

struct DevtoolRun {
  int status = -1;  // the exit status, -1 when ended by a signal
  std::string out;

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::size_t start = 0;
    while (start < out.size()) {
      const auto end = out.find('\n', start);
      all.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return all;
  }
};

// `data_home` is made when missing; the standard input goes through a file beside it.
inline DevtoolRun run_devtool(const std::filesystem::path& data_home, const std::vector<std::string>& args,
                              const DevtoolOptions& options = {}) {
  std::filesystem::create_directories(data_home);
  const std::filesystem::path input = data_home.parent_path() / (data_home.filename().string() + ".stdin");
  write_file(input, options.stdin_text);
  std::vector<std::string> argv = {devtool_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  Environment env = {{"XDG_DATA_HOME", data_home.string()}};
  env.insert(env.end(), options.env.begin(), options.env.end());
  Child child = start_child(argv, env, input.string(), options.err);
  std::string out = child.read_lines(options.on_line);
  const Finished finished = finish_child(child, std::move(out));
  return DevtoolRun{finished.exit_code, finished.out};
}

// One `script` process over `text`, written to a file beside `data_home`: answers its lines.
inline std::vector<std::string> devtool_script(const std::filesystem::path& data_home, const std::string& text,
                                               const DevtoolOptions& options = {}) {
  const std::filesystem::path file = data_home.parent_path() / (data_home.filename().string() + ".script");
  write_file(file, text);
  return run_devtool(data_home, {"script", file.string()}, options).lines();
}

}  // namespace qc::testing
