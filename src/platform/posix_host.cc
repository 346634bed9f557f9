#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/file_io.h"

namespace kzl {

namespace {

IoFailure last_error() { return IoFailure{errno}; }

// The name of the temporary file, while it has one; read by the signal
// handler, which may only unlink it.
std::atomic<const char*> g_temp_path{nullptr};
// Set once the new library has replaced the old one: from then on the run
// has succeeded, and a signal that ends it ends it with status 0.
std::atomic<bool> g_replaced{false};

// Every signal whose default is to end the process and that a handler may
// catch, but SIGPIPE and SIGXFSZ, which the run ignores; the real-time
// signals are added where they are installed.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,
                                  SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                                  SIGSTKFLT,
#endif
#ifdef SIGPWR
                                  SIGPWR,
#endif
#ifdef SIGPOLL
                                  SIGPOLL,
#endif
};

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
#endif
  return set;
}

extern "C" void remove_temp_and_end(int sig) {
  // After the rename the library is the new one: the run has succeeded.
  if (g_replaced.load()) ::_exit(0);
  const int saved = errno;
  if (const char* p = g_temp_path.load()) ::unlink(p);
  errno = saved;
  // The handler was reset on entry: raised again, the signal ends the run
  // with its usual status once the handler returns.
  (void)::raise(sig);
}

// Room for the handler when the stack itself has run out (a fault under a
// small stack limit still removes the temporary file). Static: a process
// has one, and it costs nothing until a signal comes.
alignas(16) char g_signal_stack[1u << 16];

// Holds off the ending signals while a name is made or given away, so that
// the handler never misses a name on the disk.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t set = ending_set();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsHeld() {
    if (!kept_) ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  // Leaves them held past the end of the scope; the mask to go back to.
  sigset_t keep() {
    kept_ = true;
    return old_;
  }

 private:
  sigset_t old_{};
  bool kept_ = false;
};

int open_flags(bool update) {
  return (update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// The longest name `dir` takes.
std::size_t name_max(const std::string& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : std::size_t{255};
}

// dir + "/." + name + "." + six characters. With `cut`, the name is cut
// where the whole would not fit the directory's limit; without, it is
// whole, as it is wherever the limit leaves room (the system says
// ENAMETOOLONG where it does not, and the name is made again, cut).
std::string temp_path_for(const std::string& dir, const std::string& name, bool cut) {
  constexpr std::size_t kFrame = 8;  // the dot in front, the dot and six behind
  std::size_t keep = name.size();
  if (cut) {
    const std::size_t room = name_max(dir);
    keep = room > kFrame ? std::min(name.size(), room - kFrame) : 0;
  }
  return dir + "/." + name.substr(0, keep) + ".XXXXXX";
}

// Six characters for the end of a temporary name.
void fill_suffix(std::string& path) {
  static std::uint64_t state = 0;
  if (state == 0) {
    // The clock and where the system placed this process's stack: runs
    // started at once differ (a name taken anyway is only tried again).
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const auto stack = reinterpret_cast<std::uintptr_t>(&ts);
    state = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
            (static_cast<std::uint64_t>(stack) << 12) ^ 0x9E3779B97F4A7C15ull;
  }
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t k = path.size() - 6; k < path.size(); ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    path[k] = kChars[state % (sizeof kChars - 1)];
  }
}

// Takes the lock on an open file, waiting for it.
bool lock_exclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OpenFile open_file(int fd, const struct stat& sb) {
  return OpenFile{fd, static_cast<std::uint64_t>(sb.st_size),
                  FileStatus{static_cast<unsigned>(sb.st_mode & 07777), sb.st_uid, sb.st_gid}};
}

}  // namespace

PosixHost::~PosixHost() {
  untrack_temp();
  release_signals();
}

void PosixHost::guard_signals() {
  stack_t alt{};
  alt.ss_sp = g_signal_stack;
  alt.ss_size = sizeof g_signal_stack;
  (void)::sigaltstack(&alt, nullptr);
  struct sigaction ending {};
  ending.sa_handler = remove_temp_and_end;
  ending.sa_mask = ending_set();
  ending.sa_flags = SA_RESETHAND | SA_ONSTACK;
  const sigset_t all = ending_set();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&all, s) != 1) continue;
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0) continue;
    // A signal ignored by whoever started the run (nohup) stays ignored.
    if (old.sa_handler != SIG_IGN) ::sigaction(s, &ending, nullptr);
  }
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
}

bool open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open, so the next one opened is this one.
    int got = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (got < 0) {
      // No /dev/null (a bare chroot): a pipe's read end, its other end
      // closed, reads as empty and refuses writes just as well.
      int ends[2];
      if (::pipe(ends) != 0) return false;
      ::close(ends[1]);
      got = ends[0];
    }
    if (got != fd) return false;
  }
  return true;
}

void PosixHost::track_temp(const std::string& path) {
  g_temp_path.store(nullptr);
  temp_path_ = path;
  g_temp_path.store(temp_path_.c_str());
}

void PosixHost::untrack_temp() {
  g_temp_path.store(nullptr);
  temp_path_.clear();
}

IoResult<std::string> PosixHost::working_directory() {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return last_error();
    if (buf.size() > (1u << 20)) return IoFailure{ENAMETOOLONG};
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> PosixHost::environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::tm PosixHost::local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm out{};
  localtime_r(&now, &out);
  return out;
}

void PosixHost::print(std::string_view text) {
  // Straight to the descriptor, the whole text in one write where the
  // system takes it (stdio would cut it at its buffer's size). A message
  // that cannot be written is lost; the exit status still tells.
  (void)std::fflush(stdout);  // anything stdio holds goes out in front
  while (!text.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

void PosixHost::print_error(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

IoResult<OpenFile> PosixHost::open_read(const std::string& path, bool update) {
  const int fd = ::open(path.c_str(), open_flags(update));
  if (fd < 0) return last_error();
  struct stat sb {};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    const int err = S_ISDIR(sb.st_mode) ? EISDIR : kNotRegularFile;
    ::close(fd);
    return IoFailure{err};
  }
  // Left without blocking: that means nothing for a regular file (read
  // takes it back, should a system ever say EAGAIN).
  return open_file(fd, sb);
}

IoResult<std::size_t> PosixHost::read(FileHandle f, std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(f, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Opened without blocking, for the open's sake: the reading waits.
      const int flags = ::fcntl(f, F_GETFL);
      if (flags < 0 || (flags & O_NONBLOCK) == 0 ||
          ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return IoFailure{EAGAIN};
      continue;
    }
    if (errno != EINTR) return last_error();
  }
}

void PosixHost::close(FileHandle f) { ::close(f); }

HeldLock PosixHost::lock_library(const std::string& path, bool update) {
  // The lock is on the library file itself, opened as the run reads it, so
  // that it is read on the descriptor that holds the lock. A run that
  // waited may find the file renamed away by the run it waited for: then
  // it locks the one there now. While there is no library its directory's
  // lock stands for it.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.c_str(), open_flags(update));
    if (fd >= 0) {
      struct stat held {};
      if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !lock_exclusive(fd)) {
        ::close(fd);
        return {};  // nothing to lock, or no locks here: the read tells
      }
      // After the wait: what is there now, and is it the file locked?
      struct stat now {};
      if (::stat(path.c_str(), &now) == 0 && same_file(held, now))
        return HeldLock{fd, open_file(fd, now), false};
      ::close(fd);
      continue;
    }
    // Not to be opened as the run needs it (refused, say): the run's own
    // open tells why.
    if (errno != ENOENT) return {};
    const std::string dir_path = directory_of(path);
    const int dir = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return {};
    if (!lock_exclusive(dir)) {
      ::close(dir);
      return {};
    }
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0 && errno == ENOENT) {
      locked_dir_ = dir;
      locked_dir_path_ = dir_path;
      return HeldLock{dir, std::nullopt, true};
    }
    ::close(dir);  // created while this run waited: lock the file
  }
  return {};
}

void PosixHost::unlock_library(LockHandle lock) {
  if (lock == kNoLock) return;
  if (lock == locked_dir_) {
    locked_dir_ = -1;
    locked_dir_path_.clear();
  }
  ::close(lock);
}

std::optional<std::string> PosixHost::read_link(const std::string& path) {
  // Most paths are no links, and most links are short: a small buffer
  // first, not cleared (nothing is written to it for a path that is none).
  std::array<char, 256> small;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  ssize_t n = ::readlink(path.c_str(), small.data(), small.size());
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) < small.size())
    return std::string(small.data(), static_cast<std::size_t>(n));
  std::vector<char> buf(PATH_MAX + 1);
  n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<FileStatus> PosixHost::file_status(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return FileStatus{static_cast<unsigned>(sb.st_mode & 07777), sb.st_uid, sb.st_gid};
}

std::optional<IoFailure> PosixHost::may_write(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  return last_error();
}

unsigned PosixHost::new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

IoResult<TempFile> PosixHost::create_temp(const std::string& dir, const std::string& name) {
#ifdef O_TMPFILE
  // Unnamed, so that not even kill -9 leaves it behind; it is named through
  // /proc for the rename (see name_temp for a system without /proc).
  if (temps_ == TempFiles::unnamed_where_possible) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{fd, ""};
    // Not offered by this file system: made with a name below, which also
    // reports any other reason.
  }
#endif
  return create_named(dir, name);
}

IoResult<TempFile> PosixHost::create_named(const std::string& dir, const std::string& name) {
  for (const bool cut : {false, true}) {
    std::string path = temp_path_for(dir, name, cut);
    const EndingSignalsHeld held;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG && !cut) continue;
    if (fd < 0) return last_error();
    track_temp(path);
    return TempFile{fd, path};
  }
  return IoFailure{ENAMETOOLONG};
}

IoResult<std::size_t> PosixHost::write(FileHandle f, const std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = ::write(f, buf, n);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return last_error();
  }
}

void PosixHost::set_owner(FileHandle f, const FileStatus& owner) {
  // Where the owner may not be given, the group alone may still be one the
  // user belongs to.
  if (::fchown(f, owner.owner, owner.group) != 0)
    (void)::fchown(f, static_cast<uid_t>(-1), owner.group);
}

std::optional<IoFailure> PosixHost::set_mode(FileHandle f, unsigned mode) {
  if (::fchmod(f, static_cast<mode_t>(mode)) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::sync(FileHandle f) {
  if (::fsync(f) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::name_temp(TempFile& t, const std::string& dir,
                                              const std::string& name) {
  if (!t.path.empty()) return std::nullopt;
  const std::string proc = "/proc/self/fd/" + std::to_string(t.handle);
  bool cut = false;
  bool no_proc = false;
  for (int attempt = 0; attempt < 100 && !no_proc; ++attempt) {
    std::string path = temp_path_for(dir, name, cut);
    fill_suffix(path);
    const EndingSignalsHeld held;
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      track_temp(path);
      t.path = path;
      return std::nullopt;
    }
    const int err = errno;
    if (err == ENAMETOOLONG && !cut) {
      cut = true;
    } else if (err == ENOENT && ::access("/proc/self/fd", X_OK) != 0) {
      no_proc = true;
    } else if (err != EEXIST) {
      return IoFailure{err};
    }
  }
  // No /proc to name it through: its bytes go to a file with a name
  // instead (with the signals no longer held).
  if (no_proc) return name_by_copy(t, dir, name);
  return IoFailure{EEXIST};
}

std::optional<IoFailure> PosixHost::name_by_copy(TempFile& t, const std::string& dir,
                                                 const std::string& name) {
  struct stat sb {};
  if (::fstat(t.handle, &sb) != 0) return last_error();
  auto made = create_named(dir, name);
  if (const auto* f = std::get_if<IoFailure>(&made)) return *f;
  const TempFile named = std::get<TempFile>(made);
  const auto give_up = [&](int err) {
    ::close(named.handle);
    remove(named.path);
    return IoFailure{err};
  };
  std::vector<std::uint8_t> buf(std::size_t{1} << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(t.handle, buf.data(), buf.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return give_up(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(named.handle, buf.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return give_up(put < 0 ? errno : ENOSPC);
      done += put;
    }
    at += got;
  }
  // The owner and bits the unnamed file was given; then flushed, as it was.
  if (::fchown(named.handle, sb.st_uid, sb.st_gid) != 0)
    (void)::fchown(named.handle, static_cast<uid_t>(-1), sb.st_gid);
  if (::fchmod(named.handle, sb.st_mode & 07777) != 0 || ::fsync(named.handle) != 0)
    return give_up(errno);
  ::close(t.handle);
  t = named;
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::close_written(FileHandle f) {
  if (::close(f) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::rename(const std::string& from, const std::string& to) {
  EndingSignalsHeld held;
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  if (from == temp_path_) untrack_temp();
  // From here the run has succeeded: the signals stay held through the
  // directory's flush, and one that comes then ends the run with status 0.
  g_replaced.store(true);
  held_since_rename_ = held.keep();
  holding_ = true;
  return std::nullopt;
}

void PosixHost::release_signals() {
  if (!holding_) return;
  holding_ = false;
  ::sigprocmask(SIG_SETMASK, &held_since_rename_, nullptr);
}

void PosixHost::remove(const std::string& path) {
  const EndingSignalsHeld held;
  ::unlink(path.c_str());
  if (path == temp_path_) untrack_temp();
}

std::optional<IoFailure> PosixHost::sync_directory(const std::string& dir) {
  const bool locked = locked_dir_ >= 0 && dir == locked_dir_path_;
  const int fd = locked ? locked_dir_ : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::optional<IoFailure> failure;
  // A directory this user may not open for reading cannot be flushed by
  // him: the rename stands as the system keeps it, and he is told.
  if (fd < 0) failure = last_error();
  if (fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
    failure = last_error();
  if (fd >= 0 && !locked) ::close(fd);
  release_signals();
  return failure;
}

}  // namespace kzl
