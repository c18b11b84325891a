// The run's first step on POSIX (process_start.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/posix_waits.h"
#include "platform/process_start.h"

namespace {

// The most descriptors a process can have on Linux by default (nr_open):
// a limit reported as higher, or unlimited, is not walked past it.
constexpr long MOST_DESCRIPTORS = 1L << 20;

// The most locking descriptors kept: a caller's lock or two, with room.
constexpr int MOST_KEPT = 16;

int keptLocks[MOST_KEPT];
int keptLockCount = 0;

// Whether descriptor `fd` holds a lock: the kernel lists each of a
// descriptor's locks (flock, fcntl's, lockf's) on a "lock:" line of its
// /proc/self/fdinfo entry.
bool holdsLock(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  int info = open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  // Small: a position, flags, a mount id, an inode and the locks.
  char text[4096];
  std::size_t used = 0;
  for (ssize_t got;
       used < sizeof text - 1 &&
       (got = read(info, text + used, sizeof text - 1 - used)) > 0;) {
    used += static_cast<std::size_t>(got);
  }
  close(info);
  text[used] = '\0';
  return std::strncmp(text, "lock:", 5) == 0 ||
         std::strstr(text, "\nlock:") != nullptr;
}

// The inherited descriptors above standard error that hold a lock, in
// increasing order; the count, or -1 where /proc cannot be listed. The
// listing is read straight into a small buffer: the C library's own
// would first allocate 32 KiB for a directory of a few entries.
int lockingDescriptors(int* kept) {
  int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return -1;
  int count = 0;
  alignas(dirent64) char entries[2048];
  for (long got;
       (got = syscall(SYS_getdents64, listing, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO ||
          fd == listing || count == MOST_KEPT ||
          !holdsLock(static_cast<int>(fd))) {
        continue;
      }
      int position = count++;
      for (; position > 0 && kept[position - 1] > fd; --position) {
        kept[position] = kept[position - 1];
      }
      kept[position] = static_cast<int>(fd);
    }
  }
  close(listing);
  return count;
}

void closeFrom(unsigned first, unsigned last) {
  if (first > last) return;
#if defined(__linux__)
  if (close_range(first, last, 0) == 0) return;
#endif
  // Where the kernel lacks close_range (Linux before 5.9, other systems):
  // each descriptor below the limit on open files, one by one.
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > MOST_DESCRIPTORS) limit = MOST_DESCRIPTORS;
  for (long fd = first; fd < limit && fd <= static_cast<long>(last); ++fd) {
    close(static_cast<int>(fd));
  }
}

}  // namespace

void closeInheritedDescriptors() {
  int* kept = keptLocks;
  int count = lockingDescriptors(kept);
  keptLockCount = count > 0 ? count : 0;
  unsigned from = STDERR_FILENO + 1;
  for (int i = 0; i < count; ++i) {
    closeFrom(from, static_cast<unsigned>(kept[i]) - 1);
    from = static_cast<unsigned>(kept[i]) + 1;
  }
  closeFrom(from, ~0U);
}

int posix::inheritedLockOn(int fd) {
  struct stat file;
  // Nearly every run keeps none, and asks nothing.
  if (keptLockCount == 0 || fstat(fd, &file) != 0) return -1;
  for (int i = 0; i < keptLockCount; ++i) {
    struct stat kept;
    if (fstat(keptLocks[i], &kept) == 0 && kept.st_dev == file.st_dev &&
        kept.st_ino == file.st_ino) {
      return keptLocks[i];
    }
  }
  return -1;
}
