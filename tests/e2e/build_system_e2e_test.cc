// kzlmak as a build system, a daemon and a hostile user run it: standard
// streams closed or never read, signals after the rename, and the library
// left as the documented outcome says in each. Every run is time-bounded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "kzlmak_runs.h"
#include "process.h"

namespace kzl::test {
namespace {

using testkit::word_at;

#ifndef _WIN32  // POSIX descriptors, signals, users and limits

// kzlinfo --check of a file: "PATH: ok" and status 0 for a sound library.
RunResult kzlinfo_check(const std::string& cwd, const std::string& name) {
  return run_program({KZLINFO_PATH, "--check", name}, cwd);
}

// A.COM and B.COM, text modules of one menu FILE with a loadable block of
// 6,000 bytes each, and L.KZL built from both: more than 4 KB (so that a
// file-size limit of 4,096 fails its write) with one duplicate to fold.
void big_library_with_a_duplicate(const TempDir& dir) {
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}, 6000));
  write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}, 6000));
  write_bytes(dir / "G.COM", menus_module(kIdGraphic, {"DRAW"}, 6000));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  ASSERT_EQ(kzlmak(dir.path(), {"B.COM", "L.KZL"}).status, 0);
}

// ---------------------------------------------------------------------------
// Closed standard streams: no file the run opens is taken for one of them.

TEST(ClosedStreamsE2e, EachClosedStreamLeavesTheLibraryAsDocumented) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool fails;  // under a file-size limit of 4,096 bytes
  };
  const std::vector<Case> cases = {
      {"compaction written", {"L.KZL", "/C"}, false},
      {"compaction refused", {"L.KZL", "/C"}, true},
      {"addition written", {"G.COM", "L.KZL"}, false},
      {"addition refused", {"G.COM", "L.KZL"}, true},
  };
  for (const int fd : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", descriptor " + std::to_string(fd) + " closed");
      // What the same run leaves with every stream open, for comparison.
      TempDir ref;
      ASSERT_NO_FATAL_FAILURE(big_library_with_a_duplicate(ref));
      RunOptions plain = with_epoch();
      if (c.fails) plain.limits = {{RLIMIT_FSIZE, 4096}};
      const RunResult want = kzlmak(ref.path(), c.args, plain);
      ASSERT_EQ(want.status, c.fails ? 1 : 0) << want.out;

      TempDir dir;
      ASSERT_NO_FATAL_FAILURE(big_library_with_a_duplicate(dir));
      const Bytes before = read_bytes(dir / "L.KZL");
      // A second name of the library, which the rename splits from it.
      ASSERT_EQ(link((dir / "L.KZL").c_str(), (dir / "H.KZL").c_str()), 0);
      RunOptions opt = plain;
      opt.closed = {fd};
      const RunResult r = kzlmak(dir.path(), c.args, opt);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, want.status);
      if (fd != 1) {
        std::string out = want.out;
        const auto at = out.find(ref.path());
        if (at != std::string::npos) out.replace(at, ref.path().size(), dir.path());
        EXPECT_EQ(r.out, out);
      }
      EXPECT_EQ(read_bytes(dir / "L.KZL"), c.fails ? before : read_bytes(ref / "L.KZL"));
      EXPECT_EQ(read_bytes(dir / "H.KZL"), before) << "the other name changed";
      EXPECT_EQ(kzlinfo_check(dir.path(), "L.KZL").out, "L.KZL: ok\n");
      EXPECT_EQ(dir.entries(),
                (std::vector<std::string>{"A.COM", "B.COM", "G.COM", "H.KZL", "L.KZL"}));
    }
  }
}

// ---------------------------------------------------------------------------
// A standard output nobody reads holds up only its own run.

TEST(UnreadOutputE2e, ReportIntoAnUnreadPipeDoesNotDelayAConcurrentAdd) {
  TempDir dir;
  // 3,000 menus of one name: 2,999 report lines, about 100 KB, more than a
  // pipe holds.
  const std::vector<std::string> names(3000, "MENU");
  write_bytes(dir / "A.COM", menus_module(kIdText, names));
  write_bytes(dir / "G.COM", menus_module(kIdGraphic, {"DRAW"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  const Bytes before = read_bytes(dir / "L.KZL");

  RunOptions unread = with_epoch();
  unread.stdout_unread = true;
  Running compact({KZLMAK_PATH, "L.KZL", "/C"}, dir.path(), unread);
  // The compaction writes the library before it prints a line.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_bytes(dir / "L.KZL") == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_bytes(dir / "L.KZL"), before) << "not written while its report waits";

  RunOptions quick = with_epoch();
  quick.limit = std::chrono::seconds(20);
  const RunResult add = kzlmak(dir.path(), {"G.COM", "L.KZL"}, quick);
  EXPECT_FALSE(add.timed_out);
  EXPECT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_FALSE(compact.ended()) << "the report was not waiting for its reader";

  const RunResult c = compact.finish();  // reads the report now
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out.size(), 2999 * std::string("Duplicate main menu found -> MENU\n").size());
  const Bytes lib = read_bytes(dir / "L.KZL");
  EXPECT_EQ(word_at(lib, kKzlhNte), 1u);  // compacted
  EXPECT_EQ(word_at(lib, kKzlhNge), 1u);  // and added to
}

// ---------------------------------------------------------------------------
// After the rename the run has succeeded.

std::unique_ptr<Running> paused_kzlmak(const std::string& cwd, const std::vector<std::string>& args,
                                       const std::string& step) {
  std::vector<std::string> argv = {PAUSED_KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opt = with_epoch();
  opt.env["KZL_TEST_PAUSE_AT"] = step;
  opt.limits = {{RLIMIT_CORE, 0}};  // a signal that dumps core leaves no file
  return std::make_unique<Running>(argv, cwd, opt);
}

TEST(AfterTheRenameE2e, EndingSignalDuringTheDirectoryFlushGivesStatusZero) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR2, SIGALRM, SIGXCPU}) {
    for (const bool compact : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (compact ? ", compacting" : ", building"));
      TempDir dir;
      write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
      write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
      ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
      const auto args = compact ? std::vector<std::string>{"L.KZL", "/C"}
                                : std::vector<std::string>{"B.COM", "L.KZL"};
      // What the run writes, from a run that nothing stops.
      TempDir ref;
      write_bytes(ref / "L.KZL", read_bytes(dir / "L.KZL"));
      write_bytes(ref / "B.COM", read_bytes(dir / "B.COM"));
      ASSERT_EQ(kzlmak(ref.path(), args).status, 0);

      auto run = paused_kzlmak(dir.path(), args, "sync_directory");
      ASSERT_TRUE(run->wait_for_err("paused at sync_directory")) << run->finish().err;
      run->send(sig);
      run->send(SIGUSR1);
      const RunResult r = run->finish();
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_bytes(dir / "L.KZL"), read_bytes(ref / "L.KZL"));
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
    }
  }
}

// ---------------------------------------------------------------------------
// The kernel decides what a path names.

constexpr unsigned kNobody = 65534;

// The kernel's refusal of a protected link, in force for the test: the
// setting is put back as it was.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    before_ = read();
    if (before_ != "1") write("1");
  }
  ~ProtectedSymlinks() {
    if (!before_.empty() && before_ != "1") write(before_);
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  [[nodiscard]] bool on() const { return read() == "1"; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  static std::string read() {
    const int fd = open(kPath, O_RDONLY);
    if (fd < 0) return "";
    char c = 0;
    const bool ok = ::read(fd, &c, 1) == 1;
    close(fd);
    return ok ? std::string(1, c) : "";
  }
  static void write(const std::string& v) {
    const int fd = open(kPath, O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, v.data(), v.size());
    close(fd);
  }
  std::string before_;
};

TEST(KernelPathsE2e, AnotherUsersLinkInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no link can be given to another user";
  const ProtectedSymlinks protect;
  if (!protect.on()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  TempDir dir;  // owned by root; made sticky and world-writable, as /tmp
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  write_bytes(dir / "M.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "N.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(kzlmak(dir.path(), {"M.COM", "ROOT.KZL"}).status, 0);
  const Bytes before = read_bytes(dir / "ROOT.KZL");
  // nobody's links: to root's library, and to a name no file has.
  ASSERT_EQ(symlink("ROOT.KZL", (dir / "LINK.KZL").c_str()), 0);
  ASSERT_EQ(symlink("MADE.KZL", (dir / "DANGLING.KZL").c_str()), 0);
  ASSERT_EQ(lchown((dir / "LINK.KZL").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(lchown((dir / "DANGLING.KZL").c_str(), kNobody, kNobody), 0);
  for (const auto& args : {std::vector<std::string>{"N.COM", "LINK.KZL"},
                           std::vector<std::string>{"LINK.KZL", "/C"},
                           std::vector<std::string>{"N.COM", "DANGLING.KZL"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const std::string link = args[1] == "/C" ? args[0] : args[1];
    const RunResult r = kzlmak(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can not open file " + dir.path() + "/" + link + "\n");
    EXPECT_EQ(r.err, "kzlmak: " + dir.path() + "/" + link + ": Permission denied (given as " +
                         link + ")\n");
    EXPECT_EQ(read_bytes(dir / "ROOT.KZL"), before);
    EXPECT_FALSE(file_exists(dir / "MADE.KZL"));
  }
}

TEST(KernelPathsE2e, TooManyLevelsOfLinksIsRefused) {
  TempDir dir;
  write_bytes(dir / "M.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "N.COM", menus_module(kIdText, {"EDIT"}));
  ASSERT_EQ(kzlmak(dir.path(), {"M.COM", "T.KZL"}).status, 0);
  const Bytes before = read_bytes(dir / "T.KZL");
  // s41 -> s40 -> ... -> s1 -> T.KZL: one more than the kernel follows.
  for (int k = 1; k <= 41; ++k) {
    const std::string to = k == 1 ? "T.KZL" : "s" + std::to_string(k - 1);
    ASSERT_EQ(symlink(to.c_str(), (dir / ("s" + std::to_string(k))).c_str()), 0);
  }
  for (const auto& args :
       {std::vector<std::string>{"N.COM", "s41"}, std::vector<std::string>{"s41", "/C"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = kzlmak(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can not open file " + dir.path() + "/s41\n");
    EXPECT_EQ(r.err, "kzlmak: " + dir.path() + "/s41: Too many levels of symbolic links (given as s41)\n");
    EXPECT_EQ(read_bytes(dir / "T.KZL"), before);
    struct stat sb {};
    ASSERT_EQ(lstat((dir / "s1").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode)) << "the first link was replaced";
  }
  // Forty links are followed, and the library they end at is written.
  EXPECT_EQ(kzlmak(dir.path(), {"N.COM", "s40"}).status, 0);
  EXPECT_NE(read_bytes(dir / "T.KZL"), before);
  EXPECT_EQ(kzlinfo_check(dir.path(), "T.KZL").out, "T.KZL: ok\n");
}

TEST(KernelPathsE2e, ADeletedFilesProcNameIsRefused) {
  TempDir dir;
  write_bytes(dir / "M.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(kzlmak(dir.path(), {"M.COM", "D.KZL"}).status, 0);
  // Descriptor 9 of the run is the library, deleted.
  const int fd = open((dir / "D.KZL").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 9), 9);
  close(fd);
  ASSERT_EQ(unlink((dir / "D.KZL").c_str()), 0);
  for (const auto& args : {std::vector<std::string>{"M.COM", "/proc/self/fd/9"},
                           std::vector<std::string>{"/proc/self/fd/9", "/C"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = kzlmak(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can not open file /proc/self/fd/9\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"M.COM"}));
  }
  close(9);
}

// A dangling link of the user's own is followed as open(O_CREAT) would: the
// new library is made at its end, and the link stays.
TEST(KernelPathsE2e, CreationThroughADanglingLinkMakesItsTarget) {
  TempDir dir;
  write_bytes(dir / "M.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/REAL.KZL", (dir / "L.KZL").c_str()), 0);
  const RunResult r = kzlmak(dir.path(), {"M.COM", "L.KZL"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct stat sb {};
  ASSERT_EQ(lstat((dir / "L.KZL").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(kzlinfo_check(dir.path(), "sub/REAL.KZL").out, "sub/REAL.KZL: ok\n");
}

// ---------------------------------------------------------------------------
// Creation without a readable directory, and the lock's failures.

TEST(CreationE2e, ConcurrentCreationsInAnUnreadableDirectoryKeepEveryModule) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the runs must be another user's";
  constexpr int kRuns = 20;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    for (int k = 0; k < kRuns; ++k) {
      const std::string m = "M" + std::to_string(k) + ".COM";
      write_bytes(dir / m, menus_module(kIdText, {"M" + std::to_string(k)}));
      ASSERT_EQ(chown((dir / m).c_str(), kNobody, kNobody), 0);
    }
    // Writable and searchable for nobody, not readable.
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0300), 0);
    RunOptions as_nobody = with_epoch();
    as_nobody.user = {{kNobody, kNobody}};
    std::vector<std::unique_ptr<Running>> runs;
    for (int k = 0; k < kRuns; ++k)
      runs.push_back(std::make_unique<Running>(
          std::vector<std::string>{KZLMAK_PATH, "M" + std::to_string(k) + ".COM", "NEW.KZL"},
          dir.path(), as_nobody));
    for (auto& run : runs) {
      const RunResult r = run->finish();
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // The directory cannot be opened to flush it: said, not an error.
      EXPECT_NE(r.err.find("written, but its directory could not be flushed: Permission denied"),
                std::string::npos)
          << r.err;
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    const Bytes lib = read_bytes(dir / "NEW.KZL");
    EXPECT_EQ(word_at(lib, kKzlhNte), static_cast<unsigned>(kRuns)) << "modules lost";
    EXPECT_EQ(kzlinfo_check(dir.path(), "NEW.KZL").out, "NEW.KZL: ok\n");
    EXPECT_EQ(dir.entries().size(), kRuns + 1u) << "a file was left behind";
  }
}

// ---------------------------------------------------------------------------
// No temporary file survives the next run.

TEST(StaleTemporariesE2e, TheNextRunRemovesWhatAKilledRunLeft) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compacting" : "adding");
    TempDir dir;
    write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
    write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
    ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
    const auto args = compact ? std::vector<std::string>{"L.KZL", "/C"}
                              : std::vector<std::string>{"B.COM", "L.KZL"};
    // kill -9 while the named temporary file is written.
    std::vector<std::string> argv = {PAUSED_KZLMAK_PATH, "B.COM", "L.KZL"};
    RunOptions opt = with_epoch();
    opt.env["KZL_TEST_PAUSE_AT"] = "close_written";
    opt.env["KZL_TEST_NAMED_TEMPS"] = "1";
    Running killed(argv, dir.path(), opt);
    ASSERT_TRUE(killed.wait_for_err("paused at close_written"));
    killed.send(SIGKILL);
    EXPECT_EQ(killed.finish().signal, SIGKILL);
    ASSERT_EQ(dir.entries().size(), 4u) << "no temporary file left to find";
    // Files that are not this library's temporaries, and one being written.
    for (const char* other : {".M.KZL.abc123", ".L.KZL.abc12", "L.KZL.abc123", ".L.KZL.abc12!"})
      write_bytes(dir / other, {1});
    write_bytes(dir / ".L.KZL.Live00", {1});
    const int live = open((dir / ".L.KZL.Live00").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    const RunResult r = kzlmak(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{".L.KZL.Live00", ".L.KZL.abc12", ".L.KZL.abc12!",
                                        ".M.KZL.abc123", "A.COM", "B.COM", "L.KZL",
                                        "L.KZL.abc123"}));
    close(live);
  }
}

// ---------------------------------------------------------------------------
// Tiny limits: the message, not a signal.

// A library of 60,000 bytes, a module that fills it up to the limit, and
// 3,000 menus of one name to fold: the largest work of each kind.
void large_inputs(const TempDir& dir) {
  write_bytes(dir / "BIG.COM", menus_module(kIdText, {"FILE"}, 59000));
  write_bytes(dir / "ADD.COM", menus_module(kIdText, {"EDIT"}, 4000));
  write_bytes(dir / "DUP.COM", menus_module(kIdText, std::vector<std::string>(3000, "MENU")));
}

TEST(LimitsE2e, AStackOf32KbIsEnough) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs a larger stack of its own";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(large_inputs(dir));
  RunOptions small = with_epoch();
  small.limits = {{RLIMIT_STACK, rlim_t{32} << 10}};
  for (const auto& args :
       {std::vector<std::string>{"BIG.COM", "L.KZL"}, std::vector<std::string>{"ADD.COM", "L.KZL"},
        std::vector<std::string>{"DUP.COM", "D.KZL"}, std::vector<std::string>{"D.KZL", "/C"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult r = kzlmak(dir.path(), args, small);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(kzlinfo_check(dir.path(), "L.KZL").out, "L.KZL: ok\n");
  EXPECT_EQ(word_at(read_bytes(dir / "D.KZL"), kKzlhNte), 1u);
  // kzlinfo too, reading the library from standard input.
  const RunResult info = run_program(
      {"/bin/sh", "-c", std::string("exec '") + KZLINFO_PATH + "' --check - < L.KZL"}, dir.path(), small);
  EXPECT_EQ(info.signal, 0);
  EXPECT_EQ(info.out, "-: ok\n") << info.err;
}

// The smallest address space (in KB) in which kzlmak starts at all: below
// it the C library dies in its own start, before kzlmak can say anything.
rlim_t start_floor_kb(const TempDir& dir) {
  rlim_t low = 256;   // does not start
  rlim_t high = 16384;  // starts
  while (high - low > 4) {
    const rlim_t mid = (low + high) / 2;
    RunOptions opt;
    opt.limits = {{RLIMIT_AS, mid << 10}};
    const RunResult r = run_program({KZLMAK_PATH, "--version"}, dir.path(), opt);
    (r.status == 0 && !r.out.empty() ? high : low) = mid;
  }
  return high;
}

TEST(LimitsE2e, AnAddressSpaceAboveTheFloorGivesTheMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve far more address space than any limit";
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(large_inputs(dir));
  const rlim_t floor_kb = start_floor_kb(dir);
  // The manual's bound: below 2 MB, wherever the program's size puts it.
  EXPECT_LE(floor_kb, 2048u) << "the floor the manual gives is too low now";
  RecordProperty("floor_kb", static_cast<int>(floor_kb));
  // Every limit from the floor up to where the largest runs fit: each run
  // works or gives its message and status 1.
  const Bytes library = [&] {
    EXPECT_EQ(kzlmak(dir.path(), {"BIG.COM", "L0.KZL"}).status, 0);
    EXPECT_EQ(kzlmak(dir.path(), {"DUP.COM", "D0.KZL"}).status, 0);
    return read_bytes(dir / "L0.KZL");
  }();
  const Bytes dup = read_bytes(dir / "D0.KZL");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"BIG.COM", "NEW.KZL"}, "**Error001** Not Enough Memory\n"},
      {{"ADD.COM", "L.KZL"}, "Not Enough Memory\n"},  // 001 or 002, by how far it got
      {{"D.KZL", "/C"}, "**Error005** Not Enough Memory\n"},
  };
  bool all_worked = false;
  for (rlim_t kb = floor_kb; kb < floor_kb + 1024 && !all_worked; kb += 8) {
    all_worked = true;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " in " + std::to_string(kb) + " KB");
      ::unlink((dir / "NEW.KZL").c_str());
      write_bytes(dir / "L.KZL", library);
      write_bytes(dir / "D.KZL", dup);
      RunOptions opt = with_epoch();
      opt.limits = {{RLIMIT_AS, kb << 10}};
      const RunResult r = kzlmak(dir.path(), c.args, opt);
      ASSERT_EQ(r.signal, 0) << r.out << r.err;
      if (r.status == 0) continue;
      all_worked = false;
      EXPECT_EQ(r.status, 1);
      const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
      EXPECT_NE(last.find(c.message), std::string::npos) << r.out;
      EXPECT_TRUE(last.rfind("**Error00", 0) == 0) << r.out;
      EXPECT_EQ(read_bytes(dir / "L.KZL"), library);
      EXPECT_EQ(read_bytes(dir / "D.KZL"), dup);
      EXPECT_FALSE(file_exists(dir / "NEW.KZL"));
    }
  }
  EXPECT_TRUE(all_worked) << "not even a megabyte above the floor were the runs done";
}

#else
TEST(LimitsE2e, AStackOf32KbIsEnough) { GTEST_SKIP() << "POSIX resource limits"; }
TEST(LimitsE2e, AnAddressSpaceAboveTheFloorGivesTheMessage) {
  GTEST_SKIP() << "POSIX resource limits (Windows has no limit of a process's address space)";
}
TEST(KernelPathsE2e, TooManyLevelsOfLinksIsRefused) { GTEST_SKIP() << "POSIX links"; }
TEST(CreationE2e, ConcurrentCreationsInAnUnreadableDirectoryKeepEveryModule) {
  GTEST_SKIP() << "POSIX users and modes (Windows: a named mutex stands for a library not there)";
}
TEST(StaleTemporariesE2e, TheNextRunRemovesWhatAKilledRunLeft) {
  GTEST_SKIP() << "POSIX signals (Windows: the temporary file is deleted on closing)";
}
TEST(ClosedStreamsE2e, EachClosedStreamLeavesTheLibraryAsDocumented) {
  GTEST_SKIP() << "POSIX descriptors: a Windows file handle is never a standard one";
}
TEST(UnreadOutputE2e, ReportIntoAnUnreadPipeDoesNotDelayAConcurrentAdd) {
  GTEST_SKIP() << "the tests' Windows runner reads every pipe";
}
TEST(AfterTheRenameE2e, EndingSignalDuringTheDirectoryFlushGivesStatusZero) {
  GTEST_SKIP() << "POSIX signals";
}
#endif

}  // namespace
}  // namespace kzl::test
