// The POSIX platform's bulletins: the open, ahead of the confinement or at
// the bulletin's step, the write and the cut with the signal hold, and the
// look at a bulletin's name for --check. What the open will meet is decided
// in posix_bulletin_decision.cc; the locks are posix_locks.cc's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/linux/posix_platform.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

// --- Bulletins ---------------------------------------------------------------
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

struct OutputFile {
  int fd = -1;
  bool regular = false;
  off_t earlierSize = 0;  // the size the file had once it was locked
  off_t written = 0;      // the bytes this run has written, from the start
  bool holdingSignals = false;
};

constexpr int MAX_OUTPUT_FILES = 8;
OutputFile outputs[MAX_OUTPUT_FILES];

OutputFile* outputFor(int fd) {
  for (OutputFile& output : outputs) {
    if (output.fd == fd) return &output;
  }
  return nullptr;
}

// --- The signal hold, from a bulletin's write to its cut ---------------------

sigset_t savedSignalMask;
int signalHolds = 0;  // regular bulletins open, each holding the signals

void holdSignals(OutputFile& output) {
  output.holdingSignals = true;
  if (signalHolds++ > 0) return;
  sigset_t held;
  sigfillset(&held);  // SIGKILL and SIGSTOP cannot be held, and stay out
  sigprocmask(SIG_BLOCK, &held, &savedSignalMask);
}

// What was held meanwhile is handled now: a break is recorded for the next
// console output, anything else takes effect.
void releaseSignals(OutputFile& output) {
  if (!output.holdingSignals) return;
  output.holdingSignals = false;
  if (--signalHolds > 0) return;
  sigprocmask(SIG_SETMASK, &savedSignalMask, nullptr);
}

// --- The cut -----------------------------------------------------------------

// Where no cut can be made, the earlier run's bytes behind this run's are
// overwritten with NUL bytes. True when all of them are.
bool blankEarlierTail(const OutputFile& output) {
  static const char zeros[4096] = {};
  for (off_t at = output.written; at < output.earlierSize;) {
    std::size_t count = static_cast<std::size_t>(
        std::min<off_t>(output.earlierSize - at, sizeof zeros));
    ssize_t done = resumed([&] { return pwrite(output.fd, zeros, count, at); });
    if (done <= 0) return false;
    at += done;
  }
  return true;
}

// Leaves only this run's bytes in the file: cut to what was written, or,
// if that cannot be done, to nothing, or else the earlier tail blanked. 0,
// or the first call's error, with a reason that says what became of the
// file.
int cutToThisRunsBytes(const OutputFile& output) {
  if (!output.regular || output.earlierSize <= output.written) return 0;
  if (resumed([&] { return ftruncate(output.fd, output.written); }) == 0) {
    return 0;
  }
  int error = mapSystemError(errno);
  std::string reason = lastFailureReason();
  if (resumed([&] { return ftruncate(output.fd, 0); }) == 0) {
    reason += "; the file could not be cut at this run's end and is left empty";
  } else if (blankEarlierTail(output)) {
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

// --- Opening a bulletin ------------------------------------------------------

// O_NONBLOCK: a FIFO with no reader is "not ready" instead of a hang.
constexpr int OUTPUT_FLAGS = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The rest of a bulletin's open, its descriptor `fd` had: the lock, the
// status and the same-file check, then the signal hold of a regular file.
// `error` is a failure already met, which closes the descriptor.
int takeOutput(OutputFile& output, int fd, const char* name, int error,
               FileHandle* file) {
  // The lock comes before the status: the size is the one this run's cut
  // must reckon with, after whatever another run did before letting go.
  if (error == 0) error = lockWaiting(fd, name);
  struct stat status;
  if (error == 0) error = statusOf(fd, &status);
  const InputIdentity* input = error == 0 ? inputSameAs(status) : nullptr;
  if (input != nullptr) error = refuseAsInput(*input);
  // A regular file ignores O_NONBLOCK; a FIFO or a device keeps it, and its
  // writes wait as the console's do (writeWaiting).
  bool regular = error == 0 && S_ISREG(status.st_mode);
  output = {fd, regular, regular ? status.st_size : 0, 0, false};
  if (error != 0) {
    close(fd);
    output = OutputFile{};
    return error;
  }
  if (output.regular) holdSignals(output);
  *file = fd;
  return 0;
}

// The open of a decided bulletin: the judged link's target, or the entry
// itself following no link, so that nothing put in its place since the
// decision is followed. At the bulletin's step a missing file is made, and
// another process's lease is waited out.
int openDecided(const BulletinDecision& decision, int* fd) {
  if (decision.error != 0) {
    setFailureReason(decision.reason);
    return decision.error;
  }
  int flags = OUTPUT_FLAGS | O_CREAT | (decision.link ? 0 : O_NOFOLLOW);
  return openWaitingOutLeases(decision.target, decision.entry, flags, 0666, fd);
}

// A link put in the entry's place since the decision is judged afresh.
int openAtStep(const char* name, BulletinDecision& decision, FileHandle* file) {
  OutputFile* output = outputFor(-1);
  if (output == nullptr) return mapSystemError(EMFILE);
  int fd = -1;
  int error = openDecided(decision, &fd);
  if (error != 0 && errno == ELOOP && !decision.link) {
    decideBulletin(name, &decision);
    error = openDecided(decision, &fd);
  }
  if (error != 0) return error;
  return takeOutput(*output, fd, decision.entry, 0, file);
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

// --- Bulletins opened ahead of the confinement -------------------------------
//
// Before the run is confined each bulletin is opened as its step would open
// it, but nothing is made and nothing is cut: a run that stops early leaves
// every bulletin's bytes and times as they were. The step then takes what
// this open met, the descriptor or the failure with its reason, so every
// error still comes at its own step and in its order; a descriptor keeps
// the rights it was opened with, so the confined run needs no rule for it.
// An open that would wait is not waited for here (a lease, a FIFO with no
// reader), and one that finds no descriptor left is not kept: each is made
// again at its step, as in an unconfined run.

// Small, so that a run whose bulletins are all there touches little
// memory: the decisions and looks, large, lie apart and are touched only
// for a bulletin that needs one.
struct BulletinAhead {
  const char* name = nullptr;  // as the run asks for it (kept to its end)
  int fd = -1;                 // opened ahead
  int error = 0;               // or the failure met ahead
  bool decided = false;        // its decision is kept for the step's open
  bool looked = false;         // ranker --check: the look, made ahead
  int lookError = 0;
  char reason[512];
};

BulletinAhead ahead[MAX_RUN_BULLETINS];
BulletinDecision decisions[MAX_RUN_BULLETINS];  // each of ahead[i]
BulletinNameLook looks[MAX_RUN_BULLETINS];

BulletinDecision& decisionOf(const BulletinAhead& bulletin) {
  return decisions[&bulletin - ahead];
}

BulletinNameLook& lookOf(const BulletinAhead& bulletin) {
  return looks[&bulletin - ahead];
}

BulletinAhead* aheadFor(const char* name) {
  for (BulletinAhead& bulletin : ahead) {
    if (bulletin.name != nullptr && std::strcmp(bulletin.name, name) == 0) {
      return &bulletin;
    }
  }
  return nullptr;
}

// Handed over, the slot keeps nothing: a later open of the name is made
// afresh.
void release(BulletinAhead& bulletin) {
  bulletin.name = nullptr;
  bulletin.fd = -1;
  bulletin.error = 0;
  bulletin.decided = false;
  bulletin.looked = false;
  bulletin.lookError = 0;
}

void keepFailure(BulletinAhead& bulletin, int error) {
  bulletin.error = error;
  std::snprintf(bulletin.reason, sizeof bulletin.reason, "%s",
                lastFailureReason());
}

bool opensLater(int systemError) {
  return systemError == EWOULDBLOCK || systemError == ENXIO ||
         systemError == EMFILE || systemError == ENFILE;
}

// What the step's open still needs once the decision is made: none when
// the decision refuses, else the file there or the folder to make it in.
BulletinNeed needOf(const BulletinDecision& decision, const char** path) {
  if (decision.error != 0 || decision.place == BulletinPlace::Directory) {
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) {
    *path = decision.folder;
    return BulletinNeed::MakeInFolder;
  }
  *path = decision.target;
  return BulletinNeed::OpenThere;
}

BulletinNeed openDecidedAhead(BulletinAhead& bulletin, const char** path) {
  BulletinDecision& decision = decisionOf(bulletin);
  bulletin.decided = true;
  if (decideBulletin(bulletin.name, &decision) != 0) {
    bulletin.decided = false;
    if (decision.error == ERROR_NO_FILE_HANDLE) return BulletinNeed::Unkept;
    keepFailure(bulletin, decision.error);
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) return needOf(decision, path);
  int flags = OUTPUT_FLAGS | (decision.link ? 0 : O_NOFOLLOW);
  int fd = resumed([&] { return open(decision.target, flags); });
  if (fd >= 0) {
    bulletin.fd = fd;
    bulletin.decided = false;
    return BulletinNeed::Nothing;
  }
  if (opensLater(errno) || errno == ENOENT || errno == ELOOP) {
    return needOf(decision, path);
  }
  keepFailure(bulletin, mapSystemError(errno));
  bulletin.decided = false;
  return BulletinNeed::Nothing;
}

}  // namespace

namespace {

// --- Looking at a bulletin's name --------------------------------------------

// Every existing spelling of the name, in byte order, so the same
// directory always reads the same; none when it cannot be listed. A
// listing that fails is the run's failure too.
int listSpellings(const char* name, BulletinNameLook* look) {
  std::vector<std::string> names;
  Listing listing = namesIgnoringCase(name, names);
  if (listing == Listing::Failed) return mapSystemError(errno);
  if (listing == Listing::Unopened) names.clear();
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& found : names) {
    if (!list.empty()) list += ", ";
    list += found;
  }
  look->spellings = static_cast<int>(names.size());
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                list.c_str());
  return 0;
}

// The folder a linked bulletin is written in, when it lies outside the
// working directory and everything beneath it.
void noteFolderOutside(const BulletinDecision& decision,
                       BulletinNameLook* look) {
  if (!decision.link) return;
  char board[PATH_CAPACITY];
  char folder[PATH_CAPACITY];
  const char* written = decision.place == BulletinPlace::Missing
                            ? decision.folder
                            : decision.target;
  if (realpath(".", board) == nullptr || realpath(written, folder) == nullptr) {
    return;
  }
  if (decision.place != BulletinPlace::Missing) {
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) *(slash == folder ? slash + 1 : slash) = '\0';
  }
  std::size_t length = std::strlen(board);
  bool inside =
      std::strncmp(folder, board, length) == 0 &&
      (folder[length] == '\0' || folder[length] == '/' || length == 1);
  if (inside) return;
  std::size_t kept =
      std::min(std::strlen(folder), sizeof look->outsideFolder - 1);
  std::memcpy(look->outsideFolder, folder, kept);
  look->outsideFolder[kept] = '\0';
}

// The look of ranker --check: the decision, and what the open would meet
// beyond it, as far as can be told without writing.
int lookNow(const char* name, BulletinNameLook* look,
            BulletinDecision& decision) {
  *look = BulletinNameLook{};
  decision = BulletinDecision{};
  decision.error = ERROR_OTHER_FAILURE;  // not decided
  int error = listSpellings(name, look);
  if (error != 0) return error;
  decideBulletin(name, &decision);
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", decision.entry);
  noteFolderOutside(decision, look);
  return predictOpen(decision);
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

// ranker --check looks ahead instead, and is confined as the run would
// be: what the run opens ahead needs no rule, the rest what the run's step
// would need. A look that finds no descriptor left is made again at its
// step, once the inputs are closed, as the run's open would be made then.
BulletinNeed lookAhead(BulletinAhead& bulletin, const char** path) {
  bulletin.looked = true;
  bulletin.lookError =
      lookNow(bulletin.name, &lookOf(bulletin), decisionOf(bulletin));
  std::snprintf(bulletin.reason, sizeof bulletin.reason, "%s",
                lastFailureReason());
  if (bulletin.lookError == ERROR_NO_FILE_HANDLE) {
    release(bulletin);
    return BulletinNeed::Unkept;
  }
  if (decisionOf(bulletin).place == BulletinPlace::Regular) {
    return BulletinNeed::Nothing;
  }
  return needOf(decisionOf(bulletin), path);
}

}  // namespace

BulletinNeed posix::openBulletinAhead(const char* name, const char** path) {
  BulletinAhead* bulletin = aheadFor(name);
  for (BulletinAhead& free : ahead) {
    if (bulletin == nullptr && free.name == nullptr) bulletin = &free;
  }
  if (bulletin == nullptr) return BulletinNeed::Unkept;
  release(*bulletin);
  bulletin->name = name;
  if (openingToLookOnly()) return lookAhead(*bulletin, path);
  int fd = openPlain(name);
  if (fd >= 0) {
    bulletin->fd = fd;
    return BulletinNeed::Nothing;
  }
  // No descriptor left even to decide: its step decides and opens it, once
  // the bulletins before it have given theirs back.
  if (errno == EMFILE || errno == ENFILE) {
    release(*bulletin);
    return BulletinNeed::Unkept;
  }
  return openDecidedAhead(*bulletin, path);
}

int createOrTruncate(const char* name, FileHandle* file) {
  int error = lockBoardOnce();
  if (error != 0) return error;
  BulletinAhead* kept = aheadFor(name);
  BulletinAhead none;
  BulletinAhead& taken = kept != nullptr ? *kept : none;
  if (taken.error != 0) {
    setFailureReason(taken.reason);
    error = taken.error;
    release(taken);
    return error;
  }
  int fd = taken.fd >= 0 || taken.decided ? taken.fd : openPlain(name);
  if (fd >= 0) {
    release(taken);
    OutputFile* output = outputFor(-1);
    if (output == nullptr) {
      close(fd);
      return mapSystemError(EMFILE);
    }
    return takeOutput(*output, fd, name, 0, file);
  }
  static BulletinDecision decidedNow;
  BulletinDecision& decision = taken.decided ? decisionOf(taken) : decidedNow;
  if (!taken.decided) decideBulletin(name, &decision);
  release(taken);
  return openAtStep(name, decision, file);
}

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  BulletinAhead* kept = aheadFor(name);
  if (kept == nullptr || !kept->looked) {
    static BulletinDecision decision;
    return lookNow(name, look, decision);
  }
  *look = lookOf(*kept);
  setFailureReason(kept->reason);
  int error = kept->lookError;
  release(*kept);
  return error;
}

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  OutputFile* output = outputFor(file);
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = writeWaiting(file, next, count);
    if (written <= 0) {
      int error = written < 0 ? mapSystemError(errno) : ERROR_DISK_FULL;
      if (written == 0) {
        setFailureReason("the file took fewer bytes than were written");
      }
      if (output != nullptr) {
        // Nothing written yet: the earlier file is still whole.
        std::string reason = lastFailureReason();
        if (output->written > 0 && cutToThisRunsBytes(*output) != 0) {
          reason += "; ";
          reason += lastFailureReason();
        }
        setFailureReason(reason);
        // The run stops: its report must be breakable.
        releaseSignals(*output);
      }
      return error;
    }
    if (output != nullptr) output->written += written;
    next += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

int closeFile(FileHandle file) {
  OutputFile* output = outputFor(file);
  int error = output != nullptr ? cutToThisRunsBytes(*output) : 0;
  // On Linux the descriptor is gone even when close is interrupted, so
  // EINTR is not a failure and the close is never made again.
  if (close(file) < 0 && errno != EINTR && error == 0) {
    error = mapSystemError(errno);
  }
  if (output != nullptr) {
    releaseSignals(*output);
    *output = OutputFile{};
  }
  return error;
}
