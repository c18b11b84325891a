// Started in place of the ranker by each way the tests start a child: it
// names every descriptor above 2 it was handed and exits with 1 when there
// is any, 0 when it holds only standard input, output and error. A child
// that inherits a test's descriptor sees files the test made, and the
// test's own waits can then be satisfied by the test itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main() {
  int inherited = 0;
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = 3; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) continue;
    char link[64];
    char target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    std::printf("inherited descriptor %d: %s\n", fd, target);
    ++inherited;
  }
  if (inherited == 0) std::printf("only descriptors 0, 1 and 2\n");
  std::fflush(stdout);
  return inherited == 0 ? 0 : 1;
}
