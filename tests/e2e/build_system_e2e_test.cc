// kzlmak as a build system, a daemon and a hostile user run it: standard
// streams closed or never read, signals after the rename, and the library
// left as the documented outcome says in each. Every run is time-bounded.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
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
#include "process.h"

namespace kzl::test {
namespace {

using testkit::word_at;

#ifndef _WIN32  // POSIX descriptors, signals, users and limits

RunOptions with_epoch() {
  RunOptions o;
  o.env = {{"SOURCE_DATE_EPOCH", kEpoch26}};
  return o;
}

RunResult kzlmak(const std::string& cwd, const std::vector<std::string>& args,
                 RunOptions opt = with_epoch()) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, opt);
}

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

#else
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
