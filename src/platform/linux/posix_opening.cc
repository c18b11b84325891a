// The POSIX platform's opens that wait out another process's lease, an open
// file's status, and the write access an open would meet, asked without
// opening anything.
#include "platform/linux/posix_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_waits.h"

using namespace posix;

// Another process's lease on the file (Samba's oplocks, the NFS server)
// makes a non-blocking open fail with EWOULDBLOCK while the holder is asked
// to give it up. The open is tried again after a pause that grows, as a
// blocking open would wait, but a break ends the wait and it is bounded
// (keepWaiting); a file system that answers every open so is bounded the
// same way. O_NONBLOCK stays, so that a FIFO in the file's place still never
// hangs the run. `shown` is the file's name for the operator.
int posix::openWaitingOutLeases(const char* path, const char* shown, int flags,
                                mode_t mode, int* fd) {
  return openWaitingOutLeasesAt(-1, path, shown, flags, mode, fd);
}

int posix::openWaitingOutLeasesAt(int folderFd, const char* path,
                                  const char* shown, int flags, mode_t mode,
                                  int* fd) {
  int at = folderFd >= 0 ? folderFd : AT_FDCWD;
  *fd = resumed([&] { return openat(at, path, flags, mode); });
  if (*fd >= 0) return 0;
  if (errno != EWOULDBLOCK) return mapSystemError(errno);
  long pauseNanoseconds = 1000000;
  Wait wait = startWait(
      std::string("another process to give up its lease on ") + shown);
  for (;;) {
    int error = keepWaiting(wait);
    if (error != 0) return error;
    timespec pause{0, pauseNanoseconds};
    nanosleep(&pause, nullptr);  // a signal ends the pause early: no matter
    if (pauseNanoseconds < 64000000) pauseNanoseconds *= 2;
    *fd = resumed([&] { return openat(at, path, flags, mode); });
    if (*fd >= 0) return 0;
    if (errno != EWOULDBLOCK) return mapSystemError(errno);
  }
}

int posix::mayWrite(const char* path, int mode) {
  return mayWriteAt(-1, path, mode);
}

int posix::mayWriteAt(int folderFd, const char* name, int mode) {
  int at = folderFd >= 0 ? folderFd : AT_FDCWD;
  int allowed = resumed([&] { return faccessat(at, name, mode, AT_EACCESS); });
  return allowed == 0 ? 0 : mapSystemError(errno);
}

int posix::statusOf(int fd, struct stat* status) {
  return resumed([&] { return fstat(fd, status); }) < 0 ? mapSystemError(errno)
                                                        : 0;
}
