// The platform layer on POSIX systems: files, terminal, signals, exit.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/posix_inputs.h"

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

// --- Names without regard to letter case ------------------------------------

constexpr std::size_t NAME_CAPACITY = 256;

enum class NameMatch { None, One, Several, Unsearchable };

DIR* openWorkingDirectory() {
  for (;;) {
    DIR* directory = opendir(".");
    if (directory != nullptr || errno != EINTR) return directory;
  }
}

// The names in the working directory equal to `name` without regard to
// letter case, `name` itself included, in the directory's order. False,
// with errno saying why, when the directory cannot be listed. A listing
// that is interrupted is begun again.
bool namesIgnoringCase(const char* name, std::vector<std::string>& names) {
  names.clear();
  DIR* directory = openWorkingDirectory();
  if (directory == nullptr) return false;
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
  closedir(directory);
  return true;
}

// Looks for names equal to `name` without regard to letter case, other
// than `name` itself. With one match, `found` holds it; the failure reason
// lists what was found either way.
NameMatch findNameIgnoringCase(const char* name, char* found) {
  std::vector<std::string> names;
  if (!namesIgnoringCase(name, names)) {
    std::string reason = std::strerror(ENOENT);
    reason +=
        ", and the directory could not be searched for it in other "
        "letter cases: ";
    reason += std::strerror(errno);
    setFailureReason(reason);
    return NameMatch::Unsearchable;
  }
  int matches = 0;
  std::string listing = "several files match this name without regard to case:";
  for (const std::string& other : names) {
    if (other == name) continue;
    if (++matches == 1) {
      std::snprintf(found, NAME_CAPACITY, "%s", other.c_str());
    }
    listing += matches == 1 ? " " : ", ";
    listing += other;
  }
  if (matches > 1) setFailureReason(listing);
  return matches == 0   ? NameMatch::None
         : matches == 1 ? NameMatch::One
                        : NameMatch::Several;
}

// --- Opening --------------------------------------------------------------

// Another process's lease on the file (Samba's oplocks, the NFS server)
// makes a non-blocking open fail with EWOULDBLOCK while the holder is asked
// to give it up. The open is tried again after a pause that grows, as a
// blocking open would wait; the kernel bounds the wait by breaking the
// lease itself (lease-break-time). O_NONBLOCK stays, so that a FIFO in the
// file's place still never hangs the run.
int openWaitingOutLeases(const char* name, int flags, mode_t mode) {
  long pauseNanoseconds = 1000000;
  for (;;) {
    int fd = resumed([&] { return open(name, flags, mode); });
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    timespec pause{0, pauseNanoseconds};
    nanosleep(&pause, nullptr);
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

// --- Inputs ---------------------------------------------------------------

// The files opened as inputs: no bulletin may be the same file as one of
// them, whatever links join them. A match is confirmed by the input's name
// still leading to that file, so an inode the system has since given to a
// new file is not mistaken for the input.
struct InputIdentity {
  const char* asked = nullptr;      // the name the run asked for, for messages
  char opened[NAME_CAPACITY] = {};  // the name found, perhaps in other case
  dev_t device = 0;
  ino_t inode = 0;
};

constexpr int MAX_INPUTS = 2;
InputIdentity inputs[MAX_INPUTS];

void rememberInput(const char* asked, const char* opened,
                   const struct stat& status) {
  for (InputIdentity& input : inputs) {
    if (input.asked == nullptr || std::strcmp(input.asked, asked) == 0) {
      input.asked = asked;
      std::snprintf(input.opened, sizeof input.opened, "%s", opened);
      input.device = status.st_dev;
      input.inode = status.st_ino;
      return;
    }
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

const InputIdentity* inputSameAs(const struct stat& status) {
  for (const InputIdentity& input : inputs) {
    if (input.asked == nullptr || input.device != status.st_dev ||
        input.inode != status.st_ino) {
      continue;
    }
    struct stat now;
    if (resumed([&] { return stat(input.opened, &now); }) == 0 &&
        sameFile(now, status)) {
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

// Opens an existing input. O_NONBLOCK keeps a FIFO in the file's place from
// hanging the run; only a regular file is then accepted.
int openExistingRegular(const char* name, const char* asked, int flags,
                        FileHandle* file) {
  int fd =
      openWaitingOutLeases(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return mapSystemError(errno);
  struct stat status;
  int error = statusOf(fd, &status);
  if (error == 0 && S_ISDIR(status.st_mode)) error = mapSystemError(EISDIR);
  if (error == 0 && !S_ISREG(status.st_mode)) {
    setFailureReason("not a regular file");
    error = ERROR_ACCESS_DENIED;
  }
  if (error == 0) error = clearNonBlocking(fd);
  if (error != 0) {
    close(fd);
    return error;
  }
  rememberInput(asked, name, status);
  *file = fd;
  return 0;
}

// --- Inputs opened ahead of the confinement ----------------------------------
//
// Confined, the run may no longer open the user file with write access
// asked, and should not: the kernel would then let it write there. So the
// confinement opens each input first, just as its own step would, and that
// step takes what this open met, the descriptor or the failure with its
// reason. A user file opened read-write is then reopened read-only
// through its descriptor, so no descriptor of the run can write to it.

struct InputOpenedAhead {
  const char* name = nullptr;
  int flags = 0;
  int error = 0;
  int fd = -1;
  char reason[sizeof failureReason] = {};
};

InputOpenedAhead inputsOpenedAhead[MAX_INPUTS];

int openInputNow(const char* name, int flags, FileHandle* file);

// The same file again, read-only, by the name it was found under; the
// read-write descriptor when that name no longer leads to it. O_NONBLOCK
// stays: a regular file's reads ignore it.
int readOnlyCopy(int fd, const char* asked) {
  for (const InputIdentity& input : inputs) {
    if (input.asked == nullptr || std::strcmp(input.asked, asked) != 0) {
      continue;
    }
    int copy = resumed([&] {
      return open(input.opened, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    });
    struct stat status;
    if (copy >= 0 && fstat(copy, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == input.device && status.st_ino == input.inode) {
      close(fd);
      return copy;
    }
    if (copy >= 0) close(copy);
  }
  return fd;
}

// The outcome kept for this open, handed over once.
bool takeInputOpenedAhead(const char* name, int flags, FileHandle* file,
                          int* error) {
  for (InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name == nullptr || std::strcmp(ahead.name, name) != 0 ||
        ahead.flags != flags) {
      continue;
    }
    *error = ahead.error;
    if (ahead.error == 0) *file = ahead.fd;
    setFailureReason(ahead.reason);
    ahead = InputOpenedAhead{};
    return true;
  }
  return false;
}

int openInput(const char* name, int flags, FileHandle* file) {
  int error = 0;
  if (takeInputOpenedAhead(name, flags, file, &error)) return error;
  return openInputNow(name, flags, file);
}

int openInputNow(const char* name, int flags, FileHandle* file) {
  int error = openExistingRegular(name, name, flags, file);
  if (error != ERROR_FILE_NOT_FOUND) return error;
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found)) {
    case NameMatch::One:
      return openExistingRegular(found, name, flags, file);
    case NameMatch::Several:
    case NameMatch::Unsearchable:
      return ERROR_FILE_NOT_FOUND;
    case NameMatch::None:
      break;
  }
  return mapSystemError(ENOENT);
}

// --- Bulletins ------------------------------------------------------------
//
// A bulletin is rewritten in place and cut to its new length when it is
// closed. That spares the file system freeing and again allocating its
// blocks on every run (on ext4 a truncation to zero forces the new blocks
// to disk at close), which is most of a small board's run. The order of the
// calls keeps every bulletin, whatever stops the run, the earlier run's
// whole file, this run's whole file, or a beginning of this run's file:
//
//  - everything that can fail before a byte is written is done first: the
//    open, the status (a bulletin that is an input is refused there), and
//    the board's lock against a second run;
//  - from the write to the cut every signal that can be held is held, so
//    none ends the process between them; a break or a kill is handled or
//    takes effect once the file is whole;
//  - a write or a cut that fails cuts the file to the bytes this run wrote
//    (or, that failing too, to nothing) before the failure is reported.
//
// Only a process killed outright (SIGKILL) or a power loss between the
// write and the cut can leave this run's start in front of the earlier
// run's end.

struct OutputFile {
  int fd = -1;
  bool regular = false;
  off_t earlierSize = 0;  // the size the file had when it was opened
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

sigset_t savedSignalMask;
int signalHolds = 0;  // bulletins open, each holding the signals

// Every signal but those a program cannot hold (SIGKILL, SIGSTOP) and those
// its own faults raise.
void holdSignals() {
  if (signalHolds++ > 0) return;
  sigset_t held;
  sigfillset(&held);
  for (int fault :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&held, fault);
  }
  sigprocmask(SIG_BLOCK, &held, &savedSignalMask);
}

// What was held meanwhile is handled now: a break is recorded for the next
// console output, anything else takes effect.
void releaseSignals() {
  if (--signalHolds > 0) return;
  sigprocmask(SIG_SETMASK, &savedSignalMask, nullptr);
}

// Leaves only this run's bytes in the file: cut to what was written, or,
// if that cannot be done, to nothing. 0, or the first call's error.
int cutToThisRunsBytes(const OutputFile& output) {
  if (!output.regular || output.earlierSize <= output.written) return 0;
  if (resumed([&] { return ftruncate(output.fd, output.written); }) == 0) {
    return 0;
  }
  int error = mapSystemError(errno);
  resumed([&] { return ftruncate(output.fd, 0); });
  return error;
}

// Two runs at once in one board would each write bulletins the other then
// cuts. The first bulletin of a run takes an advisory lock on the board's
// directory and the run keeps it to its end, so a second run waits there;
// a break ends that wait. Where the file system offers no such lock, or the
// directory cannot be opened for it, the run goes on without.
int boardLock = -1;
bool boardLockTried = false;

void lockBoardDirectory();  // below, with the console

int openOutput(const char* name, FileHandle* file) {
  OutputFile* output = outputFor(-1);
  if (output == nullptr) return mapSystemError(EMFILE);
  // O_NONBLOCK: a FIFO with no reader is "not ready" instead of a hang.
  int fd = openWaitingOutLeases(
      name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return mapSystemError(errno);
  struct stat status;
  int error = statusOf(fd, &status);
  const InputIdentity* input = error == 0 ? inputSameAs(status) : nullptr;
  if (input != nullptr) error = refuseAsInput(*input);
  // A regular file ignores O_NONBLOCK; a FIFO or a device is written to
  // with the waits of a blocking write.
  if (error == 0 && !S_ISREG(status.st_mode)) error = clearNonBlocking(fd);
  if (error != 0) {
    close(fd);
    return error;
  }
  *output = {fd, S_ISREG(status.st_mode), status.st_size, 0, true};
  holdSignals();
  *file = fd;
  return 0;
}

// --- Looking at a bulletin's name -----------------------------------------

// Every existing spelling of the name, in byte order, so the same
// directory always reads the same; none when it cannot be listed.
void listSpellings(const char* name, BulletinNameLook* look) {
  std::vector<std::string> names;
  if (!namesIgnoringCase(name, names)) names.clear();
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& found : names) {
    if (!list.empty()) list += ", ";
    list += found;
  }
  look->spellings = static_cast<int>(names.size());
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                list.c_str());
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

void lockBoardDirectory() {
  boardLockTried = true;
  boardLock = resumed(
      [] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
  if (boardLock < 0) return;
  while (flock(boardLock, LOCK_EX) < 0) {
    if (errno == EINTR && breakPending) honourBreak();
    if (errno != EINTR) return;  // no such lock here: go on without
  }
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

}  // namespace

void openInputAhead(const char* name, bool readWrite) {
  for (InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name != nullptr) continue;
    int flags = readWrite ? O_RDWR : O_RDONLY;
    FileHandle fd = NO_FILE;
    int error = openInputNow(name, flags, &fd);
    if (error == 0 && readWrite) fd = readOnlyCopy(fd, name);
    ahead.name = name;
    ahead.flags = flags;
    ahead.error = error;
    ahead.fd = fd;
    std::snprintf(ahead.reason, sizeof ahead.reason, "%s", failureReason);
    return;
  }
}

int inputOpenedAhead(const char* name) {
  for (const InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name != nullptr && std::strcmp(ahead.name, name) == 0 &&
        ahead.error == 0) {
      return ahead.fd;
    }
  }
  return -1;
}

int openForReading(const char* name, FileHandle* file) {
  return openInput(name, O_RDONLY, file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  return openInput(name, O_RDWR, file);
}

int createOrTruncate(const char* name, FileHandle* file) {
  if (!boardLockTried) lockBoardDirectory();
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) == 0) {
    return openOutput(name, file);
  }
  // An earlier bulletin under another letter case is replaced under its
  // own name, so there are never two copies; with several such files, or
  // none, the bulletin is made under the name as the host spells it.
  char found[NAME_CAPACITY];
  if (findNameIgnoringCase(name, found) == NameMatch::One) {
    return openOutput(found, file);
  }
  return openOutput(name, file);
}

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  listSpellings(name, look);
  // The name createOrTruncate settles on, found the way it finds it.
  char found[NAME_CAPACITY];
  const char* target = name;
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) != 0 &&
      findNameIgnoringCase(name, found) == NameMatch::One) {
    target = found;
  }
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", target);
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
    ssize_t written = resumed([&] { return write(file, next, count); });
    if (written <= 0) {
      int error = written < 0 ? mapSystemError(errno) : ERROR_DISK_FULL;
      if (written == 0) {
        setFailureReason("the file took fewer bytes than were written");
      }
      if (output != nullptr) {
        // Nothing written yet: the earlier file is still whole.
        if (output->written > 0) cutToThisRunsBytes(*output);
        // The run stops: its report must be breakable.
        if (output->holdingSignals) releaseSignals();
        output->holdingSignals = false;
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
    if (output->holdingSignals) releaseSignals();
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
