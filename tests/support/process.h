// Running the built programs in fresh directories, for end-to-end tests.
// Every run is time-bounded: a program that hangs is killed and the test
// fails on its status instead of blocking.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "format/byte_image.h"

namespace kzl::test {

inline constexpr std::chrono::seconds kRunLimit{60};

struct RunResult {
  std::string out;         // standard output
  std::string err;         // standard error
  int status = -1;         // exit status; -1 when killed by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed by the time bound
};

struct RunOptions {
  std::map<std::string, std::string> env;  // beside PATH and TZ
  // Resource limits set in the child, such as {RLIMIT_FSIZE, 32768}.
  std::vector<std::pair<int, rlim_t>> limits;
  // Standard output a pipe whose reader is gone, so that writes fail.
  bool stdout_closed = false;
  std::chrono::milliseconds limit = kRunLimit;
};

// A program started in `cwd` (which may be longer than PATH_MAX: it is
// entered one part at a time) with the environment cleared but for PATH,
// TZ and the options' variables.
class Running {
 public:
  Running(const std::vector<std::string>& argv, const std::string& cwd, const RunOptions& opt = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits until standard error holds `text` (true), or the program ended or
  // the time bound passed (false). What was read is kept for finish().
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit = kRunLimit);
  void send(int sig) const;
  // Waits for the end, within the run's time bound.
  RunResult finish();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // Reads what is there within `ms`; false once both pipes are closed.
  bool pump(int ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  RunResult r_;
  bool done_ = false;
};

// Runs `argv` in `cwd` with the environment cleared but for PATH and `env`.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const RunOptions& opt);

// A fresh directory, removed with everything in it when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, sorted; shows stray temporary files.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const Bytes& data);
[[nodiscard]] Bytes read_bytes(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);

}  // namespace kzl::test
