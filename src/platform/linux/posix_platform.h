// What the POSIX platform's files share, and nothing else: the error
// mapping, resumed calls and the inputs' registry (posix_files.cc), the
// locks (posix_locks.cc), the letter-case listing (posix_names.cc), the break
// and the bounded waits (posix_console.cc), the inputs opened ahead of the
// confinement (confinement_linux.cc) and its system-call filter. Private to
// src/platform; the rest of the program sees platform.h only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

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

// --- What a bulletin's open will meet (posix_bulletin_decision.cc) ----------

constexpr std::size_t PATH_CAPACITY = 4096;

// What lies where a bulletin's open leads.
enum class BulletinPlace { Missing, Regular, Directory, Fifo, Device, Other };

// The one answer to "which file will this bulletin's open write, and what
// is there?", which the run's open, ranker --check's look and the
// confinement's rules all take.
struct BulletinDecision {
  // The directory entry the open goes through: the name as spelt, or the
  // one existing file in another letter case.
  char entry[NAME_CAPACITY] = {};
  // The entry is a symbolic link, judged by its owner through the very
  // descriptor its target was read from.
  bool link = false;
  uid_t linkOwner = 0;
  // What the open opens: the entry itself, or the judged link's target.
  char target[PATH_CAPACITY] = {};
  BulletinPlace place = BulletinPlace::Missing;
  struct stat status {};  // of what is there, through any further links
  // Where a missing bulletin will be made: "." or a dangling link's folder.
  char folder[PATH_CAPACITY] = {};
  // Several files in other letter cases, none spelt as asked: the
  // bulletin is made beside them, and this names them; else empty.
  char others[256] = {};
  // The refusal (a link not trusted, a listing that failed, a path that
  // cannot lead anywhere), 0 when the open may be made; `reason` says why.
  int error = 0;
  char reason[512] = {};
};

// Decides for a bulletin's name. Looks only: nothing is opened for writing,
// created or stamped. Returns decision->error.
int decideBulletin(const char* name, BulletinDecision* decision);

// What the open of a decided bulletin would meet beyond the decision, as
// far as it can be told without writing: a file or folder this user may
// not write, a directory in its place, an input, a FIFO with no reader.
// 0 or the code, the failure reason then saying why.
int predictOpen(const BulletinDecision& decision);

// --- A bulletin once open (posix_output.cc) ----------------------------------

// A bulletin's open flags. O_NONBLOCK: a FIFO with no reader is "not ready"
// instead of a hang.
constexpr int OUTPUT_FLAGS = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The rest of a bulletin's open, its descriptor `fd` had: the lock, the
// status and the same-file check, then the signal hold of a regular file.
// A failure closes the descriptor.
int takeOutput(int fd, const char* name, FileHandle* file);

// --- Bulletins opened ahead of the confinement (posix_bulletins.cc) ----------

// What the confinement's rules must still allow for one bulletin: nothing
// (opened ahead, or refused), a file to open at its own step (a FIFO, a
// device, a lease or a lack of descriptors met ahead), a file to make in a
// folder, or, with no room left to keep its outcome, anything its step may
// meet: the rules cannot then be made whole.
enum class BulletinNeed { Nothing, OpenThere, MakeInFolder, Unkept };

// Opens the bulletin ahead as its step would, without creating or cutting
// anything, and keeps the outcome, descriptor or failure, for that step;
// for ranker --check only its look is made and kept. Returns what the
// rules must still allow, with the path in `*path`.
BulletinNeed openBulletinAhead(const char* name, const char** path);

// Opens the board directory for its lock, ahead of the confinement
// (posix_locks.cc).
void openBoardAhead();

// True for ranker --check, whose inputs are opened for reading only and
// whose bulletins are only looked at (posix_files.cc).
bool openingToLookOnly();

// --- Opening (posix_files.cc) ------------------------------------------------

// Opens `path`, waiting out another process's lease on it (see there);
// `shown` is the file's name for the operator. 0 or the code.
int openWaitingOutLeases(const char* path, const char* shown, int flags,
                         mode_t mode, int* fd);

int statusOf(int fd, struct stat* status);

// What an open for writing (W_OK), or the making of an entry in a folder
// (W_OK | X_OK), would meet, asked without opening anything, with the
// effective ids as the open itself is judged: ranker --check's prediction
// for an input and for a bulletin. 0 or the code.
int mayWrite(const char* path, int mode);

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

// --- Owners (posix_ownership.cc) --------------------------------------------

// Learns, once and before the run is confined, who owns the board
// directory and what this run may do as root; later calls do nothing.
void learnWhoOwnsTheBoard();

// The owner and group the bulletins a run as root makes are given: the
// board directory's, or -1 and -1 (no change) when it cannot be learnt.
// The system-call filter lets fchown through with these alone.
struct NewFileOwner {
  std::uint32_t user;
  std::uint32_t group;
};
NewFileOwner ownerOfNewBulletins();

// A run as root in a board another account owns, which may give files
// away: each bulletin it makes in the board directory is given to the
// board's owner (giveNewBulletinAway).
bool givesNewBulletinsAway();
void giveNewBulletinAway(int fd, const char* name);

// Before a run as root that cannot give files away makes a bulletin in a
// board another account owns: says once on standard error that the
// bulletin will belong to root.
void warnBeforeMakingAsRoot(const char* name);

// A bare "Permission denied" at `name` (an open for writing when
// `writing`) gets the next step: set User= (a root run without
// CAP_DAC_OVERRIDE), the chown to the board's owner (a file another
// account owns, its status known), or the chmod of the run's own file.
void nameNextStepOfRefusal(const char* name, const struct stat* status,
                           bool writing);

// A refusal at a linked bulletin's target names the target too: the
// failure reason becomes "-> TARGET: " and the reason (platform.h), and
// under a service manager a read-only folder gets the drop-in's
// ReadWritePaths=. Nothing for a bulletin that is no link.
void nameLinkOfRefusal(const BulletinDecision& decision);

// A bulletin made beside several files that match its name in other
// letter cases: says so on standard error, naming them.
void warnOfOtherSpellings(const BulletinDecision& decision);

// ranker --check, before the run is confined: whether another run holds
// the board's lock now (posix_locks.cc).
void lookAtBoardLock();

// --- The system-call filter (syscall_filter_linux.cc) -----------------------

// Installs the confinement's seccomp filter. False, with what the kernel
// or the build refused in `refusal`, when it is not in force.
bool installSystemCallFilter(std::string* refusal);

}  // namespace posix
