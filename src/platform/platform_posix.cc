// The platform layer on POSIX systems: files, terminal, signals, exit.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

// --- Error codes -------------------------------------------------------------

struct ErrnoMapping {
  int systemError;
  int code;
};

// The one table from the system's errors to the program's codes. Anything
// not listed is ERROR_OTHER_FAILURE, never 0 and never a code of another
// cause.
constexpr ErrnoMapping ERRNO_MAPPINGS[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_NO_FILE_HANDLE}, {ENFILE, ERROR_NO_FILE_HANDLE},
    {EACCES, ERROR_ACCESS_DENIED},  {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},  {EBADF, ERROR_INVALID_HANDLE},
    {EROFS, ERROR_WRITE_PROTECTED}, {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},      {ENOMEDIUM, ERROR_NOT_READY},
    {EIO, ERROR_GENERAL_FAILURE},   {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},      {EFBIG, ERROR_DISK_FULL},
};

char failureReason[256] = "no failure";

void setFailureReason(std::string_view text) {
  std::size_t length = text.size() < sizeof failureReason - 1
                           ? text.size()
                           : sizeof failureReason - 1;
  std::memcpy(failureReason, text.data(), length);
  failureReason[length] = '\0';
}

int mapSystemError(int systemError) {
  setFailureReason(std::strerror(systemError));
  for (const ErrnoMapping& mapping : ERRNO_MAPPINGS) {
    if (mapping.systemError == systemError) return mapping.code;
  }
  return ERROR_OTHER_FAILURE;
}

// --- Calls resumed when interrupted ------------------------------------------

// A call that a signal interrupts (EINTR) is made again: on network and
// FUSE file systems even an open or a stat can be interrupted, and that is
// no failure of the file. close is the exception (closeFile).
template <typename Call>
auto resumed(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// --- Console -----------------------------------------------------------------

int terminal = -1;          // the controlling terminal, or -1
bool unicodeBoxes = false;  // the locale's character set is UTF-8
bool terminalModesChanged = false;
termios savedModes;
volatile sig_atomic_t breakPending = 0;

void recordBreak(int) { breakPending = 1; }

[[noreturn]] void endOnBreak() { exitProcess(BREAK_EXIT_STATUS); }

// True when a write to `fd` would not wait now.
bool writableNow(int fd) {
  pollfd watch{fd, POLLOUT, 0};
  return resumed([&] { return poll(&watch, 1, 0); }) > 0 &&
         (watch.revents & POLLOUT) != 0;
}

// Writes to the console, standard output or standard error, never while a
// file is open. A write that would wait on a full pipe or a stopped
// terminal (XOFF) is ended by a break: the break signals interrupt it (they
// are not restarted), and with a break pending, a write that would wait is
// not begun. The run then ends at once with the break's status.
void writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    if (breakPending && !writableNow(fd)) endOnBreak();
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a lost console is not a reason to stop
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

int consoleFd() { return terminal >= 0 ? terminal : STDERR_FILENO; }

// Code page 437's box-drawing bytes as the UTF-8 terminal shows them.
std::string_view unicodeBox(unsigned char byte) {
  switch (byte) {
    case 0xB3:
      return "\u2502";
    case 0xBF:
      return "\u2510";
    case 0xC0:
      return "\u2514";
    case 0xC4:
      return "\u2500";
    case 0xD9:
      return "\u2518";
    case 0xDA:
      return "\u250C";
    default:
      return {};
  }
}

void writeConsoleText(std::string_view text) {
  if (!unicodeBoxes) {
    writeAll(consoleFd(), text.data(), text.size());
    return;
  }
  char translated[512];
  std::size_t used = 0;
  for (char c : text) {
    std::string_view box = unicodeBox(static_cast<unsigned char>(c));
    if (box.empty()) box = std::string_view(&c, 1);
    if (used + box.size() > sizeof translated) {
      writeAll(consoleFd(), translated, used);
      used = 0;
    }
    std::memcpy(translated + used, box.data(), box.size());
    used += box.size();
  }
  writeAll(consoleFd(), translated, used);
}

bool inForeground() { return tcgetpgrp(terminal) == getpgrp(); }

// Whether the locale of the run's environment is UTF-8, read from the
// environment as setlocale(LC_CTYPE, "") reads it: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty names the locale, and its
// character set follows the '.' ("C.UTF-8", "en_US.utf8@euro"; letter case
// and the '-' do not count). No name, "C" and "POSIX" are not UTF-8.
// Loading the locale to ask it cost a small board's run 6 % of its time.
// Unlike setlocale, this takes a UTF-8 locale that is not installed here
// at its word: the name is what the operator's terminal takes.
bool localeIsUtf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && name[0] != '\0') break;
  }
  const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
  if (dot == nullptr) return false;
  const char* codeset = dot + 1;
  std::size_t length = std::strcspn(codeset, "@");
  return (length == 5 && strncasecmp(codeset, "utf-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

// A run started with standard input, output or error closed would hand
// that number to the next file it opens, and the report or the diagnostic
// line would then be written into USERFILE.DAT or a bulletin. The null
// device holds each closed one for the whole run.
void holdStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = open("/dev/null", O_RDWR);
    if (held >= 0 && held != fd) close(held);  // lower ones are already held
  }
}

void restoreTerminal() {
  if (terminalModesChanged) tcsetattr(terminal, TCSANOW, &savedModes);
  terminalModesChanged = false;
}

// The break takes effect at console output, when no file is open.
void honourBreak() {
  if (!breakPending) return;
  writeConsoleText(terminal >= 0 ? "^C\r\n" : "^C\n");
  if (terminal >= 0 && inForeground()) tcflush(terminal, TCIFLUSH);
  exitProcess(BREAK_EXIT_STATUS);
}

// A signal the run was started with ignored (nohup, a shell's trap '')
// stays ignored, as every shell and service tool expects.
void catchUnlessIgnored(int signalNumber, const struct sigaction& action) {
  struct sigaction current {};
  if (sigaction(signalNumber, nullptr, &current) == 0 &&
      current.sa_handler == SIG_IGN) {
    return;
  }
  sigaction(signalNumber, &action, nullptr);
}

// --- Waits that a break ends
// --------------------------------------------------
//
// A run may wait for another process: a lease on a file, another run's
// lock. Each wait looks at the break between short steps, so a break ends
// it at once (exit 255); after WAIT_NOTICE_SECONDS it says on standard
// error what it waits for, and after WAIT_BOUND_SECONDS, longer than the
// kernel's own bound on a lease (lease-break-time, 45 s by default), it
// gives up with ERROR_NOT_READY.

constexpr long WAIT_NOTICE_SECONDS = 5;
constexpr long WAIT_BOUND_SECONDS = 60;

struct Wait {
  std::string what;  // "the board lock held by another run"
  timespec start{};
  bool noticed = false;
};

Wait startWait(std::string what) {
  Wait wait{std::move(what)};
  clock_gettime(CLOCK_MONOTONIC, &wait.start);
  return wait;
}

// 0 while the wait may go on; ERROR_NOT_READY once it outlasts the bound.
// A pending break ends the run here.
int keepWaiting(Wait& wait) {
  honourBreak();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long waited = now.tv_sec - wait.start.tv_sec;
  if (waited >= WAIT_NOTICE_SECONDS && !wait.noticed) {
    wait.noticed = true;
    std::string line = "ranker: waiting for " + wait.what + "\n";
    writeAll(STDERR_FILENO, line.data(), line.size());
  }
  if (waited < WAIT_BOUND_SECONDS) return 0;
  setFailureReason("gave up after " + std::to_string(WAIT_BOUND_SECONDS) +
                   " s waiting for " + wait.what);
  return ERROR_NOT_READY;
}

void tick(int) {}

// Takes an exclusive advisory lock on `fd`, waiting for another holder.
// The blocking flock is interrupted every 100 ms by a timer, so the break
// and the bound are looked at even when a break came just before the call.
// 0 also where the file system offers no such lock: the run goes on
// without.
int lockWaiting(int fd, const std::string& what) {
  if (resumed([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) return 0;
  if (errno != EWOULDBLOCK) return 0;
  Wait wait = startWait(what);
  struct sigaction ticking {
  }, saved{};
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

// --- Names without regard to letter case ------------------------------------

constexpr std::size_t NAME_CAPACITY = 256;

enum class NameMatch { None, One, Several, Unsearchable, Failed };

// How a listing of the working directory ended; errno says why it failed.
enum class Listing { Complete, Unopened, Failed };

DIR* openWorkingDirectory() {
  DIR* directory = nullptr;
  resumed([&] {
    directory = opendir(".");
    return directory != nullptr ? 0 : -1;
  });
  return directory;
}

// The names in the working directory equal to `name` without regard to
// letter case, `name` itself included, in the directory's order. A listing
// that is interrupted is begun again; one that fails (a device error) is
// told apart from the end of the directory.
Listing namesIgnoringCase(const char* name, std::vector<std::string>& names) {
  names.clear();
  DIR* directory = openWorkingDirectory();
  if (directory == nullptr) return Listing::Unopened;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr && errno == EINTR) {
      rewinddir(directory);
      names.clear();
      continue;
    }
    if (entry == nullptr) break;
    if (strcasecmp(entry->d_name, name) == 0) names.emplace_back(entry->d_name);
  }
  int listingError = errno;
  closedir(directory);
  errno = listingError;
  return listingError == 0 ? Listing::Complete : Listing::Failed;
}

// Looks for names equal to `name` without regard to letter case, other
// than `name` itself. With one match, `found` holds it; the failure reason
// lists what was found either way. A failed listing sets `*error`.
NameMatch findNameIgnoringCase(const char* name, char* found, int* error) {
  std::vector<std::string> names;
  Listing listing = namesIgnoringCase(name, names);
  if (listing == Listing::Failed) {
    int code = mapSystemError(errno);
    setFailureReason(std::string(lastFailureReason()) +
                     ", listing the directory to find the name in other "
                     "letter cases");
    *error = code;
    return NameMatch::Failed;
  }
  if (listing == Listing::Unopened) {
    std::string reason = std::strerror(ENOENT);
    reason +=
        ", and the directory could not be searched for it in other "
        "letter cases: ";
    reason += std::strerror(errno);
    setFailureReason(reason);
    return NameMatch::Unsearchable;
  }
  int matches = 0;
  std::string several = "several files match this name without regard to case:";
  for (const std::string& other : names) {
    if (other == name) continue;
    if (++matches == 1) {
      std::snprintf(found, NAME_CAPACITY, "%s", other.c_str());
    }
    several += matches == 1 ? " " : ", ";
    several += other;
  }
  if (matches > 1) setFailureReason(several);
  return matches == 0   ? NameMatch::None
         : matches == 1 ? NameMatch::One
                        : NameMatch::Several;
}

// --- Opening --------------------------------------------------------------

// Another process's lease on the file (Samba's oplocks, the NFS server)
// makes a non-blocking open fail with EWOULDBLOCK while the holder is asked
// to give it up. The open is tried again after a pause that grows, as a
// blocking open would wait, but a break ends the wait and it is bounded
// (keepWaiting); a file system that answers every open so is bounded the
// same way. O_NONBLOCK stays, so that a FIFO in the file's place still never
// hangs the run. `shown` is the file's name for the operator.
int openWaitingOutLeases(const char* path, const char* shown, int flags,
                         mode_t mode, int* fd) {
  long pauseNanoseconds = 1000000;
  Wait wait = startWait(
      std::string("another process to give up its lease on ") + shown);
  for (;;) {
    *fd = resumed([&] { return open(path, flags, mode); });
    if (*fd >= 0) return 0;
    if (errno != EWOULDBLOCK) return mapSystemError(errno);
    int error = keepWaiting(wait);
    if (error != 0) return error;
    timespec pause{0, pauseNanoseconds};
    nanosleep(&pause, nullptr);  // a signal ends the pause early: no matter
    if (pauseNanoseconds < 64000000) pauseNanoseconds *= 2;
  }
}

int statusOf(int fd, struct stat* status) {
  return resumed([&] { return fstat(fd, status); }) < 0 ? mapSystemError(errno)
                                                        : 0;
}

int clearNonBlocking(int fd) {
  int flags = resumed([&] { return fcntl(fd, F_GETFL); });
  if (flags < 0 ||
      resumed([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) < 0) {
    return mapSystemError(errno);
  }
  return 0;
}

// A file of the working directory that must be a regular file to be used:
// a directory is EISDIR (5), anything else "not a regular file" (5).
int requireRegular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return mapSystemError(EISDIR);
  if (S_ISREG(status.st_mode)) return 0;
  setFailureReason("not a regular file");
  return ERROR_ACCESS_DENIED;
}

// --- Inputs ---------------------------------------------------------------

// The files opened as inputs: no bulletin may be the same file as one of
// them, whatever links join them. Each input's O_PATH descriptor stays open
// to the end of the run: it reads nothing and holds no lease, but it keeps
// the input's inode from being given to another file, so a match on device
// and inode alone is the input, wherever its name has gone meanwhile.
struct InputIdentity {
  const char* asked = nullptr;  // the name the run asked for, for messages
  int held = -1;                // the O_PATH descriptor kept
  dev_t device = 0;
  ino_t inode = 0;
};

constexpr int MAX_INPUTS = 2;
InputIdentity inputs[MAX_INPUTS];

// ranker --check: inputs are opened read-only (openInputsForLookingOnly).
bool lookingOnly = false;

void rememberInput(const char* asked, int held, const struct stat& status) {
  for (InputIdentity& input : inputs) {
    if (input.asked == nullptr || std::strcmp(input.asked, asked) == 0) {
      if (input.held >= 0) close(input.held);
      input = {asked, held, status.st_dev, status.st_ino};
      return;
    }
  }
  close(held);
}

const InputIdentity* inputSameAs(const struct stat& status) {
  for (const InputIdentity& input : inputs) {
    if (input.asked != nullptr && input.device == status.st_dev &&
        input.inode == status.st_ino) {
      return &input;
    }
  }
  return nullptr;
}

// A bulletin that is an input is never written; the reason names the input.
int refuseAsInput(const InputIdentity& input) {
  std::string reason = "is the same file as ";
  reason += input.asked;
  reason += ", which is only ever read; the bulletin is not written";
  setFailureReason(reason);
  return ERROR_ACCESS_DENIED;
}

// What a run's open for writing would meet, without opening for writing:
// ranker --check predicts the run's code from it.
int writeAccess(const char* name) {
  int allowed =
      resumed([&] { return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS); });
  return allowed == 0 ? 0 : mapSystemError(errno);
}

// Opens the regular file `held` (an O_PATH descriptor) leads to, through
// /proc, so the file opened is the one whose type was checked; without
// /proc, by its name again, accepted only if it is still that file.
int reopenHeld(int held, const char* name, const struct stat& status, int flags,
               int* fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", held);
  int error = openWaitingOutLeases(path, name, flags, 0, fd);
  if (error != ERROR_FILE_NOT_FOUND || access("/proc/self/fd", F_OK) == 0) {
    return error;
  }
  error = openWaitingOutLeases(name, name, flags, 0, fd);
  struct stat now;
  if (error == 0 && (statusOf(*fd, &now) != 0 || now.st_dev != status.st_dev ||
                     now.st_ino != status.st_ino)) {
    close(*fd);
    setFailureReason("was replaced by another file while it was opened");
    return ERROR_ACCESS_DENIED;
  }
  return error;
}

// The open flags of an input, and for ranker --check its write access:
// looking only, the file is opened read-only and, where the kernel allows
// it, without stamping its access time.
int inputFlags(const char* name, int flags, int* opened) {
  *opened = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!lookingOnly) return 0;
  if ((flags & O_ACCMODE) == O_RDWR) {
    int error = writeAccess(name);
    if (error != 0) return error;
  }
  *opened = (*opened & ~O_ACCMODE) | O_RDONLY | O_NOATIME;
  return 0;
}

// Opens an existing input. Its type is checked through an O_PATH
// descriptor first, so a device or a FIFO in the file's place is never
// opened at all; O_NONBLOCK keeps a lease from holding the run unbounded.
int openExistingRegular(const char* name, const char* asked, int flags,
                        FileHandle* file) {
  int held = resumed([&] { return open(name, O_PATH | O_CLOEXEC); });
  if (held < 0) return mapSystemError(errno);
  struct stat status;
  int error = statusOf(held, &status);
  if (error == 0) error = requireRegular(status);
  int opened = 0;
  if (error == 0) error = inputFlags(name, flags, &opened);
  int fd = -1;
  if (error == 0) error = reopenHeld(held, name, status, opened, &fd);
  // O_NOATIME is for the file's owner (or root) only.
  if (error == ERROR_ACCESS_DENIED && (opened & O_NOATIME) != 0) {
    error = reopenHeld(held, name, status, opened & ~O_NOATIME, &fd);
  }
  if (error == 0) error = clearNonBlocking(fd);
  if (error != 0) {
    if (fd >= 0) close(fd);
    close(held);
    return error;
  }
  rememberInput(asked, held, status);
  *file = fd;
  return 0;
}

int openInput(const char* name, int flags, FileHandle* file) {
  int error = openExistingRegular(name, name, flags, file);
  if (error != ERROR_FILE_NOT_FOUND) return error;
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      return openExistingRegular(found, name, flags, file);
    case NameMatch::Failed:
      return error;
    case NameMatch::Several:
    case NameMatch::Unsearchable:
      return ERROR_FILE_NOT_FOUND;
    case NameMatch::None:
      break;
  }
  return mapSystemError(ENOENT);
}

// --- Links planted by another user ------------------------------------------

// A bulletin's symbolic link is followed only when its owner is the run's
// own user or the board directory's owner, the rule the kernel applies in
// sticky directories (fs.protected_symlinks): otherwise whoever may write
// the board directory could make a root run overwrite or create any file.
// `*link` tells whether `name` is a link, for the check after the open.
int refuseUntrustedLink(const char* name, struct stat* link) {
  if (resumed([&] { return lstat(name, link); }) != 0 ||
      !S_ISLNK(link->st_mode) || link->st_uid == geteuid()) {
    return 0;
  }
  struct stat board;
  if (resumed([&] { return stat(".", &board); }) == 0 &&
      board.st_uid == link->st_uid) {
    return 0;
  }
  setFailureReason("is a symbolic link owned by user " +
                   std::to_string(link->st_uid) +
                   ", neither this run's user nor the board directory's "
                   "owner; it is not followed");
  return ERROR_ACCESS_DENIED;
}

// The link found before the open is still the one there after it.
bool sameLinkStill(const char* name, const struct stat& before) {
  if (!S_ISLNK(before.st_mode)) return true;
  struct stat now;
  return resumed([&] { return lstat(name, &now); }) == 0 &&
         now.st_ino == before.st_ino && now.st_dev == before.st_dev;
}

// --- Bulletins ------------------------------------------------------------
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
  off_t earlierSize = 0;  // the size the file had when it was locked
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

// --- Locks -------------------------------------------------------------------

// Two runs at once in one board would each write bulletins the other then
// cuts. The first bulletin of a run takes an advisory lock on the board's
// directory and the run keeps it to its end, so a second run waits there.
// Where the file system offers no such lock, or the directory cannot be
// opened for it, each bulletin's own lock still keeps the runs' bytes
// apart.
int boardLock = -1;
bool boardLockTried = false;

int lockBoardDirectory() {
  boardLockTried = true;
  boardLock = resumed(
      [] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
  if (boardLock < 0) return 0;
  return lockWaiting(boardLock, "the board lock held by another run");
}

// --- Opening a bulletin
// --------------------------------------------------------

// A regular bulletin is locked for its write and cut, and its size is taken
// once the lock is held: another writer may have changed it meanwhile.
int settleRegular(const char* name, OutputFile& output) {
  int error = lockWaiting(
      output.fd, std::string("the lock on ") + name + " held by another run");
  struct stat status;
  if (error == 0) error = statusOf(output.fd, &status);
  if (error == 0) output.earlierSize = status.st_size;
  return error;
}

int openOutput(const char* name, FileHandle* file) {
  OutputFile* output = outputFor(-1);
  if (output == nullptr) return mapSystemError(EMFILE);
  struct stat link {};
  int error = refuseUntrustedLink(name, &link);
  if (error != 0) return error;
  // O_NONBLOCK: a FIFO with no reader is "not ready" instead of a hang.
  int fd = -1;
  error = openWaitingOutLeases(
      name, name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666,
      &fd);
  if (error != 0) return error;
  if (!sameLinkStill(name, link)) {
    setFailureReason("was replaced while it was opened");
    error = ERROR_ACCESS_DENIED;
  }
  struct stat status;
  if (error == 0) error = statusOf(fd, &status);
  const InputIdentity* input = error == 0 ? inputSameAs(status) : nullptr;
  if (input != nullptr) error = refuseAsInput(*input);
  // A regular file ignores O_NONBLOCK; a FIFO or a device keeps it, and its
  // writes wait as the console's do (writeWaiting).
  *output = {fd, error == 0 && S_ISREG(status.st_mode), 0, 0, false};
  if (error == 0 && output->regular) error = settleRegular(name, *output);
  if (error != 0) {
    close(fd);
    *output = OutputFile{};
    return error;
  }
  if (output->regular) holdSignals(*output);
  *file = fd;
  return 0;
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

// --- Looking at a bulletin's name -----------------------------------------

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

int openForReading(const char* name, FileHandle* file) {
  return openInput(name, O_RDONLY, file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  return openInput(name, O_RDWR, file);
}

int createOrTruncate(const char* name, FileHandle* file) {
  if (!boardLockTried) {
    int error = lockBoardDirectory();
    if (error != 0) return error;
  }
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) == 0) {
    return openOutput(name, file);
  }
  // An earlier bulletin under another letter case is replaced under its
  // own name, so there are never two copies; with several such files, or
  // none, the bulletin is made under the name as the host spells it. A
  // listing that fails says nothing of the copies: the run stops.
  char found[NAME_CAPACITY];
  int error = 0;
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      return openOutput(found, file);
    case NameMatch::Failed:
      return error;
    default:
      return openOutput(name, file);
  }
}

void openInputsForLookingOnly() { lookingOnly = true; }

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
  error = refuseUntrustedLink(target, &status);
  if (error != 0) return error;
  // Nothing there yet, or a link to nowhere: the run would make a new file.
  if (resumed([&] { return stat(target, &status); }) != 0) return 0;
  const InputIdentity* input = inputSameAs(status);
  return input != nullptr ? refuseAsInput(*input) : 0;
}

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  ssize_t count = resumed([&] { return read(file, buffer, wanted); });
  if (count < 0) return mapSystemError(errno);
  *got = static_cast<std::size_t>(count);
  return 0;
}

int fileSize(FileHandle file, std::uint64_t* size) {
  struct stat status;
  int error = statusOf(file, &status);
  if (error == 0) *size = static_cast<std::uint64_t>(status.st_size);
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

const char* lastFailureReason() { return failureReason; }

void startConsole() {
  holdStandardDescriptors();
  // No SA_RESTART: a break interrupts a console write that waits.
  struct sigaction action {};
  action.sa_handler = recordBreak;
  sigemptyset(&action.sa_mask);
  catchUnlessIgnored(SIGINT, action);
  catchUnlessIgnored(SIGTERM, action);
  catchUnlessIgnored(SIGHUP, action);
  signal(SIGPIPE, SIG_IGN);  // a closed output pipe must not end the run
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write (101)
  // A run in the background of a terminal set to stop jobs that write to it
  // (stty tostop) would otherwise wait, stopped, at its first message.
  signal(SIGTTOU, SIG_IGN);

  unicodeBoxes = localeIsUtf8();

  terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || !inForeground()) return;
  // The run shows "^C" itself when the break takes effect; the terminal's
  // own echo of it, at the moment of the key, would show it twice.
  if (tcgetattr(terminal, &savedModes) == 0 && (savedModes.c_lflag & ECHOCTL)) {
    termios modes = savedModes;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    terminalModesChanged = tcsetattr(terminal, TCSANOW, &modes) == 0;
  }
}

void clearScreen() {
  if (terminal >= 0) writeConsoleText("\x1b[H\x1b[2J");
  honourBreak();
}

void setTextColour(int colour) {
  if (terminal < 0) return;
  // PC palette order is blue, green, cyan, red, magenta, brown, grey; ANSI
  // counts red, green, yellow, blue, magenta, cyan, white.
  static constexpr int ANSI_HUE[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int code = (colour & 8 ? 90 : 30) + ANSI_HUE[colour & 7];
  char sequence[8] = {'\x1b', '[', static_cast<char>('0' + code / 10),
                      static_cast<char>('0' + code % 10), 'm'};
  writeConsoleText(std::string_view(sequence, 5));
}

void consoleWrite(std::string_view text) {
  writeConsoleText(text);
  honourBreak();
}

void consoleWriteLine(std::string_view text) {
  writeConsoleText(text);
  writeConsoleText(terminal >= 0 ? "\r\n" : "\n");
  honourBreak();
}

void writeStandardOutput(std::string_view text) {
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

void writeStandardError(std::string_view text) {
  writeAll(STDERR_FILENO, text.data(), text.size());
}

void exitProcess(int status) {
  restoreTerminal();
  std::exit(status);
}
