// kzlmak on a real filesystem that is full, or has room for all of the new
// library but its last page, building or compacting: the write fails, the
// message names the library, the old library (or its absence) stays byte
// for byte, and no temporary file is left. Needs root, to mount a small tmpfs; elsewhere the
// test says it was skipped and why.
#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

namespace kzl::test {
namespace {

constexpr std::size_t kPage = 4096;  // tmpfs hands out whole pages

// A tmpfs mounted in a fresh directory, in a mount namespace of this
// process's own where one can be had, so that nothing outlives the test.
class SmallFs {
 public:
  SmallFs(const TempDir& dir, const std::string& options) : path_(dir / "fs") {
    if (geteuid() != 0) {
      why_ = "not running as root, so no filesystem can be mounted";
      return;
    }
    if (unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mkdir(path_.c_str(), 0755) != 0) {
      why_ = std::string("cannot make the mount point: ") + std::strerror(errno);
      return;
    }
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
      return;
    }
    mounted_ = true;
  }
  ~SmallFs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

#define KZL_NEED_SMALL_FS(fs)                                   \
  if (!(fs).mounted()) {                                        \
    std::printf("fullfs test skipped: %s\n", (fs).why().c_str()); \
    GTEST_SKIP() << "skipped: " << (fs).why();                  \
  }

// Writes a file named `name` until the filesystem takes no more, then
// gives back `pages` pages. Returns the bytes written.
std::size_t fill(const SmallFs& fs, const std::string& name, std::size_t pages) {
  const std::string path = fs / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the filler");
  const std::string block(kPage, 'F');
  std::size_t size = 0;
  for (std::size_t n = kPage; n > 0; n /= 2) {
    for (;;) {
      const ssize_t put = ::write(fd, block.data(), n);
      if (put <= 0) break;
      size += static_cast<std::size_t>(put);
    }
  }
  const std::size_t keep = size - std::min(size, pages * kPage);
  if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) throw std::runtime_error("ftruncate");
  ::close(fd);
  return keep;
}

// Takes every inode the filesystem has left.
void use_every_inode(const SmallFs& fs) {
  for (int k = 0;; ++k) {
    const std::string path = fs / ("inode" + std::to_string(k));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
}

RunResult kzlmak(const SmallFs& fs, const std::string& module) {
  return run_program({KZLMAK_PATH, module, "L.KZL"}, fs.path(),
                     {{"SOURCE_DATE_EPOCH", kEpoch26}});
}

std::size_t pages_for(std::size_t bytes) { return (bytes + kPage - 1) / kPage; }

struct Case {
  const char* label;
  bool library_exists;
  // Pages left free for the new library, from the number it needs.
  std::size_t (*free_pages)(std::size_t needed);
  bool written;
};

const Case kCases[] = {
    {"full, creating", false, [](std::size_t) -> std::size_t { return 0; }, false},
    {"full, merging", true, [](std::size_t) -> std::size_t { return 0; }, false},
    {"all but the last page, creating", false, [](std::size_t n) { return n - 1; }, false},
    {"all but the last page, merging", true, [](std::size_t n) { return n - 1; }, false},
    // The boundary from the other side: with room for every page the run
    // succeeds, which shows the filling is what stops the others.
    {"just enough room, merging", true, [](std::size_t n) { return n; }, true},
};

TEST(FullFilesystemE2e, WritingStopsShortAndLeavesTheOldLibrary) {
  const Bytes graphic = menus_module(kIdGraphic, {"G"}, 9000);
  const Bytes old = build_ok(menus_module(kIdText, {"OLD"}, 5000), std::nullopt);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    SmallFs fs(dir, "size=256k,mode=0755");
    KZL_NEED_SMALL_FS(fs);
    write_bytes(fs / "G.COM", graphic);
    if (c.library_exists) write_bytes(fs / "L.KZL", old);
    const Bytes expected = build_ok(graphic, c.library_exists ? std::optional<Bytes>(old)
                                                              : std::nullopt);
    ASSERT_GE(pages_for(expected.size()), 3u);
    fill(fs, "filler", c.free_pages(pages_for(expected.size())));
    const RunResult r = kzlmak(fs, "G.COM");
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_bytes(fs / "L.KZL"), expected);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "**Error** Can not write file " + (fs / "L.KZL") +
                           " (No space left on device)\n");
      if (c.library_exists) {
        EXPECT_EQ(read_bytes(fs / "L.KZL"), old);
      } else {
        EXPECT_FALSE(file_exists(fs / "L.KZL"));
      }
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fs.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected_names =
        c.written || c.library_exists ? std::vector<std::string>{"G.COM", "L.KZL", "filler"}
                                      : std::vector<std::string>{"G.COM", "filler"};
    EXPECT_EQ(names, expected_names) << "a temporary file was left, or a file went";
  }
}

// Compaction rewrites the library whole, so a full filesystem stops it
// too: the duplicates are reported, then the write fails.
TEST(FullFilesystemE2e, CompactionOnAFullFilesystem) {
  Bytes lib = build_ok(menus_module(kIdText, {"FILE"}, 5000), std::nullopt);
  lib = build_ok(menus_module(kIdText, {"FILE"}, 5000), lib);
  TempDir dir;
  SmallFs fs(dir, "size=256k,mode=0755");
  KZL_NEED_SMALL_FS(fs);
  write_bytes(fs / "L.KZL", lib);
  fill(fs, "filler", 0);
  const RunResult r = run_program({KZLMAK_PATH, "L.KZL", "/C"}, fs.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Duplicate main menu found -> FILE\n**Error** Can not write file " +
                       (fs / "L.KZL") + " (No space left on device)\n");
  EXPECT_EQ(read_bytes(fs / "L.KZL"), lib);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fs.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"L.KZL", "filler"}));
}

TEST(FullFilesystemE2e, NoInodeForTheTemporaryFile) {
  const Bytes graphic = menus_module(kIdGraphic, {"G"}, 100);
  const Bytes old = build_ok(menus_module(kIdText, {"OLD"}, 100), std::nullopt);
  TempDir dir;
  SmallFs fs(dir, "size=256k,nr_inodes=16,mode=0755");
  KZL_NEED_SMALL_FS(fs);
  write_bytes(fs / "G.COM", graphic);
  write_bytes(fs / "L.KZL", old);
  use_every_inode(fs);
  const RunResult r = kzlmak(fs, "G.COM");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "**Error** Can not write file " + (fs / "L.KZL") +
                       " (No space left on device)\n");
  EXPECT_EQ(read_bytes(fs / "L.KZL"), old);
}

}  // namespace
}  // namespace kzl::test

namespace kzl::test {
namespace {

// A read-only mount: the reason is the file system's, not a permission,
// for building onto a library, creating one, and compacting.
TEST(FullFilesystemE2e, ReadOnlyMountGivesItsOwnReason) {
  struct Args {
    const char* label;
    std::vector<std::string> args;
    const char* out;  // behind the directory
  };
  const std::vector<Args> cases = {
      {"merging", {"M.COM", "L.KZL"}, "**Error** Can not write file %/L.KZL (Read-only file system)\n"},
      {"creating", {"M.COM", "NEW.KZL"},
       "**Error** Can not write file %/NEW.KZL (Read-only file system)\n"},
      {"compacting", {"L.KZL", "/C"}, "Can not open file %/L.KZL\n"},
  };
  for (const Args& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    SmallFs fs(dir, "size=256k,mode=0755");
    KZL_NEED_SMALL_FS(fs);
    const Bytes mod = menus_module(kIdText, {"FILE"});
    write_bytes(fs / "M.COM", mod);
    write_bytes(fs / "L.KZL", build_ok(mod, std::nullopt));
    ASSERT_EQ(mount(nullptr, fs.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    std::vector<std::string> argv = {KZLMAK_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(argv, fs.path(), {{"SOURCE_DATE_EPOCH", kEpoch26}});
    std::string want = c.out;
    want.replace(want.find('%'), 1, fs.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kzl::test
#else
#include <gtest/gtest.h>

TEST(FullFilesystemE2e, NeedsLinux) {
  GTEST_SKIP() << "needs a small tmpfs mounted in a mount namespace of its own (Linux)";
}
#endif
