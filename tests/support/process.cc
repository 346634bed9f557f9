/*
 * Runs programs as child processes with their output on two pipes and gathers output, exit status
 * and signal within a deadline. The Running constructor forks and prepares the child;
 * wait_for_err() and finish() both read through pump(), which appends to the shared result `r_`,
 * and finish() then reaps the child. run_program() does all this in one call and adds a check on
 * the messages of kzlmak. Temporary directories and whole-file reads and writes serve the same
 * tests. The process control here is POSIX, and the system call filter is Linux only.
 */
#include "process.h"

#ifndef _WIN32  // Windows: process_windows.cc
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kzl::test {

#ifndef _WIN32
namespace {

using Clock = std::chrono::steady_clock;

// chdir to a path of any length: one part at a time.
bool enter(const std::string& path) {
  // PATH_MAX counts the ending NUL, so a path of exactly that size is already too long for one
  // chdir.
  if (path.size() < PATH_MAX) return chdir(path.c_str()) == 0;
  if (path[0] == '/' && chdir("/") != 0) return false;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string part =
        path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // Empty parts come from leading, doubled or trailing slashes. A failure midway leaves the
    // process in a directory on the way, so the caller must give up.
    if (!part.empty() && chdir(part.c_str()) != 0) return false;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return true;
}

}  // namespace

#ifdef __linux__
namespace {

// linkat(..., AT_EMPTY_PATH) fails with ENOENT; every other call is let
// through. The filter goes with the process and what it starts.
bool refuse_links_by_descriptor() {
  // Jump offsets count from the next instruction. A call other than linkat skips 3, to the ALLOW
  // at the end; a linkat whose fifth argument, the flags, lacks AT_EMPTY_PATH skips 1, to the same
  // place. What falls through gets ENOENT.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  // Without no_new_privs the kernel lets only a privileged process install a filter, and the child
  // may have given up root by then.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace

bool can_refuse_links_by_descriptor() {
  // Tried in a child because a filter, once installed, cannot be taken off again. The child leaves
  // by _exit so that it does not run the exit handlers or flush the buffers copied from the test.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!refuse_links_by_descriptor()) _exit(1);
    // The refusal itself, seen: a descriptor of a directory linked.
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    _exit(fd >= 0 && linkat(fd, "", AT_FDCWD, "/", AT_EMPTY_PATH) != 0 && errno == ENOENT ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#else
bool can_refuse_links_by_descriptor() { return false; }
#endif

Running::Running(const std::vector<std::string>& argv, const std::string& cwd,
                 const RunOptions& opt)
    : deadline_(Clock::now() + opt.limit) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  // The strings are complete before pointers to them are taken below; a later push_back could move
  // them and leave the pointers dangling.
  std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin", "TZ=UTC"};
  for (const auto& [k, v] : opt.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The pipes take the places of descriptors 1 and 2. The child then drops its other copies:
    // with a read end of its own it would never see that the reader is gone.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The test's own dispositions are not the program's.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGUSR1}) signal(s, SIG_DFL);
    // A signal mask outlives execve, so a signal blocked in the test would stay blocked in the
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Closed after the dup2 calls, so that 1 or 2 here means the redirected stream.
    for (const int fd : opt.closed) ::close(fd);
    if (opt.user) {
      // Groups go first, the user last: once the user is no longer root, the groups can no longer
      // be changed.
      if (setgroups(0, nullptr) != 0 || setgid(opt.user->second) != 0 ||
          setuid(opt.user->first) != 0)
        _exit(126);
    }
    for (const auto& [res, value] : opt.limits) {
      // Soft and hard limit are the same, so the program cannot raise its own limit again without
      // privilege.
      const rlimit lim{value, value};
      if (setrlimit(res, &lim) != 0) _exit(126);
    }
#ifdef __linux__
    if (opt.no_links_by_descriptor && !refuse_links_by_descriptor()) _exit(126);
#endif
    // Entered as the final user, whose rights decide. Status 127 means that the directory or the
    // program failed, 126 that an option could not be set up.
    if (!enter(cwd)) _exit(127);
    // execve does not search PATH, so argv[0] must be a path; a relative one counts from `cwd`. It
    // returns only on failure.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends had to be closed first, or the pipes would never report their end.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (opt.stdout_closed) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
  if (opt.stdout_unread) {
    // Set aside, the pipe stays open but pump() does not see it, so the program blocks once the
    // pipe is full.
    unread_fd_ = out_fd_;
    out_fd_ = -1;
  }
}

bool Running::ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped. While it still runs, the call succeeds with si_pid 0,
  // hence the comparison. After finish() there is no child left and the answer is false.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

Running::~Running() {
  // Killing is not enough: finish() also reaps the child, so that no zombie stays behind.
  if (!done_) {
    ::kill(pid_, SIGKILL);
    (void)finish();
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (unread_fd_ >= 0) ::close(unread_fd_);
}

bool Running::pump(int ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready = poll(fds, 2, ms);
  // A timeout and an interrupted poll both count as still open; the callers' deadlines end their
  // loops.
  if (ready <= 0) return true;
  char buf[4096];
  for (int k = 0; k < 2; ++k) {
    // poll skips negative descriptors. Any event leads to a read, since a hang-up may come without
    // POLLIN and the read of 0 bytes is what closes our end.
    if (fds[k].fd < 0 || fds[k].revents == 0) continue;
    const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
    if (n <= 0) {
      ::close(fds[k].fd);
      (k == 0 ? out_fd_ : err_fd_) = -1;
    } else {
      (k == 0 ? r_.out : r_.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool Running::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  const auto until = std::min(deadline_, Clock::now() + limit);
  // The whole text is searched each time, so a message split over two reads is found. Standard
  // output is drained meanwhile, unless it is set aside, so that the program does not block on it.
  while (r_.err.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !pump(static_cast<int>(std::min<long long>(left.count(), 100))))
      return r_.err.find(text) != std::string::npos;
  }
  return true;
}

void Running::send(int sig) const { ::kill(pid_, sig); }

RunResult Running::finish() {
  // A second call returns the stored result; the child can be reaped only once.
  if (done_) return r_;
  // What was not read is read now.
  if (unread_fd_ >= 0) {
    out_fd_ = unread_fd_;
    unread_fd_ = -1;
  }
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      r_.timed_out = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    if (!pump(static_cast<int>(std::min<long long>(left.count(), 100)))) break;
  }
  int status = 0;
  // The pipes may close before the end (or never, when killed); wait for
  // the process itself within what is left of the bound.
  for (;;) {
    // Polled instead of blocking, so that a program that closed its output but runs on is still
    // held to the deadline.
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0) break;
    if (Clock::now() > deadline_) {
      r_.timed_out = true;
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(1000);
  }
  // A program ended by SIGKILL gives status -1 and signal 9; one that exits with 3 gives status 3
  // and signal 0.
  r_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r_.raw_out = r_.out;
  done_ = true;
  return r_;
}
#endif

namespace {

// Every failure that kzlmak reports on standard output has its cause on
// standard error: checked of every run of kzlmak in the tests. Lines of
// the duplicate report are no failure.
void expect_cause_beside_failure(const std::vector<std::string>& argv, const RunOptions& opt,
                                 const RunResult& r) {
  if (argv.empty() || r.status != 1) return;
  if (std::find(opt.closed.begin(), opt.closed.end(), 2) != opt.closed.end()) return;  // no stderr
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  if (program != "kzlmak" && program != "kzlmak_paused") return;
  bool failure = false;
  std::size_t begin = 0;
  while (begin < r.out.size()) {
    std::size_t end = r.out.find('\n', begin);
    if (end == std::string::npos) end = r.out.size();
    // 29 is the length of the literal. An empty or shorter line does not match and so counts as a
    // failure.
    if (r.out.compare(begin, 29, "Duplicate main menu found -> ") != 0) failure = true;
    begin = end + 1;
  }
  if (failure && r.err.find("kzlmak: ") == std::string::npos)
    ADD_FAILURE() << "kzlmak printed a failure without its cause on standard error:\n" << r.out;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const RunOptions& opt) {
  Running run(argv, cwd, opt);
  // The check comes after the run and does not stop the test, so the caller still gets the result.
  // Programs started through Running directly are not checked.
  RunResult r = run.finish();
  expect_cause_beside_failure(argv, opt, r);
  return r;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env) {
  RunOptions opt;
  opt.env = env;
  return run_program(argv, cwd, opt);
}

#ifndef _WIN32
TempDir::TempDir() {
  // mkdtemp writes the final name over the six X's, so it needs a buffer that it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kzltest.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}
#endif

namespace {
// Paths here are UTF-8 on every host (on Windows the C library would take
// them in the ANSI code page).
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
}  // namespace

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code the removal does not throw from the destructor; what cannot be removed
  // stays without a word.
  std::filesystem::remove_all(fs_path(path_), ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fs_path(path_))) {
    const std::u8string n = e.path().filename().u8string();
    names.emplace_back(n.begin(), n.end());
  }
  // The iterator gives entries in no set order; sorting lets a test compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void write_bytes(const std::string& path, const Bytes& data) {
  std::ofstream f(fs_path(path), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A stream that failed to open ignores the write and stays failed, so this check catches that
  // too.
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_bytes(const std::string& path) {
  std::ifstream f(fs_path(path), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#ifndef _WIN32
bool file_exists(const std::string& path) {
  struct stat sb {};
  // lstat does not follow links, so a link whose target is missing still exists here.
  return lstat(path.c_str(), &sb) == 0;
}
#endif

}  // namespace kzl::test
