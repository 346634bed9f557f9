/* What each system call of a kzlmak run costs on this machine: every call
 * (or group of calls that go together) made 2,000 times in a row in the
 * directory given, on a library-sized file of its own, and the mean time
 * of one printed in microseconds. The calls are warm here (a run makes each
 * once, cold), so the figures are the least a call costs; the README's
 * list of a run's calls takes them from this program.
 *
 *   syscall_cost DIR
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { kRounds = 2000, kImage = 65536 };

static unsigned char image[kImage];

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

#define COST(label, ...)                                    \
  do {                                                      \
    const double t0 = now_us();                             \
    for (int k_ = 0; k_ < kRounds; ++k_) {                  \
      __VA_ARGS__;                                          \
    }                                                       \
    printf("%-56s %7.2f\n", label, (now_us() - t0) / kRounds); \
  } while (0)

int main(int argc, char** argv) {
  struct sigaction ignore = {0}, old;
  struct stat sb;
  sigset_t set, before;
  char cwd[4096], link[256];
  int fd, dir;
  if (argc != 2 || chdir(argv[1]) != 0) {
    fputs("usage: syscall_cost DIR\n", stderr);
    return 2;
  }
  fd = open("cost.kzl", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || dir < 0 || write(fd, image, sizeof image) != (ssize_t)sizeof image) {
    perror(argv[1]);
    return 1;
  }
  ignore.sa_handler = SIG_IGN;
  sigfillset(&set);
  printf("%-56s %7s\n", "call (2,000 times each, warm)", "us");
  COST("fcntl F_GETFD (standard streams)", (void)fcntl(0, F_GETFD));
  COST("poll of 0, 1 and 2, no events (standard streams)", {
    struct pollfd std_fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    (void)poll(std_fds, 3, 0);
  });
  COST("rt_sigaction", (void)sigaction(SIGPIPE, &ignore, &old));
  COST("rt_sigprocmask SIG_BLOCK (SIGPIPE, SIGXFSZ)", {
    sigset_t two;
    sigemptyset(&two);
    sigaddset(&two, SIGPIPE);
    sigaddset(&two, SIGXFSZ);
    (void)sigprocmask(SIG_BLOCK, &two, NULL);
  });
  COST("getcwd", (void)!getcwd(cwd, sizeof cwd));
  COST("open + close (the library)", close(open("cost.kzl", O_RDWR | O_CLOEXEC)));
  COST("open O_NOFOLLOW of no file (a new library)", (void)open("absent.kzl", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  COST("fstat", (void)fstat(fd, &sb));
  COST("flock LOCK_EX|LOCK_NB + LOCK_UN", ((void)flock(fd, LOCK_EX | LOCK_NB), (void)flock(fd, LOCK_UN)));
  COST("readlink (not a link)", (void)readlink("cost.kzl", link, sizeof link));
  COST("lstat", (void)lstat("cost.kzl", &sb));
  COST("opendir + readdir to the end + closedir", {
    DIR* d = opendir(".");
    while (d != NULL && readdir(d) != NULL) {
    }
    if (d != NULL) closedir(d);
  });
  COST("pread 64 KB", (void)!pread(fd, image, sizeof image, 0));
  COST("faccessat W_OK", (void)faccessat(AT_FDCWD, "cost.kzl", W_OK, AT_EACCESS));
  COST("open O_TMPFILE + close", close(open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600)));
  COST("open O_TMPFILE + write 64 KB + close", {
    const int t = open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    (void)!write(t, image, sizeof image);
    close(t);
  });
  COST("fcntl F_DUPFD_CLOEXEC + close", close(fcntl(fd, F_DUPFD_CLOEXEC, 3)));
  COST("fchown (to its own owner)", (void)fchown(fd, getuid(), getgid()));
  COST("fchmod", (void)fchmod(fd, 0644));
  COST("fsync (the file)", (void)fsync(fd));
  COST("rt_sigprocmask block + set back", ((void)sigprocmask(SIG_BLOCK, &set, &before), (void)sigprocmask(SIG_SETMASK, &before, NULL)));
  COST("open O_TMPFILE + linkat + rename + close", {
    const int t = open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    char p[64];
    snprintf(p, sizeof p, "/proc/self/fd/%d", t);
    (void)linkat(AT_FDCWD, p, AT_FDCWD, ".cost.kzl.tmp", AT_SYMLINK_FOLLOW);
    (void)rename(".cost.kzl.tmp", "cost2.kzl");
    close(t);
  });
  COST("open O_TMPFILE + linkat AT_EMPTY_PATH + rename + close", {
    const int t = open(".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    (void)linkat(t, "", AT_FDCWD, ".cost.kzl.tmp", AT_EMPTY_PATH);
    (void)rename(".cost.kzl.tmp", "cost2.kzl");
    close(t);
  });
  COST("mkstemp + rename + close (the floor's)", {
    char p[] = ".cost.kzl.XXXXXX";
    const int t = mkstemp(p);
    (void)rename(p, "cost2.kzl");
    close(t);
  });
  COST("open directory + fsync + close", {
    const int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    (void)fsync(d);
    close(d);
  });
  COST("writev of 31 times 8 KB to /dev/null", {
    static int null_fd = -1;
    struct iovec iov[31];
    if (null_fd < 0) null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int k = 0; k < 31; ++k) iov[k] = (struct iovec){image, 8192};
    (void)!writev(null_fd, iov, 31);
  });
  COST("write 8 KB to /dev/null", {
    static int null_fd = -1;
    if (null_fd < 0) null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    (void)!write(null_fd, image, 8192);
  });
  /* 32 fresh pages touched one by one (a fault each), or taken in one
   * madvise first (as kzlmak takes the heap it expects to touch); divided
   * by 32, the cost of a page either way. */
  COST("mmap, 32 pages faulted at first touch, munmap", {
    unsigned char* m = mmap(NULL, 32 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    for (int p = 0; m != MAP_FAILED && p < 32; ++p) m[p * 4096] = 1;
    if (m != MAP_FAILED) munmap(m, 32 * 4096);
  });
#ifdef MADV_POPULATE_WRITE
  COST("mmap, madvise MADV_POPULATE_WRITE of 32 pages, touch, munmap", {
    unsigned char* m = mmap(NULL, 32 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) (void)madvise(m, 32 * 4096, MADV_POPULATE_WRITE);
    for (int p = 0; m != MAP_FAILED && p < 32; ++p) m[p * 4096] = 1;
    if (m != MAP_FAILED) munmap(m, 32 * 4096);
  });
#endif
  close(fd);
  close(dir);
  unlink("cost.kzl");
  unlink("cost2.kzl");
  return 0;
}
