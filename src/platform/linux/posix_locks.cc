// The POSIX platform's locks: the board directory's, which keeps whole
// runs apart, and each bulletin's own, from its open to its cut. Each wait
// for another holder ends on a break and is bounded (posix_console.cc).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_names.h"
#include "platform/linux/posix_waits.h"

using namespace posix;

namespace {

void tick(int) {}

int boardLock = -1;
bool boardLockTried = false;

}  // namespace

// The blocking flock is interrupted every 100 ms by a timer, so the break
// and the bound are looked at even when a break came just before the call.
int posix::lockWaiting(int fd, const char* bulletin) {
  if (resumed([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return 0;
  if (errno != EWOULDBLOCK) return 0;
  Wait wait = startWait(bulletin == nullptr
                            ? std::string("the board lock held by another run")
                            : std::string("the lock on ") + bulletin +
                                  " held by another run");
  struct sigaction ticking {};
  struct sigaction saved {};
  ticking.sa_handler = tick;  // no SA_RESTART: each tick ends the flock
  sigemptyset(&ticking.sa_mask);
  sigaction(SIGALRM, &ticking, &saved);
  itimerval every{{0, 100000}, {0, 100000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  int error = 0;
  while ((error = keepWaiting(wait)) == 0 && flock(fd, LOCK_EX) < 0 &&
         errno == EINTR) {
  }
  itimerval stopped{};
  setitimer(ITIMER_REAL, &stopped, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  return error;
}

// Two runs at once in one board would each write bulletins the other then
// cuts. The first bulletin of a run takes an advisory lock on the board's
// directory and the run keeps it to its end, so a second run waits there.
// Where the file system offers no such lock, or the directory cannot be
// opened for it, each bulletin's own lock still keeps the runs' bytes
// apart. The directory is opened ahead of the confinement, which then
// needs no rule for it; a run that could not open it then tries again.
void posix::openBoardAhead() {
  if (boardLock >= 0) return;
  boardLock = resumed(
      [] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
}

namespace {

// A caller that locked the board's directory itself (`flock /srv/bbs
// ranker`) handed the run its lock: the run holds it through that
// descriptor, where its own open of the directory would wait for it.
bool holdsCallersBoardLock() {
  int inherited = inheritedLockOn(boardLock);
  return inherited >= 0 &&
         resumed([&] { return flock(inherited, LOCK_EX | LOCK_NB); }) == 0;
}

}  // namespace

int posix::lockBoardOnce() {
  if (boardLockTried) return 0;
  boardLockTried = true;
  openBoardAhead();
  if (boardLock < 0) return 0;
  if (holdsCallersBoardLock()) return 0;
  return lockWaiting(boardLock, nullptr);
}

namespace {
bool boardLockHeld = false;
}  // namespace

// A shared lock, given up at once, is refused while a run holds the
// exclusive one; the check itself waits for nothing.
void posix::lookAtBoardLock() {
  int board = openBoardToRead();
  if (board < 0) return;
  boardLockHeld =
      resumed([&] { return flock(board, LOCK_SH | LOCK_NB); }) < 0 &&
      errno == EWOULDBLOCK;
  close(board);
}

bool boardLockHeldNow() { return boardLockHeld; }
