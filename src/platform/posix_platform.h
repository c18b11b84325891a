// What the POSIX platform's files share, and nothing else: the error
// mapping, resumed calls and the inputs' registry (posix_files.cc), the
// locks (posix_locks.cc), the letter-case listing (posix_names.cc), the break
// and the bounded waits (posix_console.cc), the inputs opened ahead of the
// confinement (confinement_linux.cc) and its system-call filter. Private to
// src/platform; the rest of the program sees platform.h only.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace posix {

// --- Errors (posix_files.cc) -------------------------------------------------

// The program's code for a system error; the failure reason becomes the
// system's own text for it.
int mapSystemError(int systemError);

// A call that a signal interrupts (EINTR) is made again: on network and
// FUSE file systems even an open or a stat can be interrupted, and that is
// no failure of the file. `beforeEachTry` runs first each time: a write
// that a break may end looks at the break there. close is the exception
// (closeFile), and so is the lock wait's flock, whose interruptions are
// the wait's own steps (lockWaiting).
template <typename Call, typename BeforeEachTry>
auto resumed(Call call, BeforeEachTry beforeEachTry) {
  for (;;) {
    beforeEachTry();
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

template <typename Call>
auto resumed(Call call) {
  return resumed(call, [] {});
}

// --- Locks (posix_locks.cc) --------------------------------------------------

// Takes an exclusive advisory lock on `fd`, waiting for another holder.
// 0 also where the file system offers no such lock: the run goes on
// without. `bulletin` names the file locked, or is null for the board's
// lock.
int lockWaiting(int fd, const char* bulletin);

// The board directory's lock, taken at the first call and kept to the
// run's end; later calls return 0 at once.
int lockBoardOnce();

// --- Names without regard to letter case (posix_names.cc) --------------------

constexpr std::size_t NAME_CAPACITY = 256;

enum class NameMatch { None, One, Several, Unsearchable, Failed };

// How a listing of the working directory ended; errno says why it failed.
enum class Listing { Complete, Unopened, Failed };

// The names in the working directory equal to `name` without regard to
// letter case, `name` itself included, in the directory's order. A listing
// that is interrupted is begun again; one that fails (a device error) is
// told apart from the end of the directory.
Listing namesIgnoringCase(const char* name, std::vector<std::string>& names);

// Looks for names equal to `name` without regard to letter case, other
// than `name` itself. With one match, `found` (NAME_CAPACITY bytes) holds
// it; the failure reason lists what was found either way. A failed listing
// sets `*error`.
NameMatch findNameIgnoringCase(const char* name, char* found, int* error);

// --- Opening (posix_files.cc) ------------------------------------------------

// Opens `path`, waiting out another process's lease on it (see there);
// `shown` is the file's name for the operator. 0 or the code.
int openWaitingOutLeases(const char* path, const char* shown, int flags,
                         mode_t mode, int* fd);

int statusOf(int fd, struct stat* status);

// --- The inputs' registry (posix_files.cc) -----------------------------------

struct InputIdentity {
  const char* asked = nullptr;  // the name the run asked for, for messages
  int held = -1;                // the O_PATH descriptor kept
  dev_t device = 0;
  ino_t inode = 0;
};

// The input that is the file `status` describes, or null.
const InputIdentity* inputSameAs(const struct stat& status);

// A bulletin that is an input is never written; the reason names the input.
int refuseAsInput(const InputIdentity& input);

// --- The break and the waits (posix_console.cc) ------------------------------

// A break that came meanwhile takes effect: "^C" and exit 255.
void honourBreak();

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

// --- Inputs opened ahead of the confinement (posix_files.cc) -----------------

// Opens the input as openForReading (or, readWrite, openForReadWrite)
// would, and keeps the descriptor or the failure, reason included, for
// that call, which then hands it over instead of opening anything. A file
// opened read-write is kept through a read-only descriptor.
void openInputAhead(const char* name, bool readWrite);

// The descriptor kept for the input, or -1 when its open failed.
int inputOpenedAhead(const char* name);

// --- The system-call filter (syscall_filter_linux.cc) -----------------------

// Installs the confinement's seccomp filter. False, with what the kernel
// or the build refused in `refusal`, when it is not in force.
bool installSystemCallFilter(std::string* refusal);

}  // namespace posix
