#pragma once
// Child processes for the tests that need a real process: the crash probe and companion-devtool,
// each with its own app data folder (XDG_DATA_HOME) and environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qc::diagnostics::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output

  // Reads until `needle` has been seen or the output ends; answers everything read.
  std::string read_until(const std::string& needle) {
    std::string text;
    char buf[4096];
    while (text.find(needle) == std::string::npos) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }
};

struct Finished {
  std::string out;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
};

// Starts `argv` with the given extra environment; standard input comes from `input_file` (or
// /dev/null), standard error goes to /dev/null.
inline Child start_child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& input_file = "/dev/null") {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    const int in = ::open(input_file.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(null, 2);
    ::close(pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return Child{pid, pipe_fds[0]};
}

inline Finished wait_child(Child& child) {
  Finished f;
  f.out = child.read_until(std::string(1, '\0'));  // to the end of the output
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
  return f;
}

inline Finished run_child(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& input_file = "/dev/null") {
  Child child = start_child(argv, env, input_file);
  return wait_child(child);
}

inline std::string devtool_path() { return QC_BINARY_DIR "/companion-devtool"; }

}  // namespace qc::diagnostics::testing
