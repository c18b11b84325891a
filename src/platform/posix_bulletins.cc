// The POSIX platform's bulletins: the output file, its write and cut with
// the signal hold, the links a bulletin may follow, and the look at a
// bulletin's name for --check. The locks are posix_locks.cc's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/posix_platform.h"

using namespace posix;

namespace {

// --- Links planted by another user -------------------------------------------

// A bulletin's symbolic link is followed only when its owner is the run's
// own user or the board directory's owner, the rule the kernel applies in
// sticky directories (fs.protected_symlinks): otherwise whoever may write
// the board directory could make a root run overwrite or create any file.
// `link` is what lstat found under the name.
int refuseUntrustedLink(const struct stat& link) {
  if (!S_ISLNK(link.st_mode) || link.st_uid == geteuid()) return 0;
  struct stat board;
  if (resumed([&] { return stat(".", &board); }) == 0 &&
      board.st_uid == link.st_uid) {
    return 0;
  }
  setFailureReason("is a symbolic link owned by user " +
                   std::to_string(link.st_uid) +
                   ", neither this run's user nor the board directory's "
                   "owner; it is not followed");
  return ERROR_ACCESS_DENIED;
}

// What lstat finds under `name`; all zero (no link) when nothing is there.
struct stat linkStatus(const char* name) {
  struct stat link {};
  if (resumed([&] { return lstat(name, &link); }) != 0) link = {};
  return link;
}

// The link found before the open is still the one there after it.
bool sameLinkStill(const char* name, const struct stat& before) {
  if (!S_ISLNK(before.st_mode)) return true;
  struct stat now;
  return resumed([&] { return lstat(name, &now); }) == 0 &&
         now.st_ino == before.st_ino && now.st_dev == before.st_dev;
}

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

// `link` is what lstat found under `name` just before.
int openOutput(const char* name, const struct stat& link, FileHandle* file) {
  OutputFile* output = outputFor(-1);
  if (output == nullptr) return mapSystemError(EMFILE);
  int error = refuseUntrustedLink(link);
  if (error != 0) return error;
  int fd = -1;
  error = openWaitingOutLeases(name, name, OUTPUT_FLAGS | O_CREAT, 0666, &fd);
  if (error != 0) return error;
  if (!sameLinkStill(name, link)) {
    setFailureReason("was replaced while it was opened");
    error = ERROR_ACCESS_DENIED;
  }
  return takeOutput(*output, fd, name, error, file);
}

// Nearly every run finds each bulletin as the run before left it: there,
// under its name, and no symbolic link. An open that follows no link takes
// such a file at once, with no look at the name first, and no link can be
// put in its place between a look and the open. False when it cannot be
// had so, whatever the reason (missing, a link, a lease, a failure): the
// name is then looked at and opened as ever, which meets that reason again
// and answers it as ever.
bool openPlainOutput(const char* name, FileHandle* file, int* error) {
  OutputFile* output = outputFor(-1);
  if (output == nullptr) return false;
  int fd = resumed([&] { return open(name, OUTPUT_FLAGS | O_NOFOLLOW); });
  if (fd < 0) return false;
  *error = takeOutput(*output, fd, name, 0, file);
  return true;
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

}  // namespace

int createOrTruncate(const char* name, FileHandle* file) {
  int error = lockBoardOnce();
  if (error != 0) return error;
  if (openPlainOutput(name, file, &error)) return error;
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) == 0) {
    return openOutput(name, status, file);
  }
  // An earlier bulletin under another letter case is replaced under its
  // own name, so there are never two copies; with several such files, or
  // none, the bulletin is made under the name as the host spells it. A
  // listing that fails says nothing of the copies: the run stops.
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      return openOutput(found, linkStatus(found), file);
    case NameMatch::Failed:
      return error;
    default:
      return openOutput(name, linkStatus(name), file);
  }
}

namespace {

// What the open of a bulletin would meet, asked with the effective ids as
// the open itself is judged (faccessat's AT_EACCESS): a directory in its
// place, or a file this user may not write.
int mayWriteExisting(const char* name, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return mapSystemError(EISDIR);
  if (resumed([&] { return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS); }) !=
      0) {
    return mapSystemError(errno);
  }
  return 0;
}

// A new bulletin needs the right to add an entry to the directory.
int mayCreateInWorkingDirectory() {
  if (resumed([] {
        return faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS);
      }) != 0) {
    return mapSystemError(errno);
  }
  return 0;
}

}  // namespace

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  int error = listSpellings(name, look);
  if (error != 0) return error;
  // The name createOrTruncate settles on, found the way it finds it.
  char found[NAME_CAPACITY];
  const char* target = name;
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) != 0) {
    NameMatch match = findNameIgnoringCase(name, found, &error);
    if (match == NameMatch::Failed) return error;
    if (match == NameMatch::One) target = found;
  }
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", target);
  error = refuseUntrustedLink(linkStatus(target));
  if (error != 0) return error;
  // Nothing there yet, or a link to nowhere: the run would make a new file.
  if (resumed([&] { return stat(target, &status); }) != 0) {
    return mayCreateInWorkingDirectory();
  }
  const InputIdentity* input = inputSameAs(status);
  if (input != nullptr) return refuseAsInput(*input);
  return mayWriteExisting(target, status);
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
