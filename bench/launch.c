/* The launcher of the whole-process timings (bench/compare.sh): starts a
 * program BATCH times, one launch right after the other, each waited for
 * before the next, and prints the mean wall time of one launch in
 * microseconds and the mean of its minor and major page faults. Written in
 * C and started once per batch, outside the timed span, so that what a
 * launch costs here is what starting and running the program costs, and
 * not a shell's fork and its own bookkeeping on both sides of a ratio.
 *
 *   launch BATCH PROGRAM ARG...
 *
 * Every "%" in an argument is replaced by the launch's number (1 to BATCH),
 * so that each launch can get a file of its own. PROGRAM is looked up in
 * PATH when it has no slash. Standard input and output are /dev/null,
 * standard error is this program's. Exits 1, after the batch, when a launch
 * could not be started or did not exit 0. At most 1,024 launches a batch
 * and 256 arguments (--build of 200 modules, bench/build_list.sh).
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxArgs = 256, kArgRoom = 4096, kMaxBatch = 1024 };

/* `arg` with every "%" replaced by `number`, written into `out`. */
static int substitute(const char* arg, long number, char* out, size_t room) {
  size_t n = 0;
  for (const char* p = arg; *p != '\0'; ++p) {
    int w;
    if (*p == '%')
      w = snprintf(out + n, room - n, "%ld", number);
    else
      w = snprintf(out + n, room - n, "%c", *p);
    if (w < 0 || (size_t)w >= room - n) return -1;
    n += (size_t)w;
  }
  out[n] = '\0';
  return 0;
}

int main(int argc, char** argv) {
  static char* all[kMaxBatch][kMaxArgs + 1];
  char* end = NULL;
  const long batch = argc > 2 ? strtol(argv[1], &end, 10) : 0;
  const int nargs = argc - 2;
  posix_spawn_file_actions_t actions;
  struct timespec t0, t1;
  long minflt = 0, majflt = 0;
  int failed = 0;
  if (argc < 3 || end == argv[1] || *end != '\0' || batch < 1 || batch > kMaxBatch || nargs > kMaxArgs) {
    fputs("usage: launch BATCH PROGRAM ARG...\n", stderr);
    return 2;
  }
  if (posix_spawn_file_actions_init(&actions) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0) {
    fputs("launch: no room for the file actions\n", stderr);
    return 1;
  }
  /* The arguments of every launch are made before the clock starts. */
  char* text = malloc((size_t)batch * (size_t)nargs * kArgRoom);
  if (text == NULL) {
    fputs("launch: out of memory\n", stderr);
    return 1;
  }
  for (long j = 0; j < batch; ++j) {
    for (int k = 0; k < nargs; ++k) {
      char* out = text + ((size_t)j * (size_t)nargs + (size_t)k) * kArgRoom;
      if (substitute(argv[2 + k], j + 1, out, kArgRoom) != 0) {
        fputs("launch: an argument is too long\n", stderr);
        return 2;
      }
      all[j][k] = out;
    }
    all[j][nargs] = NULL;
  }

  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long j = 0; j < batch; ++j) {
    pid_t pid;
    int status = 0;
    struct rusage use;
    const int e = posix_spawnp(&pid, all[j][0], &actions, NULL, all[j], environ);
    if (e != 0) {
      fprintf(stderr, "launch: %s: %s\n", all[j][0], strerror(e));
      failed = 1;
      continue;
    }
    if (wait4(pid, &status, 0, &use) != pid) {
      perror("launch: wait4");
      failed = 1;
      continue;
    }
    minflt += use.ru_minflt;
    majflt += use.ru_majflt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);

  const double us = ((double)(t1.tv_sec - t0.tv_sec) * 1e6 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e3) / (double)batch;
  printf("%.1f %.1f %.1f\n", us, (double)minflt / (double)batch, (double)majflt / (double)batch);
  free(text);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) fprintf(stderr, "launch: %s: a launch did not exit 0\n", argv[2]);
  return failed;
}
