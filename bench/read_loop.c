/* read_loop FILE: the bare copy, the floor of any program that reads FILE.
 *
 * A baseline in run.sh: it opens FILE, reads it to its end through one
 * 524 KiB buffer, the ranker's, and closes it, looking at no byte. Linked
 * as the ranker is (bench/CMakeLists.txt), so it pays the same loader and
 * C library start, and no more. `cat`
 * also writes what it reads (to /dev/null, which costs next to nothing) and
 * picks its own buffer size; this loop is the copy alone. Any failure ends
 * it with status 1.
 */
#include <fcntl.h>
#include <unistd.h>

#define BUFFER_SIZE (512 * 1048)

/* Aligned as the ranker aligns its buffer. */
static _Alignas(64) unsigned char buffer[BUFFER_SIZE];

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 1;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) return 1;
    if (got == 0) break;
  }
  return close(fd) < 0 ? 1 : 0;
}
