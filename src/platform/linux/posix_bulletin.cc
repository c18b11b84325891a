// One bulletin's life on POSIX, in the order a run meets it, kept in one
// record from its open ahead of the confinement to its close:
//
//  1. ahead of the confinement, the bulletin is decided (what its open
//     will meet, posix_bulletin_decision.cc) and, if it is a regular file,
//     opened for writing; the record keeps the descriptor, the failure, or
//     the decision its step will open by (openBulletinAhead);
//  2. at its step the record's outcome is taken, or the name decided now,
//     and the file opened (openBulletinToRewrite);
//  3. once open it is locked and its status looked at (for one opened
//     ahead, by its name: still the file decided), and a regular file's
//     signals held (takeOpenedAhead, lockAndTake, takeOutput);
//  4. it is written from its start (writeBytes);
//  5. it is cut to this run's bytes, checked to be still under its name,
//     and closed, and the signals let go (closeFile).
//
// ranker --check keeps its look in the same record instead (lookAhead,
// lookAtBulletinName).
#include "platform/linux/posix_bulletin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error_codes.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_inputs.h"
#include "platform/linux/posix_opening.h"
#include "platform/linux/posix_ownership.h"
#include "platform/linux/posix_waits.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

// --- The record --------------------------------------------------------------

// A bulletin's open flags. O_NONBLOCK: a FIFO with no reader is "not ready"
// instead of a hang.
constexpr int OUTPUT_FLAGS = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

enum class Stage : unsigned char {
  Free,          // no bulletin: the record may be taken
  OpenedAhead,   // `fd` is the regular file decided, `entry` and `status`
                 // what the decision found
  RefusedAhead,  // `error`, and why in the room's decision's reason
  DecidedAhead,  // the decision kept in the room for its step, with the
                 // descriptor the confinement's rule was made from
  LookedAhead,   // ranker --check: the room's look, `error`, and why
  Open,          // the run's: being written, cut and closed at closeFile
};

// What a bulletin keeps beyond its record only where its step opens by
// a decision, reports a failure met ahead or hands over --check's look:
// the decision whole, with its long texts (some 10 KiB), and the look.
struct BulletinRoom {
  BulletinDecision decision;
  BulletinNameLook look;
};

// All zero until taken, so the table costs no memory a run does not use;
// small, so that a run whose bulletins were all opened ahead touches a
// few pages for all of them, and its records' rooms not at all.
struct Bulletin {
  const char* name = nullptr;  // as the run asks for it (kept to its end)
  Stage stage = Stage::Free;
  int fd = 0;  // in OpenedAhead and Open only
  int error = 0;
  // The directory entry it was opened through, and the file's status: what
  // the looks at its name at its step and at its close compare.
  char entry[NAME_CAPACITY] = {};
  struct stat status {};
  // Once open.
  bool regular = false;
  bool holdingSignals = false;
  off_t earlierSize = 0;  // the size the file had once it was locked
  off_t written = 0;      // the bytes this run has written, from the start
  // Its room, given with the record; `roomUsed` once anything is kept there.
  BulletinRoom* room = nullptr;
  bool roomUsed = false;
};

// Every bulletin named to the confinement, and room for those a step
// opens without it. Records are taken from the front, and only those ever
// taken are looked through.
constexpr int MAX_BULLETIN_RECORDS = MAX_RUN_BULLETINS + 8;
Bulletin bulletins[MAX_BULLETIN_RECORDS];
BulletinRoom rooms[MAX_BULLETIN_RECORDS];  // bulletins[i]'s is rooms[i]
int recordsUsed = 0;

// The record the confinement kept for the name, or null.
Bulletin* keptFor(const char* name) {
  for (int i = 0; i < recordsUsed; ++i) {
    Bulletin& bulletin = bulletins[i];
    bool kept = bulletin.stage != Stage::Free && bulletin.stage != Stage::Open;
    if (kept && std::strcmp(bulletin.name, name) == 0) return &bulletin;
  }
  return nullptr;
}

Bulletin* freeRecord() {
  for (int i = 0; i < recordsUsed; ++i) {
    if (bulletins[i].stage == Stage::Free) return &bulletins[i];
  }
  if (recordsUsed == MAX_BULLETIN_RECORDS) return nullptr;
  bulletins[recordsUsed].room = &rooms[recordsUsed];
  return &bulletins[recordsUsed++];
}

Bulletin* openFor(FileHandle file) {
  for (int i = 0; i < recordsUsed; ++i) {
    Bulletin& bulletin = bulletins[i];
    if (bulletin.stage == Stage::Open && bulletin.fd == file) return &bulletin;
  }
  return nullptr;
}

// A record taken for `name`: decided, until what its open meets says more.
void take(Bulletin& bulletin, const char* name) {
  bulletin.name = name;
  bulletin.stage = Stage::DecidedAhead;
  bulletin.fd = -1;
  bulletin.error = 0;
  bulletin.entry[0] = '\0';
  bulletin.regular = false;
  bulletin.holdingSignals = false;
  bulletin.earlierSize = 0;
  bulletin.written = 0;
}

// The decision kept in the record's room, used from now on.
BulletinDecision& keptDecision(Bulletin& bulletin) {
  bulletin.roomUsed = true;
  return bulletin.room->decision;
}

// The descriptors a decision kept in the room holds are closed.
void forgetRoom(Bulletin& bulletin) {
  if (bulletin.roomUsed) forgetDecision(&bulletin.room->decision);
}

// The record keeps nothing more: a later open of the name is made afresh.
void release(Bulletin& bulletin) {
  forgetRoom(bulletin);
  bulletin.roomUsed = false;
  bulletin.stage = Stage::Free;
  bulletin.name = nullptr;
  bulletin.fd = -1;
}

void keepFailure(Bulletin& bulletin, int error) {
  bulletin.stage = Stage::RefusedAhead;
  bulletin.error = error;
  BulletinDecision& kept = keptDecision(bulletin);
  std::snprintf(kept.reason, sizeof kept.reason, "%s", lastFailureReason());
  forgetDecision(&kept);
}

// A decision made in `deciding` is kept for the step, its descriptors
// with it.
void keepDecision(Bulletin& bulletin, BulletinDecision& deciding) {
  BulletinDecision& kept = keptDecision(bulletin);
  forgetDecision(&kept);
  kept = deciding;
  deciding.decided = false;  // its descriptors are the kept one's now
}

// --- 1. Ahead of the confinement ---------------------------------------------
//
// Before the run is confined each bulletin that is a regular file is
// opened as its step would open it, but nothing is made and nothing is
// cut: a run that stops early leaves every bulletin's bytes and times as
// they were (though closing what was opened for writing still raises a
// close-after-write event). The step then takes what this open met, the
// descriptor or the failure with its reason, so every error still comes at
// its own step and in its order; a descriptor keeps the rights it was
// opened with, so the confined run needs no rule for it. Anything else in
// a bulletin's place (a FIFO, a device, a socket) is not opened ahead: a
// FIFO's reader would see an end of file, a device's driver would act. It
// is opened at its own step, under a rule made from the descriptor its
// decision judged. An open that would wait (a lease) is not waited for
// here, and one that finds no descriptor left is not kept at all: each is
// made again at its step, as in an unconfined run.
//
// At its step a bulletin opened ahead is looked at again: if its name no
// longer leads to that file (it was renamed, or another put in its place),
// the run decides again and opens what is there now, where the confinement
// lets it; where not, it stops and says the bulletin was replaced.

// The regular file the decision found, opened with `flags` by its name in
// the folder reached, following no link, and accepted only if it is still
// that file: anything else now there is closed unwritten (ESTALE), and a
// link put there refused (ELOOP). Only in the instant between the
// decision's look and this open can another file be put there and be
// opened, unwritten.
int openAsDecided(const BulletinDecision& decision, int flags) {
  int fd = openDecidedFile(decision, flags, 0);
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || !sameFile(decision.status, now))) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// What the confinement's rules must still allow once the decision is
// made: nothing for a refusal, a file opened ahead, a directory or a
// regular file --check only looks at; else the file there or the folder
// to make it in, each by the descriptor the decision judged.
BulletinNeed needOf(Bulletin& bulletin, int* fd) {
  bool kept = bulletin.stage == Stage::DecidedAhead ||
              bulletin.stage == Stage::LookedAhead;
  if (!kept) return BulletinNeed::Nothing;
  const BulletinDecision& decision = keptDecision(bulletin);
  if (decision.error != 0 || decision.place == BulletinPlace::Directory) {
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) {
    *fd = decision.folderFd;
    return BulletinNeed::MakeInFolder;
  }
  if (bulletin.stage == Stage::LookedAhead &&
      decision.place == BulletinPlace::Regular) {
    return BulletinNeed::Nothing;
  }
  if (decision.fileFd < 0) return BulletinNeed::Nothing;
  *fd = decision.fileFd;
  return BulletinNeed::OpenThere;
}

// A regular file opened at its step (a lease met ahead) is let through by
// a rule made from a path-only descriptor of the very file decided.
void holdDecidedFile(BulletinDecision& decision) {
  if (decision.fileFd < 0)
    decision.fileFd = openAsDecided(decision, O_PATH | O_CLOEXEC);
}

// Where each bulletin is decided ahead: the decision moves to the
// record's room only when the step needs it.
BulletinDecision deciding;

// The run's open ahead: the outcome its step will take. 0, or the code of
// a failure kept for the step. A file replaced between the decision and
// the open is decided once more; replaced again, it is left to its step.
int openAhead(Bulletin& bulletin) {
  BulletinDecision& decision = deciding;
  for (int tries = 0;; ++tries) {
    if (decideBulletin(bulletin.name, &decision) != 0) {
      setFailureReason(decision.reason);
      return decision.error;
    }
    bulletin.stage = Stage::DecidedAhead;
    if (decision.place != BulletinPlace::Regular) {
      keepDecision(bulletin, decision);
      return 0;
    }
    int fd = openAsDecided(decision, OUTPUT_FLAGS);
    if (fd >= 0) {
      // The entry and the file's status stay, for the step's look.
      bulletin.stage = Stage::OpenedAhead;
      bulletin.fd = fd;
      std::memcpy(bulletin.entry, decision.entry, sizeof bulletin.entry);
      bulletin.status = decision.status;
      forgetDecision(&decision);
      return 0;
    }
    bool replaced = errno == ESTALE || errno == ELOOP;
    if (replaced && tries == 0) continue;
    // Opened at its step: a lease is waited out there, a replaced file
    // decided again there.
    if (replaced || errno == EWOULDBLOCK) {
      holdDecidedFile(decision);
      keepDecision(bulletin, decision);
      return 0;
    }
    int error = mapSystemError(errno);
    nameNextStepOfRefusal(decision.entry, &decision.status, true);
    nameLinkOfRefusal(decision);
    forgetDecision(&decision);
    return error;
  }
}

// ranker --check looks ahead instead, and is confined as the run would
// be: what the run opens ahead needs no rule, the rest what the run's step
// would need.
int lookAhead(Bulletin& bulletin) {
  bulletin.stage = Stage::LookedAhead;
  BulletinDecision& decision = keptDecision(bulletin);
  bulletin.error =
      lookAtBulletin(bulletin.name, &bulletin.room->look, &decision);
  std::snprintf(decision.reason, sizeof decision.reason, "%s",
                lastFailureReason());
  return bulletin.error;
}

}  // namespace

BulletinNeed posix::openBulletinAhead(const char* name, int* fd) {
  *fd = -1;
  Bulletin* bulletin = keptFor(name);
  if (bulletin != nullptr) release(*bulletin);
  bulletin = freeRecord();
  if (bulletin == nullptr) return BulletinNeed::Unkept;
  take(*bulletin, name);
  int error = lookingOnly() ? lookAhead(*bulletin) : openAhead(*bulletin);
  // With no descriptor left nothing is kept: the step makes its open, or
  // its look, again, once the inputs are closed, as an unconfined run
  // would, and the confinement cannot then be made whole.
  if (error == ERROR_NO_FILE_HANDLE) {
    release(*bulletin);
    return BulletinNeed::Unkept;
  }
  if (error != 0 && bulletin->stage != Stage::LookedAhead) {
    keepFailure(*bulletin, error);
  }
  BulletinNeed need = needOf(*bulletin, fd);
  // Nothing a rule is not made from is held to the step.
  if (need == BulletinNeed::Nothing) forgetRoom(*bulletin);
  return need;
}

namespace {

// --- 3. Once open: the lock, the status, the signal hold ---------------------
//
// A bulletin is rewritten in place and cut to its new length when it is
// closed. That spares the file system freeing and again allocating its
// blocks on every run (on ext4 a truncation to zero forces the new blocks
// to disk at close), which is most of a small board's run. The order of the
// calls keeps every regular bulletin, whatever stops the run, the earlier
// run's whole file, this run's whole file, or a beginning of this run's
// file:
//
//  - everything that can fail before a byte is written is done first: the
//    open, the status (a bulletin that is an input is refused there), the
//    board's lock against a second run, and the bulletin's own lock against
//    any other run that writes the same file (another board linked to it,
//    a board directory that cannot be opened for its lock);
//  - from the write to the cut every signal that can be held is held, the
//    fault signals included, so none sent by another process ends the run
//    between them; it takes effect once the file is whole. A fault of the
//    program's own still ends it at once: the kernel does not hold those;
//  - a write or a cut that fails cuts the file to the bytes this run wrote
//    (or, that failing too, to nothing; or, with no cut to be had at all,
//    overwrites the earlier run's tail with NUL bytes) before the failure
//    is reported.
//
// A bulletin that is no regular file (a FIFO, a device) has nothing to cut.
// It is written as the console is: not under held signals, and a write that
// waits for a reader is ended by a break.
//
// Only a process killed outright (SIGKILL), a power loss between the write
// and the cut, or a file system that can neither cut nor overwrite the file
// can leave this run's start in front of the earlier run's end.

//
// A category's two bulletins are written one after the other with nothing
// between them that can wait: the hold a bulletin's close ends lingers
// into the next bulletin's, when that one was opened ahead, and is let go
// at the first point where the run could wait or show anything
// (letLingeringHoldGo): a console output, a wait, another open, a stop.
// A break or a termination that came meanwhile takes effect there, as it
// would have at that point without the lingering.

sigset_t savedSignalMask;
int signalHolds = 0;       // regular bulletins open, each holding the signals
bool holdLingers = false;  // held still, with no bulletin open

void holdSignals(Bulletin& bulletin) {
  bulletin.holdingSignals = true;
  if (signalHolds++ > 0) return;
  if (holdLingers) {
    holdLingers = false;
    return;
  }
  sigset_t held;
  sigfillset(&held);  // SIGKILL and SIGSTOP cannot be held, and stay out
  sigprocmask(SIG_BLOCK, &held, &savedSignalMask);
}

// What was held meanwhile is handled now: a break is recorded for the next
// console output, anything else takes effect. Once a bulletin is whole
// (`whole`), the hold lingers for the next one instead.
void releaseSignals(Bulletin& bulletin, bool whole) {
  if (!bulletin.holdingSignals) return;
  bulletin.holdingSignals = false;
  if (--signalHolds > 0) return;
  if (whole) {
    holdLingers = true;
    return;
  }
  sigprocmask(SIG_SETMASK, &savedSignalMask, nullptr);
}

}  // namespace

void posix::letLingeringHoldGo() {
  if (!holdLingers) return;
  holdLingers = false;
  sigprocmask(SIG_SETMASK, &savedSignalMask, nullptr);
}

namespace {

// The rest of a bulletin's open, its descriptor `fd` had, opened through
// the directory entry `entry`, once locked: `status` is the file's once
// the lock was held, so its size is the one this run's cut must reckon
// with, after whatever another run did before letting go. A failure
// closes the descriptor and frees the record.
int takeOutput(Bulletin& bulletin, int fd, const char* entry,
               const struct stat& status, FileHandle* file) {
  const InputIdentity* input = inputSameAs(status);
  if (input != nullptr) {
    int error = refuseAsInput(*input);
    close(fd);
    release(bulletin);
    return error;
  }
  bulletin.stage = Stage::Open;
  bulletin.fd = fd;
  // A regular file ignores O_NONBLOCK; a FIFO or a device keeps it, and its
  // writes wait as the console's do (writeWaiting).
  bulletin.regular = S_ISREG(status.st_mode);
  bulletin.earlierSize = bulletin.regular ? status.st_size : 0;
  bulletin.written = 0;
  if (bulletin.entry != entry) {
    std::snprintf(bulletin.entry, sizeof bulletin.entry, "%s", entry);
  }
  bulletin.status = status;
  if (bulletin.regular) holdSignals(bulletin);
  *file = fd;
  return 0;
}

// The lock and the status of a bulletin just opened, then the rest.
int lockAndTake(Bulletin& bulletin, int fd, const char* entry,
                FileHandle* file) {
  int error = lockWaiting(fd, entry);
  struct stat status {};
  if (error == 0) error = statusOf(fd, &status);
  if (error != 0) {
    close(fd);
    release(bulletin);
    return error;
  }
  return takeOutput(bulletin, fd, entry, status, file);
}

// --- 2. At its step: the open ------------------------------------------------

// The failure of a bulletin's open once its name was found to lead
// elsewhere than the file opened ahead: the run decided again, and what
// its name leads to now cannot be written.
int sayReplaced(int error) {
  setFailureReason(
      std::string("was replaced during the run (its name no longer leads "
                  "to the file the run opened first), and what is there "
                  "now: ") +
      lastFailureReason());
  return error;
}

// A bulletin a run as root makes in the board directory is given to the
// board's owner: made with O_EXCL, so that only a file this very open
// made is given away, never one put there meanwhile. 0 with `*fd`, -1
// when the file is not to be (or was not) made so, or the open's code.
int makeGivenAway(const BulletinDecision& decision, int* fd) {
  bool inBoard = decision.place == BulletinPlace::Missing && !decision.link;
  if (!inBoard) return -1;
  warnBeforeMakingAsRoot(decision.entry);
  if (!givesNewBulletinsAway()) return -1;
  int error = openWaitingOutLeasesAt(
      decision.folderFd, decision.leaf, decision.entry,
      OUTPUT_FLAGS | O_NOFOLLOW | O_CREAT | O_EXCL, 0666, fd);
  if (error != 0) return errno == EEXIST ? -1 : error;
  giveNewBulletinAway(*fd, decision.entry);
  return 0;
}

// The open of the bulletin's decision at its step: a missing file is made
// in the folder the walk reached, and another process's lease is waited
// out. A link put in the file's place since the decision is decided afresh.
int openDecided(Bulletin& bulletin, FileHandle* file) {
  BulletinDecision& decision = keptDecision(bulletin);
  int fd = -1;
  for (int tries = 0;; ++tries) {
    if (decision.error != 0) {
      setFailureReason(decision.reason);
      release(bulletin);
      return decision.error;
    }
    if (tries == 0 && decision.place == BulletinPlace::Missing) {
      warnOfOtherSpellings(decision);
    }
    int error = makeGivenAway(decision, &fd);
    if (error < 0) {
      error = openWaitingOutLeasesAt(
          decision.folderFd, decision.leaf, decision.entry,
          OUTPUT_FLAGS | O_NOFOLLOW | O_CREAT, 0666, &fd);
    }
    if (error == 0) break;
    if (errno != ELOOP || tries > 0) {
      if (decision.place == BulletinPlace::Regular) {
        nameNextStepOfRefusal(decision.entry, &decision.status, true);
      }
      nameLinkOfRefusal(decision);
      release(bulletin);
      return error;
    }
    decideBulletin(bulletin.name, &decision);
  }
  forgetDecision(&decision);
  return lockAndTake(bulletin, fd, decision.entry, file);
}

// The same place: the same file, or the same folder to make it in.
bool samePlace(const BulletinDecision& was, const BulletinDecision& now) {
  if (was.place != now.place || now.error != 0) return false;
  if (now.place != BulletinPlace::Missing) {
    return sameFile(was.status, now.status);
  }
  struct stat wasFolder;
  struct stat nowFolder;
  return std::strcmp(was.leaf, now.leaf) == 0 &&
         fstatat(was.folderFd >= 0 ? was.folderFd : AT_FDCWD, ".", &wasFolder,
                 0) == 0 &&
         fstatat(now.folderFd >= 0 ? now.folderFd : AT_FDCWD, ".", &nowFolder,
                 0) == 0 &&
         sameFile(wasFolder, nowFolder);
}

// A decision made again at the step, beside the one kept.
BulletinDecision redecided;

// The step's open of a bulletin decided ahead but not opened: it is
// decided again, and where it now leads elsewhere than the confinement
// was told, a failure says it was replaced.
int openDecidedAgain(Bulletin& bulletin, FileHandle* file) {
  const BulletinDecision& was = keptDecision(bulletin);
  decideBulletin(bulletin.name, &redecided);
  bool same = samePlace(was, redecided);
  // Confined, the run may no longer list the board: the other spellings
  // met ahead are still the ones beside the file it makes.
  if (same && redecided.others[0] == '\0') {
    std::memcpy(redecided.others, was.others, sizeof redecided.others);
  }
  keepDecision(bulletin, redecided);
  int error = openDecided(bulletin, file);
  return error != 0 && !same ? sayReplaced(error) : error;
}

// The step's open of a bulletin opened ahead: the file opened, if its
// name still leads there once it is locked; else what the name leads to
// now. The look at the name gives the status the cut reckons with.
int takeOpenedAhead(Bulletin& bulletin, FileHandle* file) {
  int fd = bulletin.fd;
  int error = lockWaiting(fd, bulletin.entry);
  if (error != 0) {
    close(fd);
    release(bulletin);
    return error;
  }
  struct stat now;
  int same = entryLeadsTo(bulletin.entry, bulletin.status, &now);
  if (same == 1) return takeOutput(bulletin, fd, bulletin.entry, now, file);
  int lookError = errno;
  close(fd);
  bulletin.fd = -1;
  if (same < 0) {
    release(bulletin);
    return mapSystemError(lookError);
  }
  decideBulletin(bulletin.name, &keptDecision(bulletin));
  error = openDecided(bulletin, file);
  return error != 0 ? sayReplaced(error) : error;
}

// Nearly every run finds each bulletin as the run before left it: there,
// under its name, and no symbolic link. An open that follows no link takes
// such a file at once, with no look at the name first, and no link can be
// put in its place between a look and the open: the decision's first
// question, answered by the open itself. -1 when it cannot be had so,
// whatever the reason (missing, a link, a lease, a failure): the name is
// then decided on, which meets that reason again and answers it.
int openPlain(const char* name) {
  return resumed([&] { return open(name, OUTPUT_FLAGS | O_NOFOLLOW); });
}

// A bulletin the confinement kept nothing for (none was asked for, or no
// descriptor was left): opened now, in a record of its own.
int openUnkept(const char* name, FileHandle* file) {
  Bulletin* bulletin = freeRecord();
  if (bulletin == nullptr) return mapSystemError(EMFILE);
  take(*bulletin, name);
  int fd = openPlain(name);
  if (fd >= 0) return lockAndTake(*bulletin, fd, name, file);
  decideBulletin(name, &keptDecision(*bulletin));
  return openDecided(*bulletin, file);
}

}  // namespace

int openBulletinToRewrite(const char* name, FileHandle* file) {
  int error = lockBoardOnce();
  if (error != 0) return error;
  Bulletin* kept = keptFor(name);
  // Only the hand-over of a descriptor opened ahead keeps a lingering hold:
  // any other open may wait for a share or a lease.
  if (kept == nullptr || kept->stage != Stage::OpenedAhead) {
    letLingeringHoldGo();
  }
  if (kept == nullptr) return openUnkept(name, file);
  switch (kept->stage) {
    case Stage::OpenedAhead:
      return takeOpenedAhead(*kept, file);
    case Stage::DecidedAhead:
      return openDecidedAgain(*kept, file);
    case Stage::RefusedAhead:
      setFailureReason(keptDecision(*kept).reason);
      error = kept->error;
      release(*kept);
      return error;
    default:
      // A look of ranker --check: the open is made afresh.
      release(*kept);
      return openUnkept(name, file);
  }
}

namespace {

// --- 4. The write ------------------------------------------------------------

// Where no cut can be made, the earlier run's bytes behind this run's are
// overwritten with NUL bytes. True when all of them are.
bool blankEarlierTail(const Bulletin& bulletin) {
  static const char zeros[4096] = {};
  for (off_t at = bulletin.written; at < bulletin.earlierSize;) {
    std::size_t count = static_cast<std::size_t>(
        std::min<off_t>(bulletin.earlierSize - at, sizeof zeros));
    ssize_t done =
        resumed([&] { return pwrite(bulletin.fd, zeros, count, at); });
    if (done <= 0) return false;
    at += done;
  }
  return true;
}

// Leaves only this run's bytes in the file: cut to what was written, or,
// if that cannot be done, to nothing, or else the earlier tail blanked. 0,
// or the first call's error, with a reason that says what became of the
// file.
int cutToThisRunsBytes(const Bulletin& bulletin) {
  if (!bulletin.regular || bulletin.earlierSize <= bulletin.written) return 0;
  if (resumed([&] { return ftruncate(bulletin.fd, bulletin.written); }) == 0) {
    return 0;
  }
  int error = mapSystemError(errno);
  std::string reason = lastFailureReason();
  if (resumed([&] { return ftruncate(bulletin.fd, 0); }) == 0) {
    reason += "; the file could not be cut at this run's end and is left empty";
  } else if (blankEarlierTail(bulletin)) {
    reason +=
        "; the file cannot be cut: the earlier run's bytes behind this "
        "run's are overwritten with NUL bytes";
  } else {
    reason +=
        "; the file can be neither cut nor overwritten: the earlier run's "
        "bytes stay behind this run's";
  }
  setFailureReason(reason);
  return error;
}

// A write to a bulletin that is no regular file: when the reader is slow
// the write waits, in steps, and a break ends the wait.
ssize_t writeWaiting(int fd, const char* bytes, std::size_t count) {
  for (;;) {
    ssize_t written = resumed([&] { return write(fd, bytes, count); });
    if (written >= 0 || errno != EAGAIN) return written;
    honourBreak();
    pollfd watch{fd, POLLOUT, 0};
    resumed([&] { return poll(&watch, 1, 100); });
  }
}

// A failed write: the reason, and what became of the file.
int writeFailed(Bulletin* bulletin, ssize_t written) {
  int error = written < 0 ? mapSystemError(errno) : ERROR_DISK_FULL;
  if (written == 0) {
    setFailureReason("the file took fewer bytes than were written");
  }
  if (bulletin == nullptr) return error;
  // Nothing written yet: the earlier file is still whole.
  std::string reason = lastFailureReason();
  if (bulletin->written > 0 && cutToThisRunsBytes(*bulletin) != 0) {
    reason += "; ";
    reason += lastFailureReason();
  }
  setFailureReason(reason);
  // The run stops: its report must be breakable.
  releaseSignals(*bulletin, false);
  return error;
}

}  // namespace

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  Bulletin* bulletin = openFor(file);
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = writeWaiting(file, next, count);
    if (written <= 0) return writeFailed(bulletin, written);
    if (bulletin != nullptr) bulletin->written += written;
    next += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

namespace {

// --- 5. The cut and the close ------------------------------------------------

// A regular bulletin whose name no longer leads to it once it is written
// (renamed, or another file put in its place while the run waited for
// its lock or wrote it) is no bulletin of this run: the run stops rather
// than complete with its file under another name.
int stillUnderItsName(const Bulletin& bulletin) {
  if (!bulletin.regular) return 0;
  int leads = entryLeadsTo(bulletin.entry, bulletin.status, nullptr);
  if (leads < 0) return mapSystemError(errno);
  if (leads > 0) return 0;
  setFailureReason(
      "was replaced during the run, while it was written: this run's "
      "bulletin is in the file that was under that name, and the name now "
      "leads elsewhere or nowhere");
  return ERROR_ACCESS_DENIED;
}

}  // namespace

int closeFile(FileHandle file) {
  Bulletin* bulletin = openFor(file);
  int error = bulletin != nullptr ? cutToThisRunsBytes(*bulletin) : 0;
  if (error == 0 && bulletin != nullptr) error = stillUnderItsName(*bulletin);
  // On Linux the descriptor is gone even when close is interrupted, so
  // EINTR is not a failure and the close is never made again.
  if (close(file) < 0 && errno != EINTR && error == 0) {
    error = mapSystemError(errno);
  }
  if (bulletin != nullptr) {
    releaseSignals(*bulletin, error == 0);
    release(*bulletin);
  }
  return error;
}

// --- ranker --check's look ---------------------------------------------------

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  Bulletin* kept = keptFor(name);
  if (kept == nullptr || kept->stage != Stage::LookedAhead) {
    static BulletinDecision decision;
    int error = lookAtBulletin(name, look, &decision);
    forgetDecision(&decision);
    return error;
  }
  *look = kept->room->look;
  setFailureReason(keptDecision(*kept).reason);
  int error = kept->error;
  release(*kept);
  return error;
}
