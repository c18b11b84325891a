// The platform layer on POSIX systems: files, terminal, signals, exit.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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
    {ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_NO_FILE_HANDLE},    {ENFILE, ERROR_NO_FILE_HANDLE},
    {EACCES, ERROR_ACCESS_DENIED},     {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},     {EBADF, ERROR_INVALID_HANDLE},
    {EROFS, ERROR_WRITE_PROTECTED},    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},         {ENOMEDIUM, ERROR_NOT_READY},
    {EIO, ERROR_GENERAL_FAILURE},      {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},         {EFBIG, ERROR_DISK_FULL},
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

// --- Names without regard to letter case ------------------------------------

constexpr std::size_t NAME_CAPACITY = 256;

enum class NameMatch { None, One, Several };

// Looks in the working directory for names equal to `name` without regard
// to letter case, other than `name` itself. With one match, `found` holds
// it; the failure reason lists what was found either way.
NameMatch findNameIgnoringCase(const char* name, char* found) {
  DIR* directory = opendir(".");
  if (directory == nullptr) return NameMatch::None;
  int matches = 0;
  std::string listing =
      "several files match this name without regard to case:";
  while (const dirent* entry = readdir(directory)) {
    if (strcasecmp(entry->d_name, name) != 0) continue;
    if (std::strcmp(entry->d_name, name) == 0) continue;
    if (++matches == 1) {
      std::size_t length = std::strlen(entry->d_name);
      if (length > NAME_CAPACITY - 1) length = NAME_CAPACITY - 1;
      std::memcpy(found, entry->d_name, length);
      found[length] = '\0';
    }
    listing += matches == 1 ? " " : ", ";
    listing += entry->d_name;
  }
  closedir(directory);
  if (matches > 1) setFailureReason(listing);
  return matches == 0 ? NameMatch::None
         : matches == 1 ? NameMatch::One
                        : NameMatch::Several;
}

bool nameExists(const char* name) {
  struct stat status;
  return lstat(name, &status) == 0;
}

// --- Files -------------------------------------------------------------------

int clearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return mapSystemError(errno);
  }
  return 0;
}

// Opens an existing input. O_NONBLOCK keeps a FIFO in the file's place from
// hanging the run; only a regular file is then accepted.
int openExistingRegular(const char* name, int flags, FileHandle* file) {
  int fd = open(name, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return mapSystemError(errno);
  struct stat status;
  int error = fstat(fd, &status) < 0 ? mapSystemError(errno) : 0;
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
  *file = fd;
  return 0;
}

int openInput(const char* name, int flags, FileHandle* file) {
  int error = openExistingRegular(name, flags, file);
  if (error != ERROR_FILE_NOT_FOUND) return error;
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found)) {
    case NameMatch::One:
      return openExistingRegular(found, flags, file);
    case NameMatch::Several:
      return ERROR_FILE_NOT_FOUND;
    case NameMatch::None:
      break;
  }
  return mapSystemError(ENOENT);
}

// Bulletins are rewritten in place and cut to their new length when they
// are closed, which leaves the file exactly as truncating it at the open
// would. It spares the file system freeing and again allocating the blocks
// of every bulletin on every run, which is most of a small board's run.
// Only files opened here are ever cut; never an input.
constexpr int MAX_OUTPUT_FILES = 4;
int outputFiles[MAX_OUTPUT_FILES] = {-1, -1, -1, -1};

bool rememberOutput(int fd) {
  for (int& slot : outputFiles) {
    if (slot < 0) {
      slot = fd;
      return true;
    }
  }
  return false;
}

bool forgetOutput(int fd) {
  for (int& slot : outputFiles) {
    if (slot == fd) {
      slot = -1;
      return true;
    }
  }
  return false;
}

bool isOutput(int fd) {
  for (int slot : outputFiles) {
    if (slot == fd) return true;
  }
  return false;
}

// Cuts a regular file at its write position; devices and FIFOs are left.
int cutAtWritePosition(int fd) {
  struct stat status;
  if (fstat(fd, &status) < 0) return mapSystemError(errno);
  if (!S_ISREG(status.st_mode)) return 0;
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0) return mapSystemError(errno);
  if (status.st_size != end && ftruncate(fd, end) < 0) {
    return mapSystemError(errno);
  }
  return 0;
}

int openOutput(const char* name, FileHandle* file) {
  // O_NONBLOCK: a FIFO with no reader is "not ready" instead of a hang.
  // With no slot left to remember the file, it is truncated at once.
  bool cutAtClose = isOutput(-1);  // a free slot
  int fd = open(name,
                O_WRONLY | O_CREAT | (cutAtClose ? 0 : O_TRUNC) | O_CLOEXEC |
                    O_NONBLOCK | O_NOCTTY,
                0666);
  if (fd < 0) return mapSystemError(errno);
  int error = clearNonBlocking(fd);
  if (error != 0) {
    close(fd);
    return error;
  }
  if (cutAtClose) rememberOutput(fd);
  *file = fd;
  return 0;
}

// --- Console -----------------------------------------------------------------

int terminal = -1;        // the controlling terminal, or -1
bool unicodeBoxes = false;  // the locale's character set is UTF-8
bool terminalModesChanged = false;
termios savedModes;
volatile sig_atomic_t breakPending = 0;

void recordBreak(int) { breakPending = 1; }

void writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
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
    case 0xB3: return "\u2502";
    case 0xBF: return "\u2510";
    case 0xC0: return "\u2514";
    case 0xC4: return "\u2500";
    case 0xD9: return "\u2518";
    case 0xDA: return "\u250C";
    default: return {};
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

}  // namespace

int openForReading(const char* name, FileHandle* file) {
  return openInput(name, O_RDONLY, file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  return openInput(name, O_RDWR, file);
}

int createOrTruncate(const char* name, FileHandle* file) {
  if (nameExists(name)) return openOutput(name, file);
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found)) {
    case NameMatch::One:
      return openOutput(found, file);
    case NameMatch::Several:
      return ERROR_FILE_NOT_FOUND;
    case NameMatch::None:
      break;
  }
  return openOutput(name, file);
}

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  for (;;) {
    ssize_t count = read(file, buffer, wanted);
    if (count >= 0) {
      *got = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno != EINTR) return mapSystemError(errno);
  }
}

int fileSize(FileHandle file, std::uint64_t* size) {
  struct stat status;
  if (fstat(file, &status) < 0) return mapSystemError(errno);
  *size = static_cast<std::uint64_t>(status.st_size);
  return 0;
}

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t written = write(file, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int error = written < 0 ? mapSystemError(errno) : ERROR_DISK_FULL;
      if (written == 0) {
        setFailureReason("the file took fewer bytes than were written");
      }
      // What stays on disk is what was written, as after a truncating open.
      if (isOutput(file)) cutAtWritePosition(file);
      return error;
    }
    next += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

int closeFile(FileHandle file) {
  int error = forgetOutput(file) ? cutAtWritePosition(file) : 0;
  // On Linux the descriptor is gone even when close is interrupted, so
  // EINTR is not a failure and is never retried.
  if (close(file) < 0 && errno != EINTR && error == 0) {
    error = mapSystemError(errno);
  }
  return error;
}

const char* lastFailureReason() { return failureReason; }

void startConsole() {
  holdStandardDescriptors();
  struct sigaction action {};
  action.sa_handler = recordBreak;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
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
