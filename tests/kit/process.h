// Child processes for the tests that need a real process (companion-devtool, the crash probe),
// each with its own environment. Started with fork and execv, so no argument passes through a
// shell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qc::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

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

  // Hands each whole line to `on_line` as it arrives (without its newline) until the output
  // ends, so a test can act while the child is still running; answers everything read.
  std::string read_lines(const std::function<void(const std::string&)>& on_line) {
    std::string text, line;
    char buf[4096];
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<std::size_t>(n));
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        if (on_line) on_line(line);
        line.clear();
      }
    }
    if (!line.empty() && on_line) on_line(line);
    return text;
  }
};

struct Finished {
  std::string out;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
};

enum class Stderr { Drop, WithOutput };

// Starts `argv` with the given extra environment; standard input comes from `input_file` (or
// /dev/null); standard error is dropped or joins the output.
inline Child start_child(const std::vector<std::string>& argv, const Environment& env,
                         const std::string& input_file = "/dev/null", Stderr err = Stderr::Drop) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    const int in = ::open(input_file.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(err == Stderr::WithOutput ? pipe_fds[1] : null, 2);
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

// What a forked child wrote to `fd` until it closed it, read after the child's pipe end is closed
// here; the child is then reaped.
inline std::string drain_and_reap(int fd, pid_t pid) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

inline Finished finish_child(Child& child, std::string out) {
  Finished f;
  f.out = std::move(out);
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) f.signal = WTERMSIG(status);
  return f;
}

inline Finished wait_child(Child& child) {
  std::string out = child.read_until(std::string(1, '\0'));  // to the end of the output
  return finish_child(child, std::move(out));
}

inline Finished run_child(const std::vector<std::string>& argv, const Environment& env,
                          const std::string& input_file = "/dev/null", Stderr err = Stderr::Drop) {
  Child child = start_child(argv, env, input_file, err);
  return wait_child(child);
}

inline std::string devtool_path() { return QC_BINARY_DIR "/companion-devtool"; }

}  // namespace qc::testing
