// The POSIX platform's bulletin once it is open: its lock, its status and
// the same-file check, the write and the cut with the signal hold, and the
// close. The opens are posix_bulletins.cc's.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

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
  char entry[NAME_CAPACITY] = {};  // the directory entry it was opened by
  struct stat status {};           // as it was once locked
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

}  // namespace

int posix::takeOutput(int fd, const char* name, FileHandle* file) {
  OutputFile* free = outputFor(-1);
  if (free == nullptr) {
    close(fd);
    return mapSystemError(EMFILE);
  }
  OutputFile& output = *free;
  // The lock comes before the status: the size is the one this run's cut
  // must reckon with, after whatever another run did before letting go.
  int error = lockWaiting(fd, name);
  struct stat status {};
  if (error == 0) error = statusOf(fd, &status);
  const InputIdentity* input = error == 0 ? inputSameAs(status) : nullptr;
  if (input != nullptr) error = refuseAsInput(*input);
  // A regular file ignores O_NONBLOCK; a FIFO or a device keeps it, and its
  // writes wait as the console's do (writeWaiting).
  bool regular = error == 0 && S_ISREG(status.st_mode);
  output = {fd, {}, status, regular, regular ? status.st_size : 0, 0, false};
  std::snprintf(output.entry, sizeof output.entry, "%s", name);
  if (error != 0) {
    close(fd);
    output = OutputFile{};
    return error;
  }
  if (output.regular) holdSignals(output);
  *file = fd;
  return 0;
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

namespace {

// A regular bulletin whose name no longer leads to it once it is written
// (renamed, or another file put in its place while the run waited for
// its lock or wrote it) is no bulletin of this run: the run stops rather
// than complete with its file under another name.
int stillUnderItsName(const OutputFile& output) {
  if (!output.regular) return 0;
  int leads = entryLeadsTo(output.entry, output.status);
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
  OutputFile* output = outputFor(file);
  int error = output != nullptr ? cutToThisRunsBytes(*output) : 0;
  if (error == 0 && output != nullptr) error = stillUnderItsName(*output);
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
