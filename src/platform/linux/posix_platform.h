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

struct sock_filter;  // <linux/filter.h>

namespace posix {

// --- Errors (posix_files.cc) -------------------------------------------------

// The program's code for a system error; the failure reason becomes the
// system's own text for it.
int mapSystemError(int systemError);

// A break that came meanwhile takes effect: "^C" and exit 255
// (posix_console.cc).
void honourBreak();

// A call that a signal interrupts (EINTR) is made again: on network and
// FUSE file systems even an open or a stat can be interrupted, and that is
// no failure of the file. An interruption by a break ends the run instead,
// as the break does wherever it is honoured: a share that never answers
// an open, and answers each interruption, would otherwise keep the run
// for ever. `beforeEachTry` runs first each time: a write that a break
// may end looks at the break there. close is the exception (closeFile),
// and so is the lock wait's flock, whose interruptions are the wait's own
// steps (lockWaiting). While a bulletin is written and cut its signals are
// held (posix_output.cc), so no break interrupts a call there.
template <typename Call, typename BeforeEachTry>
auto resumed(Call call, BeforeEachTry beforeEachTry) {
  for (;;) {
    beforeEachTry();
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    honourBreak();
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

// An inherited descriptor on the file `fd` is open on that the run kept
// because it holds a lock (process_start_posix.cc), or -1.
int inheritedLockOn(int fd);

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

// The board directory opened for reading (its listing, --check's look at
// its lock): for ranker --check without stamping its access time where
// the kernel allows. -1 with errno.
int openBoardToRead();

// --- What a bulletin's open will meet (posix_bulletin_decision.cc) ----------

constexpr std::size_t PATH_CAPACITY = 4096;

// What lies where a bulletin's open leads.
enum class BulletinPlace { Missing, Regular, Directory, Fifo, Device, Other };

// The one answer to "which file will this bulletin's open write, and what
// is there?", which the run's open, ranker --check's look and the
// confinement's rules all take.
//
// The way there is walked one name at a time through path-only
// descriptors that follow no link, so each symbolic link met (the
// bulletin's own, one in its target's path, one that leads on) is judged
// by its owner through the very descriptor it is then read from: the link
// judged is the link followed. The walk ends in a folder reached so, and
// the file's name there, which is no link.
struct BulletinDecision {
  // Every field is zero until decideBulletin makes the decision, so that
  // a table of them costs no memory until a bulletin is decided; the
  // descriptors mean something only once `decided`. The fields every
  // decision writes come first: a plain file's decision touches the
  // decision's first bytes only.
  bool decided = false;
  // The entry is a symbolic link, judged.
  bool link = false;
  BulletinPlace place = BulletinPlace::Missing;
  // The refusal (a link not trusted, a listing that failed, a path that
  // cannot lead anywhere), 0 when the open may be made; `reason` says why.
  int error = 0;
  // The walk's end: the folder (-1: the board directory) and the name in
  // it, and, when something is there and the walk met a link, that file as
  // a path-only descriptor. Held until forgetDecision.
  int folderFd = 0;
  int fileFd = 0;
  struct stat status {};  // of what is there
  // The directory entry the open goes through: the name as spelt, or the
  // one existing file in another letter case.
  char entry[NAME_CAPACITY] = {};
  char leaf[NAME_CAPACITY] = {};
  // Several files in other letter cases, none spelt as asked: the
  // bulletin is made beside them, and this names them; else empty.
  char others[256] = {};
  // Where the walk ends, as the sysop would spell it: the entry itself,
  // or the file the links lead to.
  char target[PATH_CAPACITY] = {};
  // Where a missing bulletin will be made: "." or a link's folder; only
  // for a missing bulletin.
  char folder[PATH_CAPACITY] = {};
  // Only for a refusal.
  char reason[1024] = {};
};

// Decides for a bulletin's name. Looks only: nothing is opened for writing,
// created or stamped. An earlier decision in `decision` is forgotten first.
// Returns decision->error.
int decideBulletin(const char* name, BulletinDecision* decision);

// Closes the descriptors a decision holds; its words stay.
void forgetDecision(BulletinDecision* decision);

// Opens the file a decision leads to, by its name in the folder reached,
// following no link: a link put there since is refused (ELOOP). A system
// call's result: the descriptor, or -1 with errno.
int openDecidedFile(const BulletinDecision& decision, int flags, mode_t mode);

// The same file, the decision's `status` of it and `now` alike.
bool sameFile(const struct stat& decided, const struct stat& now);

// Whether the directory entry `entry` still leads to the file `opened`
// describes: is it, or through trusted links leads to it. 1 it does, with
// the file's status now in `*now` (when not null); 0 it does not
// (renamed, removed, another file put in its place); -1, with errno, when
// the look itself failed.
int entryLeadsTo(const char* entry, const struct stat& opened,
                 struct stat* now);

// ranker --check's look (posix_bulletin_look.cc): what the open of a
// decided bulletin would meet beyond the decision, as far as it can be told
// without opening it: a file or folder this user may not write, a
// directory in its place, an input, a socket, the terminal with none to be
// had. 0 or the code, the failure reason then saying why; `note`, when not
// null, gets (NOTE_CAPACITY bytes) what a run will do that cannot be told
// ahead.
constexpr std::size_t NOTE_CAPACITY = 256;
int predictOpen(const BulletinDecision& decision, char* note);

// The whole look at a bulletin's name: its spellings, its decision (in
// `decision`, held until forgotten) and the prediction.
int lookAtBulletin(const char* name, BulletinNameLook* look,
                   BulletinDecision* decision);

// --- A bulletin's life (posix_bulletin.cc) ----------------------------------

// What the confinement's rules must still allow for one bulletin: nothing
// (opened ahead, or refused), a file to open at its own step (a FIFO, a
// device, a lease met ahead), a file to make in a folder, or, with no room
// left to keep its outcome, anything its step may meet: the rules cannot
// then be made whole.
enum class BulletinNeed { Nothing, OpenThere, MakeInFolder, Unkept };

// Opens the bulletin ahead as its step would, if it is a regular file,
// without creating or cutting anything, and keeps the outcome, descriptor
// or failure, for that step; anything else in its place is opened at its
// step only. For ranker --check only its look is made and kept. Returns
// what the rules must still allow, and in `*fd` the judged descriptor of
// the file or folder that is (-1 for a file to make in the board
// directory), held until the bulletin's step.
BulletinNeed openBulletinAhead(const char* name, int* fd);

// The signals a bulletin's write held, kept held past its close for the
// next bulletin, are let go: at every point where a run may wait or show
// something (honourBreak, standard error, the exit) and before any open
// but the hand-over of a bulletin opened ahead.
void letLingeringHoldGo();

// Opens the board directory for its lock, ahead of the confinement
// (posix_locks.cc).
void openBoardAhead();

// True for ranker --check, whose inputs are opened for reading only and
// whose bulletins are only looked at (posix_files.cc).
bool lookingOnly();

// --- Opening (posix_files.cc) ------------------------------------------------

// Opens `path`, waiting out another process's lease on it (see there);
// `shown` is the file's name for the operator. 0 or the code.
int openWaitingOutLeases(const char* path, const char* shown, int flags,
                         mode_t mode, int* fd);

// The same of `path` in the folder `folderFd` (-1: the working directory).
int openWaitingOutLeasesAt(int folderFd, const char* path, const char* shown,
                           int flags, mode_t mode, int* fd);

int statusOf(int fd, struct stat* status);

// What an open for writing (W_OK), or the making of an entry in a folder
// (W_OK | X_OK), would meet, asked without opening anything, with the
// effective ids as the open itself is judged: ranker --check's prediction
// for an input and for a bulletin. 0 or the code.
int mayWrite(const char* path, int mode);

// The same of the name `name` in the folder `folderFd` (-1: the working
// directory).
int mayWriteAt(int folderFd, const char* name, int mode);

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

// --- Inputs opened ahead of the confinement (posix_files.cc) -----------------

// Opens the input as openForReading (or, readWrite, openForReadWrite)
// would, and keeps the descriptor or the failure, reason included, for
// that call, which then hands it over instead of opening anything. A file
// opened read-write is kept through a read-only descriptor.
void openInputAhead(const char* name, bool readWrite);

// The descriptor kept for the input, or -1 when its open failed.
int inputOpenedAhead(const char* name);

// --- Owners (posix_ownership.cc) --------------------------------------------

// Learns, before the run is confined, what the decisions and the refusals
// need to know of owners and could not ask once confined: the accounts'
// names, the overflow id, the board directory's owner and group, and what
// this run may do as root. Before it, each is asked afresh.
void learnOwnersAhead();

// A user's account name, from the list learnOwnersAhead kept; empty where
// the list does not name it.
std::string accountUserName(uid_t user);

// The id an owner this user namespace cannot map reads as
// (/proc/sys/kernel/overflowuid).
long long overflowUser();

// The board directory's owner, or -1 where it cannot be learnt.
long long boardOwner();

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

// The filter installSystemCallFilter installs in process `ownPid` whose
// console is descriptor `console`, and which may give a bulletin it makes
// to `owner` (ownerOfNewBulletins), written to `program` (room for
// SYSTEM_CALL_FILTER_CAPACITY instructions): its length, or 0 where the build
// has none. The filter's test runs it as the kernel would, without installing
// it.
inline constexpr std::size_t SYSTEM_CALL_FILTER_CAPACITY = 200;
std::size_t systemCallFilter(sock_filter* program, std::uint32_t ownPid,
                             std::uint32_t console, NewFileOwner owner);

}  // namespace posix
