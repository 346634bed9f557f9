#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/auxv.h>
#endif
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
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

sigset_t make_ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEndingSignals) sigaddset(&set, s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
#endif
  return set;
}

const sigset_t& ending_set() {
  static const sigset_t set = make_ending_set();
  return set;
}

extern "C" void remove_temp_and_end(int sig) {
  // After the rename the library is the new one: the run has succeeded
  // (the signals are held from then on; this is for one already running).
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
alignas(16) char g_signal_stack[1u << 14];

// Holds off the ending signals while a name is made, so that the handler
// never misses a name on the disk.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() { ::sigprocmask(SIG_BLOCK, &ending_set(), &old_); }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

// The handler of every ending signal, for a run whose temporary file has a
// name while it is written (where the system has no unnamed files): once
// per process. A signal ignored by whoever started the run (nohup), or
// handled by the program itself, is left as it was.
void catch_ending_signals() {
  static bool done = false;
  if (done) return;
  done = true;
  stack_t alt{};
  alt.ss_sp = g_signal_stack;
  alt.ss_size = sizeof g_signal_stack;
  (void)::sigaltstack(&alt, nullptr);
  struct sigaction ending {};
  ending.sa_handler = remove_temp_and_end;
  ending.sa_mask = ending_set();
  ending.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&ending_set(), s) != 1) continue;
    struct sigaction old {};
    if (::sigaction(s, &ending, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0)
      (void)::sigaction(s, &old, nullptr);
  }
}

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
// `state` is the host's (a static of its own would be the only thing
// touched on its page: two page faults).
void fill_suffix(std::string& path, std::uint64_t& state) {
  if (state == 0) {
    // Where the system placed this process's stack, and the random bytes
    // it gave the process at its start (Linux; elsewhere the clock): runs
    // started at once differ (a name taken anyway is only tried again).
    // Neither costs a system call, nor the clock's page a fault.
    std::uint64_t seed = 0;
#ifdef __linux__
    if (const auto at = ::getauxval(AT_RANDOM); at != 0)
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the system gives the address as a number
      std::memcpy(&seed, reinterpret_cast<const void*>(at), sizeof seed);
#endif
    if (seed == 0) {
      timespec ts{};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      seed = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec);
    }
    const auto stack = reinterpret_cast<std::uintptr_t>(&seed);
    state = seed ^ (static_cast<std::uint64_t>(stack) << 12) ^ 0x9E3779B97F4A7C15ull;
  }
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t k = path.size() - 6; k < path.size(); ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    path[k] = kChars[state % (sizeof kChars - 1)];
  }
}

// How taking the lock on an open file went.
enum class Locking { locked, waited, no_locks, failed };

// Takes the lock on an open file, waiting for it as long as that takes (in
// the kernel: waiting costs nothing). A file system that has no locks says
// so; any other failure (errno) is the run's.
Locking lock_exclusive(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::locked;
  if (errno == EWOULDBLOCK) {
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) return Locking::waited;
      if (errno != EINTR) break;
    }
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
    return Locking::no_locks;
  return Locking::failed;
}

// A name of a temporary file of the library named `name` in a directory
// whose names take at most `name_max()` bytes: a dot, the name (cut where
// the whole would not fit), a dot and six letters or digits. The longest
// name is asked last, of a name that may be cut.
template <typename NameMax>
bool temp_name_of(std::string_view entry, std::string_view name, NameMax name_max) {
  constexpr std::size_t kFrame = 8;
  if (entry.size() <= kFrame || entry[0] != '.' || entry[entry.size() - 7] != '.') return false;
  for (std::size_t k = entry.size() - 6; k < entry.size(); ++k)
    if (std::isalnum(static_cast<unsigned char>(entry[k])) == 0) return false;
  const std::string_view stem = entry.substr(1, entry.size() - kFrame);
  if (stem == name) return true;
  return stem.size() < name.size() && name.substr(0, stem.size()) == stem && stem.size() + kFrame == name_max();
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
  if (dir_fd_ >= 0) ::close(dir_fd_);
  untrack_temp();
  release_temp();
  release_signals();
}

void PosixHost::guard_signals() {
  guarded_ = true;
  // Held, not ignored: a write that would raise either fails with EPIPE or
  // EFBIG all the same (the signal stays pending and is dropped with the
  // process), and both are held in one call where ignoring takes two.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigaddset(&set, SIGXFSZ);
  (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void PosixHost::hold_signals() {
  if (holding_) return;
  ::sigprocmask(SIG_BLOCK, &ending_set(), &mask_before_);
  holding_ = true;
}

void PosixHost::release_signals() {
  // After the rename they stay held until the run ends: it has succeeded.
  if (!holding_ || g_replaced.load()) return;
  holding_ = false;
  ::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
}

bool open_standard_streams() {
  // All three asked in one call: poll marks a descriptor that is not open
  // POLLNVAL (and, asked for no events and waiting for none, does nothing
  // else). Should poll itself fail, each is asked on its own.
  std::array<pollfd, 3> fds{{{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
  const bool polled = ::poll(fds.data(), fds.size(), 0) >= 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const bool closed = polled ? (fds[static_cast<std::size_t>(fd)].revents & POLLNVAL) != 0
                               : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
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

void PosixHost::print_all(const std::string_view* texts, std::size_t n) {
  (void)std::fflush(stdout);
  // Up to kBatch texts a call; a call that writes part of them (a pipe's
  // reader slow or gone) goes on from where it stopped.
  constexpr std::size_t kBatch = 64;
  std::array<iovec, kBatch> iov;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled below
  std::size_t next = 0;     // the first text not handed over yet
  std::size_t skip = 0;     // of it, the bytes already written
  while (next < n) {
    std::size_t count = 0;
    for (std::size_t k = next; k < n && count < kBatch; ++k) {
      const std::size_t from = k == next ? skip : 0;
      if (texts[k].size() == from) continue;
      // writev takes a non-const base; it only reads it.
      iov[count++] = iovec{const_cast<char*>(texts[k].data() + from), texts[k].size() - from};
    }
    if (count == 0) return;
    ssize_t put = ::writev(STDOUT_FILENO, iov.data(), static_cast<int>(count));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // Past what was written: whole texts, then part of one.
    while (next < n && static_cast<std::size_t>(put) >= texts[next].size() - skip) {
      put -= static_cast<ssize_t>(texts[next].size() - skip);
      skip = 0;
      ++next;
    }
    skip += static_cast<std::size_t>(put);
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

// Each page of memory a process touches first costs a fault: about 2.9 us
// here (a virtual machine), against 1.9 us a page when the pages are asked
// for in one madvise. The pages are taken at the top of malloc's heap,
// which the allocations that follow are carved from: a block as large as
// the hint, populated and given back. Kept there: free gives the top of
// the heap back to the system only beyond the trim threshold, raised for
// that; each block is below the mmap threshold (128 KB), so that it comes
// from the heap. An unused page costs its 1.9 us all the same, so the hints
// stay under what a run is sure to touch, and all of a process's together
// under kMostExpected (a library's read and its compaction's plan, 160 KB
// at most, fit): a list of many modules reuses its memory.
void PosixHost::expect_memory(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kMostExpected = 192 << 10;
  constexpr std::size_t kMostAtOnce = 96 << 10;  // below the mmap threshold
  bytes = std::min({bytes, kMostAtOnce, kMostExpected - memory_expected_});
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || bytes < 2 * page) return;
  memory_expected_ += bytes;
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  // The whole pages within the block.
  const std::size_t lead = (page - reinterpret_cast<std::uintptr_t>(block) % page) % page;
  const std::size_t whole = (bytes - lead) / page * page;
  // A kernel without it says EINVAL: the pages come as they are touched.
  if (whole != 0) (void)::madvise(static_cast<char*>(block) + lead, whole, MADV_POPULATE_WRITE);
  std::free(block);
#else
  (void)bytes;
#endif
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

IoResult<HeldLock> PosixHost::lock_library(const std::string& path, bool update) {
  // The library is opened through the kernel, which follows its links by
  // its own rules (protected links, too many levels), and locked on the
  // descriptor the run reads. A run that waited may find the file renamed
  // away by the run it waited for: then it locks the one there now.
  constexpr int kRetries = 100;  // a path that keeps naming a file in no directory, or another
  for (int tries = 0;;) {
    // Opened first without following a link that the path ends in, so
    // that a path naming nothing says so at once; only a link (ELOOP) is
    // opened again, followed.
    int fd = ::open(path.c_str(), open_flags(update) | O_NOFOLLOW);
    bool link = false;
    if (fd < 0 && errno == ELOOP) {
      link = true;
      fd = ::open(path.c_str(), open_flags(update));
    }
    if (fd < 0 && errno == ENOENT) {
      // No library: a new one goes where open(O_CREAT) would put it (the
      // kernel has just let this process follow every link to there), and
      // nothing is locked: it is created only where no file is.
      return HeldLock{kNoLock, std::nullopt, true, link ? write_target(*this, path) : path};
    }
    if (fd < 0) return last_error();
    struct stat held {};
    const auto give_up = [&](int err) {
      ::close(fd);
      return IoFailure{err};
    };
    if (::fstat(fd, &held) != 0) return give_up(errno);
    if (!S_ISREG(held.st_mode)) return give_up(S_ISDIR(held.st_mode) ? EISDIR : kNotRegularFile);
    const Locking got = lock_exclusive(fd);
    if (got == Locking::failed) return give_up(errno);
    // After a wait, the file as it is now (the run waited for may have
    // changed its bits). Taken at once, the status before the lock is the
    // file's: no run that locks changes a library in place, and whether
    // the file is still the one the path names is asked below either way.
    if (got == Locking::waited && ::fstat(fd, &held) != 0) return give_up(errno);
    // Is the file locked still the one the path names? The path itself is
    // asked first: only a link needs to be followed to its target.
    std::string target = path;
    struct stat there {};
    bool found = ::lstat(path.c_str(), &there) == 0;
    if (found && S_ISLNK(there.st_mode)) {
      target = write_target(*this, path);
      found = ::lstat(target.c_str(), &there) == 0;
    }
    if (held.st_nlink > 0 && found && same_file(held, there)) {
      held_dev_ = held.st_dev;
      held_ino_ = held.st_ino;
      holds_file_ = true;
      // No other run writes this library now: a temporary file of its
      // name that no run holds is one a killed run left.
      if (got != Locking::no_locks) remove_stale_temps(target);
      return HeldLock{fd, open_file(fd, held), false, std::move(target)};
    }
    ::close(fd);
    // Replaced by the run it waited for: the one there now. Otherwise the
    // path names a file in no directory, or one that moves under it.
    if (got != Locking::waited && ++tries >= kRetries) return IoFailure{kNotTheFileOpened};
  }
}

void PosixHost::remove_stale_temps(const std::string& target) {
  const std::string dir = directory_of(target);
  const std::string name = name_of(target);
  // Read straight from a descriptor kept for the flush after the rename,
  // which then needs no open of its own.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;  // a directory this user may not read: left as it is
  keep_directory(dfd, dir);
  // The longest name the directory takes (a statfs) is asked only of a
  // name that may have been cut to it.
  std::size_t most = 0;
  const auto longest = [&] { return most != 0 ? most : (most = name_max(dir)); };
  // On the heap (a small stack has no room for it) and not cleared: only
  // the pages the listing fills are touched (a cleared one: 8 page faults).
  constexpr std::size_t kEntriesRoom = std::size_t{1} << 15;
  const std::unique_ptr<char[]> room(new (std::nothrow) char[kEntriesRoom]);
  if (!room) return;  // no memory to look: left for a later run
  char* const entries = room.get();
  for (;;) {
    const ssize_t got = ::getdents64(dfd, entries, kEntriesRoom);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      unsigned short length = 0;  // copied out: a record need not be aligned for it
      std::memcpy(&length, entries + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* entry = entries + at + offsetof(dirent64, d_name);
      at += length != 0 ? length : got;
      if (!temp_name_of(entry, name, longest)) continue;
      const int fd = ::openat(dfd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat sb {};
      // A run writing it holds its lock until it is renamed or removed.
      if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        (void)::unlinkat(dfd, entry, 0);
      ::close(fd);
    }
  }
}

void PosixHost::keep_directory(int fd, const std::string& dir) {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = fd;
  dir_fd_path_ = dir;
}

void PosixHost::unlock_library(LockHandle lock) {
  holds_file_ = false;
  if (lock == kNoLock) return;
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
  // Unnamed, so that not even kill -9 leaves it behind; it is named for
  // the rename (see give_name). Made with the mode open(O_CREAT) gives a
  // new file (0666 less the umask, or the directory's default ACL): no one
  // can open a file that has no name, and a new library then needs no mode
  // of its own (no umask asked, no fchmod).
  if (temps_ == TempFiles::unnamed_where_possible) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      hold_temp(fd);
      TempFile t{fd, ""};
      t.mode_of_new_file = true;
      return t;
    }
    // Not offered by this file system: made with a name below, which also
    // reports any other reason.
  }
#endif
  return create_named(dir, name);
}

IoResult<TempFile> PosixHost::create_named(const std::string& dir, const std::string& name) {
  // Named while it is written: an ending signal must remove it.
  if (guarded_) catch_ending_signals();
  for (const bool cut : {false, true}) {
    std::string path = temp_path_for(dir, name, cut);
    const EndingSignalsHeld held;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG && !cut) continue;
    if (fd < 0) return last_error();
    hold_temp(fd);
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
  // From its naming to the rename (or its removal) the ending signals are
  // held: a signal then finds either no name or the library written.
  hold_signals();
  const auto failure = give_name(t, dir, name);
  if (failure) release_signals();
  return failure;
}

std::optional<IoFailure> PosixHost::give_name(TempFile& t, const std::string& dir,
                                              const std::string& name) {
  if (!t.path.empty()) return std::nullopt;
  // Linked from its descriptor where the system lets the process that
  // opened it (Linux 6.10 on, or with CAP_DAC_READ_SEARCH): 6 to 10
  // microseconds less than a lookup through /proc. Elsewhere it says
  // ENOENT (EINVAL, EPERM on some), and /proc/self/fd names it.
  bool by_descriptor = true;
  std::string proc;
  bool cut = false;
  bool no_proc = false;
  for (int attempt = 0; attempt < 100 && !no_proc; ++attempt) {
    std::string path = temp_path_for(dir, name, cut);
    fill_suffix(path, suffix_state_);
    if (by_descriptor && ::linkat(t.handle, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      track_temp(path);
      t.path = path;
      return std::nullopt;
    }
    if (by_descriptor && (errno == ENOENT || errno == EINVAL || errno == EPERM)) {
      by_descriptor = false;
      proc = "/proc/self/fd/" + std::to_string(t.handle);
    }
    if (!by_descriptor &&
        ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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

void PosixHost::hold_temp(int fd) {
  // Its lock, on a descriptor of its own that stays open until the file is
  // renamed or removed, tells the next run that it is being written.
  release_temp();
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) temp_lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void PosixHost::release_temp() {
  if (temp_lock_ >= 0) ::close(temp_lock_);
  temp_lock_ = -1;
}

std::optional<IoFailure> PosixHost::rename(const std::string& from, const std::string& to) {
  hold_signals();
  // The file locked is the one replaced: the name may have been given to
  // another since (by a program that does not lock).
  struct stat there {};
  if (holds_file_ && (::lstat(to.c_str(), &there) != 0 || there.st_dev != held_dev_ ||
                      there.st_ino != held_ino_))
    return IoFailure{kNotTheFileOpened};
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  renamed(from);
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::rename_new(const std::string& from, const std::string& to) {
  hold_signals();
  // Where the file system cannot rename without replacing, a second link
  // that fails if the name is taken does the same; where it has neither
  // (no hard links), the rename replaces, as the DOS tool's write did.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    } else {
      return last_error();
    }
  }
  renamed(from);
  return std::nullopt;
}

void PosixHost::renamed(const std::string& from) {
  if (from == temp_path_) untrack_temp();
  release_temp();
  // From here the run has succeeded: the signals stay held until it ends,
  // which it does with status 0 (one that came is dropped with the process).
  g_replaced.store(true);
}

void PosixHost::remove(const std::string& path) {
  {
    const EndingSignalsHeld held;
    ::unlink(path.c_str());
    if (path == temp_path_) untrack_temp();
    release_temp();
  }
  release_signals();  // held since its naming: there is nothing left to remove
}

std::optional<IoFailure> PosixHost::sync_directory(const std::string& dir) {
  const bool kept = dir_fd_ >= 0 && dir == dir_fd_path_;
  const int fd = kept ? dir_fd_ : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (kept) dir_fd_ = -1;
  std::optional<IoFailure> failure;
  // A directory this user may not open for reading cannot be flushed by
  // him: the rename stands as the system keeps it, and he is told.
  if (fd < 0) failure = last_error();
  if (fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP)
    failure = last_error();
  if (fd >= 0) ::close(fd);
  return failure;
}

}  // namespace kzl
