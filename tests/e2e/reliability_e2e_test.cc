// kzlmak under what a shell, a build system and the machine do to it: runs
// at the same time on one library, files that are not regular, huge sparse
// files, signals in the middle of the write, resource limits, a closed
// standard output, owners, long names and deep working directories. Every
// run is time-bounded, so a hang fails the test.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/library_check.h"
#include "fixtures.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "kzlmak_runs.h"
#include "process.h"

namespace kzl::test {
namespace {

using testkit::word_at;

// A.COM and B.COM, each a text module of one menu "FILE", and L.KZL built
// from both: a library with one duplicate to fold.
void library_with_a_duplicate(const TempDir& dir) {
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  ASSERT_EQ(kzlmak(dir.path(), {"B.COM", "L.KZL"}).status, 0);
}

// kzlmak stopping at `step` of the write until SIGUSR1.
std::unique_ptr<Running> paused_kzlmak(const std::string& cwd, const std::vector<std::string>& args,
                                       const std::string& step, bool named_temps = false) {
  std::vector<std::string> argv = {PAUSED_KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opt = with_epoch();
  opt.env["KZL_TEST_PAUSE_AT"] = step;
#ifndef _WIN32
  opt.limits = {{RLIMIT_CORE, 0}};  // a signal that dumps core leaves no file
#endif
  if (named_temps) opt.env["KZL_TEST_NAMED_TEMPS"] = "1";
  return std::make_unique<Running>(argv, cwd, opt);
}

std::string c_string_at(const Bytes& img, std::size_t at) {
  std::string s;
  while (at < img.size() && img[at] != 0) s += static_cast<char>(img[at++]);
  return s;
}

// The names the text (or graphic) table's slots name, in slot order.
std::vector<std::string> menu_names(const Bytes& lib, bool text = true) {
  const std::size_t table = word_at(lib, text ? kKzlhTmmp : kKzlhGmmp);
  const std::size_t slots = word_at(lib, text ? kKzlhNte : kKzlhNge);
  std::vector<std::string> names;
  if (table == 0) return names;
  for (std::size_t k = 0; k < slots; ++k)
    names.push_back(c_string_at(lib, word_at(lib, table + 2 * k)));
  return names;
}

// A text module with one main menu of its own name.
Bytes module_named(const std::string& menu) { return menus_module(kIdText, {menu}); }

void expect_sound(const Bytes& lib) {
  const auto problems = check_library(lib, LibraryRules::finished);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: "
                                << (problems.empty() ? "" : problems[0].what);
}

// ---------------------------------------------------------------------------
// Runs at the same time on one library take turns.

// Modules M0.. (one main menu each, of the module's name) added to
// `library` all at once; every run must end 0 within its bound.
void add_all_at_once(const TempDir& dir, int n, const std::string& library) {
  for (int k = 0; k < n; ++k)
    write_bytes(dir / ("M" + std::to_string(k) + ".COM"), module_named("M" + std::to_string(k)));
  std::vector<std::unique_ptr<Running>> runs;
  for (int k = 0; k < n; ++k)
    runs.push_back(std::make_unique<Running>(
        std::vector<std::string>{KZLMAK_PATH, "M" + std::to_string(k) + ".COM", library},
        dir.path(), with_epoch()));
  for (auto& r : runs) {
    const RunResult res = r->finish();
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_FALSE(res.timed_out);
  }
}

// The names M0.. and `first`, sorted.
std::vector<std::string> names_sorted(int n, std::optional<std::string> first) {
  std::vector<std::string> want;
  if (first) want.push_back(*first);
  for (int k = 0; k < n; ++k) want.push_back("M" + std::to_string(k));
  std::sort(want.begin(), want.end());
  return want;
}

TEST(ConcurrentRunsE2e, ParallelAddsKeepEveryModule) {
  constexpr int kAdds = 10;
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    write_bytes(dir / "BASE.COM", module_named("BASE"));
    ASSERT_EQ(kzlmak(dir.path(), {"BASE.COM", "L.KZL"}).status, 0);
    add_all_at_once(dir, kAdds, "L.KZL");
    const Bytes lib = read_bytes(dir / "L.KZL");
    std::vector<std::string> names = menu_names(lib);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, names_sorted(kAdds, "BASE"));
    expect_sound(lib);
    EXPECT_EQ(dir.entries().size(), kAdds + 2u) << "a file was left behind";
  }
}

// No library yet: the runs that find none wait for each other too, and
// only the first creates it.
TEST(ConcurrentRunsE2e, ParallelCreationsKeepEveryModule) {
  constexpr int kAdds = 8;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    add_all_at_once(dir, kAdds, "NEW.KZL");
    std::vector<std::string> names = menu_names(read_bytes(dir / "NEW.KZL"));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, names_sorted(kAdds, std::nullopt));
    EXPECT_EQ(dir.entries().size(), kAdds + 1u) << "a file was left behind";
  }
}

// A library holding a duplicate FILE menu, compacted while a graphic module
// is added: whichever goes first, the other sees its library, so the end
// holds the graphic menus and no duplicate.
TEST(ConcurrentRunsE2e, AddRacingCompactionBothTakeEffect) {
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE", "EDIT"}));
    write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
    write_bytes(dir / "G.COM", menus_module(kIdGraphic, {"DRAW", "VIEW"}));
    ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
    ASSERT_EQ(kzlmak(dir.path(), {"B.COM", "L.KZL"}).status, 0);
    Running add({KZLMAK_PATH, "G.COM", "L.KZL"}, dir.path(), with_epoch());
    Running compact({KZLMAK_PATH, "L.KZL", "/C"}, dir.path(), with_epoch());
    const RunResult a = add.finish();
    const RunResult c = compact.finish();
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out, "Duplicate main menu found -> FILE\n");
    const Bytes lib = read_bytes(dir / "L.KZL");
    EXPECT_EQ(menu_names(lib), (std::vector<std::string>{"FILE", "EDIT"}));
    EXPECT_EQ(menu_names(lib, false), (std::vector<std::string>{"DRAW", "VIEW"}));
  }
}

// A run that waited for the lock works on the library the run before it
// wrote, not on the one it saw when it started.
TEST(ConcurrentRunsE2e, WaiterReadsTheLibraryThereWhenItGetsTheLock) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
    TempDir dir;
    write_bytes(dir / "BASE.COM", module_named("BASE"));
    write_bytes(dir / "ONE.COM", module_named("ONE"));
    write_bytes(dir / "TWO.COM", module_named("TWO"));
    ASSERT_EQ(kzlmak(dir.path(), {"BASE.COM", "L.KZL"}).status, 0);
    auto first = paused_kzlmak(dir.path(), {"ONE.COM", "L.KZL"}, "write", named);
    ASSERT_TRUE(first->wait_for_err("paused at write")) << first->finish().err;
    Running second({KZLMAK_PATH, "TWO.COM", "L.KZL"}, dir.path(), with_epoch());
    // The second run cannot finish while the first holds the lock.
    EXPECT_FALSE(second.wait_for_err("never said", std::chrono::milliseconds(300)));
    EXPECT_EQ(menu_names(read_bytes(dir / "L.KZL")), (std::vector<std::string>{"BASE"}));
    first->send(SIGUSR1);
    EXPECT_EQ(first->finish().status, 0);
    EXPECT_EQ(second.finish().status, 0);
    EXPECT_EQ(menu_names(read_bytes(dir / "L.KZL")),
              (std::vector<std::string>{"BASE", "ONE", "TWO"}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"BASE.COM", "L.KZL", "ONE.COM", "TWO.COM"}));
  }
}

// kill -9 in the middle: the lock goes with the process, the library stays
// as it was, and the next run goes through at once.
TEST(ConcurrentRunsE2e, KilledRunReleasesTheLock) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* library;  // the one the killed run was writing
  };
  const std::vector<Case> cases = {
      {"adding", {"A.COM", "L.KZL"}, "L.KZL"},
      {"compacting", {"L.KZL", "/C"}, "L.KZL"},
      {"creating (the directory's lock)", {"A.COM", "NEW.KZL"}, "NEW.KZL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(library_with_a_duplicate(dir));
    const Bytes before = read_bytes(dir / "L.KZL");
    auto run = paused_kzlmak(dir.path(), c.args, "write");
    ASSERT_TRUE(run->wait_for_err("paused at write"));
    run->send(SIGKILL);
    EXPECT_EQ(run->finish().signal, SIGKILL);
    EXPECT_EQ(read_bytes(dir / "L.KZL"), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
    RunOptions quick = with_epoch();
    quick.limit = std::chrono::seconds(10);
    const RunResult next = kzlmak(dir.path(), c.args, quick);
    EXPECT_FALSE(next.timed_out);
    EXPECT_EQ(next.status, 0);
    EXPECT_TRUE(file_exists(dir / c.library));
  }
}

#ifndef _WIN32  // FIFOs, sockets, devices, sparse files, signals, owners, POSIX limits
// ---------------------------------------------------------------------------
// Only regular files are read.

enum class Odd { fifo, socket, device, directory };

// Makes `path` the odd kind of file; a device is /dev/null's own node.
void make_odd(const std::string& path, Odd kind) {
  switch (kind) {
    case Odd::fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      break;
    case Odd::socket: {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, path.c_str());
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(s);
      break;
    }
    case Odd::device:
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      break;
    case Odd::directory:
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
  }
}

TEST(OddFilesE2e, RefusedAtOnceAsEveryArgument) {
  struct Case {
    const char* name;
    Odd kind;
    const char* odd;  // the argument that is odd
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"FIFO as module", Odd::fifo, "X", {"X", "L.KZL"}},
      {"FIFO as library", Odd::fifo, "X", {"M.COM", "X"}},
      {"FIFO compacted", Odd::fifo, "X", {"X", "/C"}},
      {"socket as module", Odd::socket, "X", {"X", "L.KZL"}},
      {"socket as library", Odd::socket, "X", {"M.COM", "X"}},
      {"socket compacted", Odd::socket, "X", {"X", "/C"}},
      {"device as module", Odd::device, "X", {"X", "L.KZL"}},
      {"device as library", Odd::device, "X", {"M.COM", "X"}},
      {"device compacted", Odd::device, "X", {"X", "/C"}},
      {"directory as module", Odd::directory, "X", {"X", "L.KZL"}},
      {"directory as library", Odd::directory, "X", {"M.COM", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "M.COM", module_named("M"));
    make_odd(dir / c.odd, c.kind);
    RunOptions opt = with_epoch();
    opt.limit = std::chrono::seconds(10);
    const RunResult r = kzlmak(dir.path(), c.args, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can not open file " + dir.path() + "/" + c.odd + "\n");
    EXPECT_FALSE(file_exists(dir / "L.KZL"));
  }
}

TEST(OddFilesE2e, KzlinfoRefusesAFifoAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "X").c_str(), 0644), 0);
  RunOptions opt;
  opt.limit = std::chrono::seconds(10);
  const RunResult r = run_program({KZLINFO_PATH, "X"}, dir.path(), opt);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kzlinfo: X: cannot read: Not a regular file\n");
}

// ---------------------------------------------------------------------------
// Sizes are known before reading.

void make_sparse(const std::string& path, const Bytes& head, off_t size) {
  write_bytes(path, head);
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

TEST(SizesE2e, SparseGigabyteInputsRefusedFromTheirSize) {
  constexpr off_t kGiB = off_t{1} << 30;
  const Bytes mod = module_named("M");
  struct Case {
    const char* name;
    bool big_module;  // else the library is the big one
    bool library_exists;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"module, new library", true, false, "*** Error File1 > 64k ***\n"},
      {"module, existing library", true, true, "**Error** File1 + File2 > 64k ***\n"},
      {"library", false, true, "**Error** File1 + File2 > 64k ***\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "M.COM", mod);
    if (c.library_exists) {
      ASSERT_EQ(kzlmak(dir.path(), {"M.COM", "L.KZL"}).status, 0);
    }
    if (c.big_module) make_sparse(dir / "BIG.COM", mod, kGiB);
    if (!c.big_module) make_sparse(dir / "L.KZL", read_bytes(dir / "L.KZL"), kGiB);
    struct stat before {};
    stat((dir / "L.KZL").c_str(), &before);
    RunOptions opt = with_epoch();
    opt.limit = std::chrono::seconds(10);
    // Less memory than a cut of 16 MiB would take: reading much of the
    // file would fail. (Sanitizers reserve far more than any limit.)
    if (!kSanitized) opt.limits = {{RLIMIT_AS, rlim_t{12} << 20}};
    const RunResult r = kzlmak(dir.path(), {c.big_module ? "BIG.COM" : "M.COM", "L.KZL"}, opt);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    struct stat after {};
    EXPECT_EQ(stat((dir / "L.KZL").c_str(), &after) == 0, c.library_exists);
    if (c.library_exists) {
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_size, before.st_size);
    }
  }
}

TEST(SizesE2e, CompactionLeavesALongLibraryByteForByte) {
  for (const off_t size : {off_t{kLongestLibrary} + 1, off_t{20} << 20, off_t{1} << 30}) {
    SCOPED_TRACE(size);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(library_with_a_duplicate(dir));
    const Bytes good = read_bytes(dir / "L.KZL");
    ASSERT_EQ(truncate((dir / "L.KZL").c_str(), size), 0);
    RunOptions opt = with_epoch();
    opt.limit = std::chrono::seconds(10);
    const RunResult r = kzlmak(dir.path(), {"L.KZL", "/C"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "**Error** " + dir.path() + "/L.KZL Not Valid 5.1 KZL File Format\n");
    struct stat sb {};
    ASSERT_EQ(stat((dir / "L.KZL").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, size);
    if (size <= (off_t{20} << 20)) {
      Bytes want = good;
      want.resize(static_cast<std::size_t>(size), 0);
      EXPECT_EQ(read_bytes(dir / "L.KZL"), want);
    }
  }
}

// ---------------------------------------------------------------------------
// Signals, limits and a closed standard output.

// Every ending signal during the write ends the run as the signal would,
// with the old library and no temporary file; once the temporary file is
// named for the rename (closing it, then renaming), the signals are held
// and the run ends with status 0 and the new library.
TEST(SignalsE2e, EndingSignalDuringTheWriteLeavesNoTemporaryFile) {
  struct Case {
    int sig;
    const char* step;
    bool named;
  };
  std::vector<Case> cases;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGALRM, SIGXCPU, SIGSYS})
    for (const char* step : {"write", "close_written"})
      for (const bool named : {false, true}) cases.push_back({sig, step, named});
  for (const Case& c : cases) {
    for (const bool compact : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(c.sig)) + " at " + c.step +
                   (c.named ? ", named temporary files" : "") +
                   (compact ? ", compacting" : ", building"));
      TempDir dir;
      write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
      write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
      ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
      const Bytes before = read_bytes(dir / "L.KZL");
      const auto args = compact ? std::vector<std::string>{"L.KZL", "/C"}
                                : std::vector<std::string>{"B.COM", "L.KZL"};
      TempDir ref;  // what the run writes when nothing stops it
      write_bytes(ref / "L.KZL", before);
      write_bytes(ref / "B.COM", read_bytes(dir / "B.COM"));
      ASSERT_EQ(kzlmak(ref.path(), args).status, 0);
      auto run = paused_kzlmak(dir.path(), args, c.step, c.named);
      ASSERT_TRUE(run->wait_for_err(std::string("paused at ") + c.step)) << run->finish().err;
      run->send(c.sig);
      const bool held = std::string(c.step) == "close_written";
      if (held) run->send(SIGUSR1);
      const RunResult r = run->finish();
      EXPECT_EQ(r.signal, held ? 0 : c.sig) << "status " << r.status;
      EXPECT_EQ(read_bytes(dir / "L.KZL"), held ? read_bytes(ref / "L.KZL") : before);
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
    }
  }
}

TEST(SignalsE2e, FileSizeLimitGivesTheWriteMessage) {
  TempDir dir;
  // A library of more than 4 KB, so that a limit of one block stops it.
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}, 6000));
  write_bytes(dir / "B.COM", menus_module(kIdText, {"EDIT"}, 6000));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  const Bytes before = read_bytes(dir / "L.KZL");
  RunOptions opt = with_epoch();
  opt.limits = {{RLIMIT_FSIZE, 4096}};
  const RunResult r = kzlmak(dir.path(), {"B.COM", "L.KZL"}, opt);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "**Error** Can not write file " + dir.path() + "/L.KZL (File too large)\n");
  EXPECT_EQ(read_bytes(dir / "L.KZL"), before);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
}

TEST(SignalsE2e, ClosedStandardOutputLosesOnlyTheMessages) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(library_with_a_duplicate(dir));
  RunOptions opt = with_epoch();
  opt.stdout_closed = true;
  const RunResult r = kzlmak(dir.path(), {"L.KZL", "/C"}, opt);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(menu_names(read_bytes(dir / "L.KZL")), (std::vector<std::string>{"FILE"}));
}

// ---------------------------------------------------------------------------
// Owner, names and paths.

TEST(OwnerE2e, OwnerAndGroupKeptAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not running as root, so no file can be given away";
  TempDir dir;
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  ASSERT_EQ(chown((dir / "L.KZL").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "L.KZL").c_str(), 0640), 0);
  for (const auto& args :
       {std::vector<std::string>{"B.COM", "L.KZL"}, std::vector<std::string>{"L.KZL", "/C"}}) {
    SCOPED_TRACE(args[1]);
    ASSERT_EQ(kzlmak(dir.path(), args).status, 0);
    struct stat sb {};
    ASSERT_EQ(stat((dir / "L.KZL").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, 65534u);
    EXPECT_EQ(sb.st_gid, 65534u);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
  }
}

TEST(NamesE2e, LibraryNameOfNameMaxBytes) {
  TempDir dir;
  const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 8);
  for (const std::size_t len :
       {static_cast<std::size_t>(name_max) - 7, static_cast<std::size_t>(name_max)}) {
    SCOPED_TRACE(len);
    const std::string lib = std::string(len - 4, 'L') + ".KZL";
    write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
    write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "named temporary files" : "unnamed temporary files");
      std::remove((dir / lib).c_str());
      RunOptions opt = with_epoch();
      if (named) opt.env["KZL_TEST_NAMED_TEMPS"] = "1";
      for (const auto& args :
           {std::vector<std::string>{"A.COM", lib}, std::vector<std::string>{"B.COM", lib},
            std::vector<std::string>{lib, "/C"}}) {
        std::vector<std::string> argv = {PAUSED_KZLMAK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = run_program(argv, dir.path(), opt);
        EXPECT_EQ(r.status, 0) << r.out;
      }
      EXPECT_EQ(menu_names(read_bytes(dir / lib)), (std::vector<std::string>{"FILE"}));
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", lib}));
    }
    std::remove((dir / lib).c_str());
  }
}

// A tree deeper than PATH_MAX, made and removed one level at a time.
class DeepDir {
 public:
  explicit DeepDir(const TempDir& base) : path_(base.path()) {
    const std::string part(200, 'd');
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    while (path_.size() <= PATH_MAX + 200) {
      if (mkdirat(fd, part.c_str(), 0755) != 0) throw std::runtime_error("mkdirat");
      const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
      path_ += "/" + part;
      ++depth_;
    }
    fd_ = fd;
  }
  ~DeepDir() {
    // Empties the deepest directory, then removes each level from below.
    for (const char* name : {"M.COM", "L.KZL"}) unlinkat(fd_, name, 0);
    for (int k = 0; k < depth_; ++k) {
      const int up = openat(fd_, "..", O_RDONLY | O_DIRECTORY);
      close(fd_);
      fd_ = up;
      unlinkat(fd_, std::string(200, 'd').c_str(), AT_REMOVEDIR);
    }
    close(fd_);
  }
  DeepDir(const DeepDir&) = delete;
  DeepDir& operator=(const DeepDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  void put(const char* name, const Bytes& data) const {
    const int f = openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(write(f, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(f);
  }
  [[nodiscard]] Bytes get(const char* name) const {
    const int f = openat(fd_, name, O_RDONLY);
    Bytes out;
    if (f < 0) return out;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(f, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    close(f);
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  int depth_ = 0;
};

TEST(PathsE2e, WorkingDirectoryDeeperThanPathMax) {
  TempDir base;
  const DeepDir deep(base);
  ASSERT_GT(deep.path().size(), static_cast<std::size_t>(PATH_MAX));
  const RunResult missing = kzlmak(deep.path(), {"L.KZL", "/C"});
  EXPECT_EQ(missing.out, "Can not open file " + deep.path() + "/L.KZL\n");
  deep.put("M.COM", menus_module(kIdText, {"FILE"}));
  EXPECT_EQ(kzlmak(deep.path(), {"M.COM", "L.KZL"}).status, 0);
  EXPECT_EQ(kzlmak(deep.path(), {"M.COM", "L.KZL"}).status, 0);
  const RunResult compact = kzlmak(deep.path(), {"L.KZL", "/C"});
  EXPECT_EQ(compact.status, 0) << compact.out;
  EXPECT_EQ(compact.out, "Duplicate main menu found -> FILE\n");
  EXPECT_EQ(menu_names(deep.get("L.KZL")), (std::vector<std::string>{"FILE"}));
}

#else
TEST(OddFilesE2e, RefusedAtOnceAsEveryArgument) {
  GTEST_SKIP() << "FIFOs, sockets and device nodes are POSIX's";
}
TEST(SizesE2e, SparseGigabyteInputsRefusedFromTheirSize) {
  GTEST_SKIP() << "POSIX memory limits (Windows: WindowsE2e.HugeInputsRefusedFromTheirSize)";
}
TEST(SignalsE2e, EndingSignalDuringTheWriteLeavesNoTemporaryFile) {
  GTEST_SKIP() << "POSIX signals (Windows: WindowsE2e.CtrlBreakDuringTheWriteLeavesNoTemporaryFile)";
}
TEST(OwnerE2e, OwnerAndGroupKeptAsRoot) {
  GTEST_SKIP() << "POSIX owners (Windows keeps the security of the library it replaces)";
}
TEST(NamesE2e, LibraryNameOfNameMaxBytes) {
  GTEST_SKIP() << "POSIX NAME_MAX (Windows: WindowsE2e.LongPaths)";
}
TEST(PathsE2e, WorkingDirectoryDeeperThanPathMax) {
  GTEST_SKIP() << "POSIX PATH_MAX (Windows: WindowsE2e.LongPaths)";
}
#endif

}  // namespace
}  // namespace kzl::test
