// The POSIX host's own steps, on real descriptors: a read on a descriptor
// opened without blocking, the lock that opens the library it locks, and
// texts handed to standard output together.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <thread>
#include <utility>

#include "platform/posix_host.h"
#include "support/process.h"

namespace kzl::test {
namespace {

// More texts than one call takes, empty ones among them, the same text
// again and again: standard output (a file here) holds them all, in order.
TEST(PosixHostPrint, PrintAllWritesEveryTextInOrder) {
  char path[] = "/tmp/kzl-print-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  const std::string block(5000, 'b');
  std::vector<std::string_view> texts;
  std::string want;
  for (int k = 0; k < 200; ++k) {
    const std::string_view t = k % 7 == 3 ? std::string_view() : k % 2 == 0 ? std::string_view(block)
                                                                              : std::string_view("line\n");
    texts.push_back(t);
    want += t;
  }
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  PosixHost().print_all(texts.data(), texts.size());
  ASSERT_EQ(::dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  EXPECT_EQ(got, want);
}

// The library's files are opened without blocking, so that a FIFO fails
// at once; should a read then say EAGAIN, it waits for the data instead.
TEST(PosixHostRead, WaitsOnADescriptorOpenedWithoutBlocking) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread writer([w = ends[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!::write(w, "abc", 3);
  });
  PosixHost host;
  std::uint8_t buf[16] = {};
  const auto got = host.read(ends[0], buf, sizeof buf);
  writer.join();
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_FALSE(failed_io(got)) << reason_text(std::get<IoFailure>(got).err);
  EXPECT_EQ(std::get<std::size_t>(got), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 3), "abc");
}

struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kzl-host.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchDir() {
    if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
  }
};

// The lock of an existing library opens it as the run reads it, and tells
// its length, status and own path; with no library, nothing is locked and
// the library is known absent, to be created at the path (through a
// dangling link, at its end); a FIFO, a loop of links and a path naming a
// file in no directory are refused with their reasons.
TEST(PosixHostLock, OpensTheLibraryItLocks) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string lib = dir.path + "/L.KZL";
  {
    const int fd = ::open(lib.c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::close(fd);
    ASSERT_EQ(::chmod(lib.c_str(), 0640), 0);
  }
  ASSERT_EQ(::symlink("L.KZL", (dir.path + "/LINK.KZL").c_str()), 0);
  PosixHost host;
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "for update" : "for reading");
    auto got = host.lock_library(dir.path + "/LINK.KZL", update);
    ASSERT_FALSE(failed_io(got)) << reason_text(std::get<IoFailure>(got).err);
    const HeldLock& held = std::get<HeldLock>(got);
    ASSERT_NE(held.lock, kNoLock);
    ASSERT_TRUE(held.file.has_value());
    EXPECT_FALSE(held.absent);
    EXPECT_EQ(held.target, lib);
    EXPECT_EQ(held.file->handle, held.lock);
    EXPECT_EQ(held.file->size, 5u);
    EXPECT_EQ(held.file->status.mode, 0640u);
    EXPECT_EQ(held.file->status.owner, ::geteuid());
    std::uint8_t buf[8] = {};
    const auto read = host.read(held.file->handle, buf, sizeof buf);
    ASSERT_FALSE(failed_io(read));
    EXPECT_EQ(std::get<std::size_t>(read), 5u);
    const int access = ::fcntl(held.file->handle, F_GETFL) & O_ACCMODE;
    EXPECT_EQ(access, update ? O_RDWR : O_RDONLY);
    host.unlock_library(held.lock);
    EXPECT_EQ(::fcntl(held.file->handle, F_GETFD), -1) << "left open by the unlock";
  }
  {
    ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub/NEW.KZL", (dir.path + "/DANGLING.KZL").c_str()), 0);
    for (const auto& [path, target] :
         {std::pair<std::string, std::string>{dir.path + "/NEW.KZL", dir.path + "/NEW.KZL"},
          {dir.path + "/DANGLING.KZL", dir.path + "/sub/NEW.KZL"}}) {
      auto got = host.lock_library(path, false);
      ASSERT_FALSE(failed_io(got));
      const HeldLock& held = std::get<HeldLock>(got);
      EXPECT_EQ(held.lock, kNoLock);
      EXPECT_FALSE(held.file.has_value());
      EXPECT_TRUE(held.absent);
      EXPECT_EQ(held.target, target);
    }
  }
  ASSERT_EQ(::symlink("LOOP2", (dir.path + "/LOOP1").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP1", (dir.path + "/LOOP2").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path + "/F.KZL").c_str(), 0600), 0);
  const int gone = ::open((dir.path + "/GONE.KZL").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(::unlink((dir.path + "/GONE.KZL").c_str()), 0);
  for (const auto& [path, err] : {std::pair<std::string, int>{dir.path + "/F.KZL", kNotRegularFile},
                                  {dir.path + "/LOOP1", ELOOP},
                                  {"/proc/self/fd/" + std::to_string(gone), kNotTheFileOpened}}) {
    SCOPED_TRACE(path);
    const auto got = host.lock_library(path, false);
    ASSERT_TRUE(failed_io(got));
    EXPECT_EQ(std::get<IoFailure>(got).err, err);
  }
  ::close(gone);
}

#ifdef __GLIBC__
// The pages a first touch of 48 KB of fresh memory faults in, in a child
// process whose heap has just given its free pages back, the host told of
// `hints` first (each as before a file is read: 8 KB of memory
// touched after each hint but the last); the child's exit status carries
// the count.
int faults_touching_fresh_memory(std::initializer_list<std::size_t> hints) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::malloc_trim(0);
    PosixHost host;
    std::vector<void*> kept;
    for (std::size_t k = 0; k < hints.size(); ++k) {
      host.expect_memory(hints.begin()[k]);
      if (k + 1 < hints.size()) kept.push_back(std::memset(std::malloc(8 << 10), 1, 8 << 10));
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    constexpr std::size_t kTouched = 48 << 10;
    auto* block = static_cast<volatile char*>(std::malloc(kTouched));
    for (std::size_t k = 0; block != nullptr && k < kTouched; k += 512) block[k] = 1;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ::_exit(static_cast<int>(std::min<long>(after.ru_minflt - before.ru_minflt, 255)));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Told what a run will touch, the host takes the pages beforehand: the
// run's allocations then find them there instead of faulting them in one
// by one (a fault costs half as much again as a page taken with the
// others). A second file's hint (the library a module is merged into)
// counts as well as the first's.
TEST(PosixHostMemory, ExpectedMemoryIsThereBeforeItIsTouched) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator keeps a heap of its own";
  EXPECT_GE(faults_touching_fresh_memory({}), 8);
  EXPECT_LE(faults_touching_fresh_memory({64 << 10}), 2);
  EXPECT_LE(faults_touching_fresh_memory({16 << 10, 64 << 10}), 2);
  // Too little to take a page for is left to the faults.
  EXPECT_GE(faults_touching_fresh_memory({4 << 10}), 8);
}
#endif

}  // namespace
}  // namespace kzl::test
#endif
