// The POSIX platform's waits for another process: the bounded wait that a
// break ends and the console it is shown on (posix_console.cc), and the
// locks, the board's and each bulletin's (posix_locks.cc). Private to
// src/platform.
#pragma once

#include <time.h>

#include <string>

namespace posix {

// --- The break and the waits (posix_console.cc) ------------------------------

// The console's descriptor: the terminal, opened for writing only, or
// standard error. The system-call filter refuses reads of it.
int consoleDescriptor();

// A wait for another process: a lease, another run's lock.
struct Wait {
  std::string what;  // "the board lock held by another run"
  timespec start{};
  bool noticed = false;
};

Wait startWait(std::string what);

// 0 while the wait may go on; ERROR_NOT_READY once it outlasts the bound.
// A pending break ends the run here.
int keepWaiting(Wait& wait);

// --- Locks (posix_locks.cc) --------------------------------------------------

// Takes an exclusive advisory lock on `fd`, waiting for another holder.
// 0 also where the file system offers no such lock: the run goes on
// without. `bulletin` names the file locked, or is null for the board's
// lock.
int lockWaiting(int fd, const char* bulletin);

// An inherited descriptor on the file `fd` is open on that the run kept
// because it holds a lock (process_start_posix.cc), or -1.
int inheritedLockOn(int fd);

// The board directory's lock, taken at the first call and kept to the
// run's end; later calls return 0 at once.
int lockBoardOnce();

// Opens the board directory for its lock, ahead of the confinement.
void openBoardAhead();

// ranker --check, before the run is confined: whether another run holds
// the board's lock now.
void lookAtBoardLock();

}  // namespace posix
