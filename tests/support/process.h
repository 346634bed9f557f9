// Running the built programs in fresh directories, for end-to-end tests.
// Every run is time-bounded: a program that hangs is killed and the test
// fails on its status instead of blocking.
#pragma once

#ifdef _WIN32
#include <memory>
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/byte_image.h"

namespace kzl::test {

#ifdef _WIN32
// Resource limits are POSIX's; the tests that set them skip on Windows.
using rlim_t = unsigned long long;
using pid_t = unsigned long;
#endif
#ifndef SIGKILL  // what send() does on Windows: end the process at once
#define SIGKILL 9
#endif
#ifndef SIGUSR1  // on Windows: set the event "Local\\kzltest.resume.PID"
#define SIGUSR1 10
#endif

inline constexpr std::chrono::seconds kRunLimit{60};

// Whether the programs are built with the sanitizers, whose runtime needs
// more memory and /proc to start.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KZL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KZL_TEST_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct RunResult {
  std::string out;         // standard output
  std::string err;         // standard error
  int status = -1;         // exit status; -1 when killed by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed by the time bound
  // Standard output as written. On Windows `out` and `err` have their
  // "\r\n" read as "\n", as a text-mode reader there takes them.
  std::string raw_out;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // beside PATH and TZ
  // Resource limits set in the child, such as {RLIMIT_FSIZE, 32768}.
  std::vector<std::pair<int, rlim_t>> limits;
  // Standard output a pipe whose reader is gone, so that writes fail.
  bool stdout_closed = false;
  // Standard output a pipe that is never read (until finish()), so that a
  // write of more than the pipe holds blocks.
  bool stdout_unread = false;
  // Descriptors (0, 1, 2) closed in the program as it starts. (POSIX.)
  std::vector<int> closed;
  // The user and group the program runs as (the test must be root). (POSIX.)
  std::optional<std::pair<unsigned, unsigned>> user;
  // linkat of a descriptor (AT_EMPTY_PATH) refused with ENOENT, as a Linux
  // before 6.10 refuses it to a user without CAP_DAC_READ_SEARCH (a seccomp
  // filter; Linux only, and the test must check that it was set up).
  bool no_links_by_descriptor = false;
  std::chrono::milliseconds limit = kRunLimit;
};

// Whether this system can refuse links by descriptor (RunOptions).
[[nodiscard]] bool can_refuse_links_by_descriptor();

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
  // Whether the program has ended (it is not reaped: finish() still tells
  // how). (POSIX.)
  [[nodiscard]] bool ended() const;
  // Waits for the end, within the run's time bound.
  RunResult finish();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
#ifdef _WIN32
  struct Pipes;  // the process and the readers of its two pipes
  std::unique_ptr<Pipes> pipes_;
  pid_t pid_ = 0;
#else
  // Reads what is there within `ms`; false once both pipes are closed.
  bool pump(int ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int unread_fd_ = -1;  // standard output's pipe while it is not read
#endif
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
  // Joined as the programs join a name to their working directory.
  [[nodiscard]] std::string operator/(const std::string& name) const {
    return path_ + kSeparator + name;
  }
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif
  // Names of the entries, sorted; shows stray temporary files.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const Bytes& data);
[[nodiscard]] Bytes read_bytes(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);

}  // namespace kzl::test
