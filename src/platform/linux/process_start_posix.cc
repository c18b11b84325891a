// The run's first step on POSIX (process_start.h).
#include <unistd.h>

#include "platform/process_start.h"

namespace {

// The most descriptors a process can have on Linux by default (nr_open):
// a limit reported as higher, or unlimited, is not walked past it.
constexpr long MOST_DESCRIPTORS = 1L << 20;

}  // namespace

void closeInheritedDescriptors() {
#if defined(__linux__)
  if (close_range(3, ~0U, 0) == 0) return;
#endif
  // Where the kernel lacks close_range (Linux before 5.9, other systems):
  // each descriptor below the limit on open files, one by one.
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > MOST_DESCRIPTORS) limit = MOST_DESCRIPTORS;
  for (long fd = 3; fd < limit; ++fd) close(static_cast<int>(fd));
}
