/* The floor of the whole-process timings: the least that any program
 * rewriting a library safely must do. It reads the input files (the module,
 * the library, or both), writes their bytes one behind the other to a
 * temporary file beside the library, flushes that file to the disk and
 * renames it over the library. Nothing is checked, relocated or printed.
 * Linked statically, as kzlmak is, so that both start the same way.
 *
 *   floor LIBRARY INPUT...
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Room for a module and a library together: each is below 64 KB. */
static unsigned char image[2 * 65536];

int main(int argc, char** argv) {
  size_t len = 0;
  char tmp[4096];
  int k, fd;
  if (argc < 3) {
    fputs("usage: floor LIBRARY INPUT...\n", stderr);
    return 2;
  }
  for (k = 2; k < argc; ++k) {
    ssize_t n;
    fd = open(argv[k], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(argv[k]);
      return 1;
    }
    while (len < sizeof image && (n = read(fd, image + len, sizeof image - len)) > 0) len += (size_t)n;
    close(fd);
  }
  if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", argv[1]) >= (int)sizeof tmp) return 1;
  fd = mkstemp(tmp);
  if (fd < 0) {
    perror(tmp);
    return 1;
  }
  for (size_t done = 0; done < len;) {
    const ssize_t n = write(fd, image + done, len - done);
    if (n <= 0) {
      perror(tmp);
      unlink(tmp);
      return 1;
    }
    done += (size_t)n;
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp, argv[1]) != 0) {
    perror(tmp);
    unlink(tmp);
    return 1;
  }
  return 0;
}
