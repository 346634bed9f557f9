// kzlmak where the unnamed temporary file cannot be linked from its
// descriptor (a Linux before 6.10, for a user without CAP_DAC_READ_SEARCH;
// refused here by a seccomp filter): it is linked through /proc/self/fd,
// and where /proc is not mounted either (a chroot or a bare container), it
// is named by a copy. Building and compaction write what they write
// otherwise, keep the permission bits and leave no temporary file. Hiding
// /proc needs root, in a mount namespace of the test's own; elsewhere the
// test says it was skipped and why.
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

namespace kzl::test {
namespace {

// /proc covered by an empty tmpfs, for this process and what it starts.
class ProcHidden {
 public:
  ProcHidden() {
    if (geteuid() != 0) {
      why_ = "not running as root, so /proc cannot be hidden";
      return;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = "no mount namespace of its own (" + std::string(std::strerror(errno)) + ")";
      return;
    }
    if (mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) {
      why_ = "cannot mount over /proc (" + std::string(std::strerror(errno)) + ")";
      return;
    }
    hidden_ = true;
  }
  ~ProcHidden() {
    if (hidden_) umount2("/proc", MNT_DETACH);
  }
  ProcHidden(const ProcHidden&) = delete;
  ProcHidden& operator=(const ProcHidden&) = delete;

  [[nodiscard]] bool hidden() const { return hidden_; }
  [[nodiscard]] const std::string& why() const { return why_; }

 private:
  bool hidden_ = false;
  std::string why_;
};

RunResult kzlmak(const TempDir& dir, const std::vector<std::string>& args, bool by_descriptor = true) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opt;
  opt.env = {{"SOURCE_DATE_EPOCH", kEpoch26}};
  opt.no_links_by_descriptor = !by_descriptor;
  return run_program(argv, dir.path(), opt);
}

unsigned mode_of(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 ? static_cast<unsigned>(sb.st_mode & 07777) : 0;
}

// The same three runs (creation, merge, compaction of the duplicate) linked
// from the descriptor and through /proc, or through /proc and by a copy:
// the same output, status and library after each.
void same_runs_without(bool hide_proc) {
  TempDir with;
  TempDir without;
  const std::vector<std::vector<std::string>> runs = {
      {"A.COM", "L.KZL"}, {"B.COM", "L.KZL"}, {"L.KZL", "/C"}};
  for (const TempDir* d : {&with, &without}) {
    write_bytes(*d / "A.COM", menus_module(kIdText, {"FILE"}));
    write_bytes(*d / "B.COM", menus_module(kIdText, {"FILE"}));
  }
  std::vector<RunResult> expected;
  std::vector<Bytes> libraries;
  for (const auto& args : runs) {
    expected.push_back(kzlmak(with, args));
    ASSERT_EQ(expected.back().status, 0) << expected.back().out;
    libraries.push_back(read_bytes(with / "L.KZL"));
    if (args[1] == "L.KZL") {
      ASSERT_EQ(::chmod((with / "L.KZL").c_str(), 0640), 0);
    }
  }

  if (!can_refuse_links_by_descriptor()) GTEST_SKIP() << "skipped: no seccomp filter to refuse links by descriptor";
  std::optional<ProcHidden> proc;
  if (hide_proc) {
    if (kSanitized) GTEST_SKIP() << "skipped: the sanitizers' runtime needs /proc to start";
    proc.emplace();
    if (!proc->hidden()) GTEST_SKIP() << "skipped: " << proc->why();
    ASSERT_NE(::access("/proc/self/fd", F_OK), 0);
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(runs[k][0] + " " + runs[k][1]);
    const RunResult r = kzlmak(without, runs[k], /*by_descriptor=*/false);
    EXPECT_EQ(r.out, expected[k].out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_bytes(without / "L.KZL"), libraries[k]);
    // The mode given after the first run is kept by the two after it.
    if (k > 0) {
      EXPECT_EQ(mode_of(without / "L.KZL"), 0640u);
    }
    if (runs[k][1] == "L.KZL") {
      ASSERT_EQ(::chmod((without / "L.KZL").c_str(), 0640), 0);
    }
    EXPECT_EQ(without.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
  }
}

TEST(NoProcE2e, LinkedThroughProcAsFromTheDescriptor) { same_runs_without(false); }

TEST(NoProcE2e, LibraryWrittenAsWithProc) { same_runs_without(true); }

}  // namespace
}  // namespace kzl::test
#endif
