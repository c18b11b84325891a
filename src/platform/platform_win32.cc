// The platform layer on Windows: files, console, break key, exit.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// The system's error numbers, taken before the program's headers: windows.h
// defines several of them as macros under the very names the program gives
// its own codes (ERROR_DISK_FULL is 112 there, 101 here).
namespace {
constexpr DWORD SYSTEM_ACCESS_DENIED = ERROR_ACCESS_DENIED;
constexpr DWORD SYSTEM_INVALID_HANDLE = ERROR_INVALID_HANDLE;
constexpr DWORD SYSTEM_DISK_FULL = ERROR_DISK_FULL;
constexpr DWORD SYSTEM_FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
}  // namespace
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_DISK_FULL
#undef ERROR_NOT_READY

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/windows_errors.h"

namespace {

// --- Error codes -------------------------------------------------------------

// The numbers the error mapping counts on, as windows.h has them.
static_assert(WINDOWS_WRITE_PROTECT == ERROR_WRITE_PROTECT &&
              WINDOWS_GEN_FAILURE == ERROR_GEN_FAILURE &&
              WINDOWS_HANDLE_DISK_FULL == ERROR_HANDLE_DISK_FULL &&
              WINDOWS_DISK_FULL == SYSTEM_DISK_FULL);

char failureReason[256] = "no failure";

void setFailureReason(std::string_view text) {
  std::size_t length = text.size() < sizeof failureReason - 1
                           ? text.size()
                           : sizeof failureReason - 1;
  std::memcpy(failureReason, text.data(), length);
  failureReason[length] = '\0';
}

// The system's own text for the error, without its closing line end.
void describeSystemError(DWORD systemError, char (&text)[256]) {
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, systemError, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "system error %lu",
                  static_cast<unsigned long>(systemError));
    return;
  }
  text[length] = '\0';
}

void setSystemReason(DWORD systemError) {
  describeSystemError(systemError, failureReason);
}

int mapSystemError(DWORD systemError) {
  setSystemReason(systemError);
  return codeForWindowsError(systemError);
}

int lastSystemError() { return mapSystemError(GetLastError()); }

// --- Handles -----------------------------------------------------------------

// FileHandle is a slot number in this table; the program never sees a HANDLE.
// It keeps one file open at a time, so a few slots are plenty.
constexpr int HANDLE_SLOTS = 8;
HANDLE openHandles[HANDLE_SLOTS] = {};

int keepHandle(HANDLE handle, FileHandle* file) {
  for (int slot = 0; slot < HANDLE_SLOTS; ++slot) {
    if (openHandles[slot] != nullptr) continue;
    openHandles[slot] = handle;
    *file = slot;
    return 0;
  }
  CloseHandle(handle);
  setFailureReason("too many open files");
  return ERROR_NO_FILE_HANDLE;
}

// The HANDLE behind a FileHandle, or nullptr (with the reason set) when the
// number stands for no open file.
HANDLE handleOf(FileHandle file) {
  if (file < 0 || file >= HANDLE_SLOTS || openHandles[file] == nullptr) {
    setSystemReason(SYSTEM_INVALID_HANDLE);
    return nullptr;
  }
  return openHandles[file];
}

// --- Files -------------------------------------------------------------------

bool isDirectory(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only a file on disk is an input: not a directory, device or pipe.
int checkRegularFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    setFailureReason("not a regular file");
    return ERROR_ACCESS_DENIED;
  }
  if (!GetFileInformationByHandle(handle, &information)) {
    return lastSystemError();
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setFailureReason("is a directory");
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// --- Inputs and bulletins ---------------------------------------------------
// The inputs opened, by volume and file index: no bulletin may be the same
// file as one of them, whatever hard link joins them. A match is confirmed
// by the input's name still leading to that file, so an index the system
// has since given a new file is not mistaken for the input.
struct InputIdentity {
  const char* name = nullptr;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

constexpr int MAX_INPUTS = 2;
InputIdentity inputs[MAX_INPUTS];

bool identityOf(HANDLE handle, InputIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->indexHigh = information.nFileIndexHigh;
  identity->indexLow = information.nFileIndexLow;
  return true;
}

bool sameFile(const InputIdentity& a, const InputIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh &&
         a.indexLow == b.indexLow;
}

void rememberInput(const char* name, HANDLE handle) {
  InputIdentity identity;
  if (!identityOf(handle, &identity)) return;
  identity.name = name;
  for (InputIdentity& input : inputs) {
    if (input.name == nullptr || std::strcmp(input.name, name) == 0) {
      input = identity;
      return;
    }
  }
}

// The input a bulletin's open file is, or null.
const InputIdentity* inputSameAs(HANDLE bulletin) {
  InputIdentity identity;
  if (!identityOf(bulletin, &identity)) return nullptr;
  for (const InputIdentity& input : inputs) {
    if (input.name == nullptr || !sameFile(input, identity)) continue;
    HANDLE now = CreateFileA(
        input.name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (now == INVALID_HANDLE_VALUE) continue;
    InputIdentity current;
    bool same = identityOf(now, &current) && sameFile(current, identity);
    CloseHandle(now);
    if (same) return &input;
  }
  return nullptr;
}

int refuseInputAsBulletin(const InputIdentity& input) {
  std::string reason = "is the same file as ";
  reason += input.name;
  reason += ", which is only ever read; the bulletin is not written";
  setFailureReason(reason);
  return ERROR_ACCESS_DENIED;
}

int openExisting(const char* name, DWORD access, DWORD sharing,
                 FileHandle* file) {
  HANDLE handle = CreateFileA(name, access, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD systemError = GetLastError();
    int code = mapSystemError(systemError);
    // Windows refuses a directory as access denied; say why.
    if (systemError == SYSTEM_ACCESS_DENIED && isDirectory(name)) {
      setFailureReason("is a directory");
    }
    return code;
  }
  int error = checkRegularFile(handle);
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  rememberInput(name, handle);
  return keepHandle(handle, file);
}

// --- Console -----------------------------------------------------------------

HANDLE console = INVALID_HANDLE_VALUE;  // the screen, or none
std::atomic<bool> breakPending{false};

[[noreturn]] void endOnBreak() { exitProcess(BREAK_EXIT_STATUS); }

// Console and report writes: how many were begun, and whether one is
// under way now.
std::atomic<unsigned> writesBegun{0};
std::atomic<bool> writing{false};

// A write still under way this long after the break waits (a full pipe,
// a paused console); a write that can go out takes microseconds.
constexpr DWORD WAITING_WRITE_MILLISECONDS = 50;

// Runs on a thread of its own when the key is pressed. It records the
// break, which the run honours at its next console output; and it watches
// the run's console and report writes from then on, ending the run with
// the break's status when one of them waits. A thread blocked in a write
// cannot be woken on every system (wine's pipes take no cancel), but the
// process can always be ended. It never returns: the process ends first.
BOOL WINAPI recordBreak(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  breakPending = true;
  for (;;) {
    const unsigned write = writesBegun;
    if (writing) {
      Sleep(WAITING_WRITE_MILLISECONDS);
      if (writing && writesBegun == write) endOnBreak();
    }
    Sleep(1);
  }
}

// Marks a console or report write as under way, for the break to watch.
struct WatchedWrite {
  WatchedWrite() {
    ++writesBegun;
    writing = true;
  }
  ~WatchedWrite() { writing = false; }
};

// Writes to the console's stand-in (standard error), standard output or
// standard error, never while a file is open; a break ends such a write
// that waits (recordBreak). Returns 0, or the system's error of the write
// that failed: a lost console or a closed pipe is not a reason to stop,
// and only the answers to --help, --version and --check count it.
DWORD writeAll(HANDLE handle, const char* bytes, std::size_t count) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return SYSTEM_INVALID_HANDLE;
  }
  while (count > 0) {
    DWORD chunk = count < 65536 ? static_cast<DWORD>(count) : 65536;
    DWORD written = 0;
    BOOL wrote;
    {
      WatchedWrite watched;
      wrote = WriteFile(handle, bytes, chunk, &written, nullptr);
    }
    if (!wrote) return GetLastError();
    if (written == 0) return SYSTEM_DISK_FULL;
    bytes += written;
    count -= written;
  }
  return 0;
}

// The console's current line holds text with no line end behind it yet;
// a diagnostic on standard error, where the console's line is too, then
// begins with a line end.
bool consoleLineOpen = false;

void noteLineEnd(std::string_view text) {
  if (!text.empty()) consoleLineOpen = text.back() != '\n';
}

// The first failed write to standard output, kept for the answer's status.
char outputFailure[256] = {};
bool outputFailed = false;

// Standard output and error take lines as Windows programs and Notepad want
// them: each bare LF goes out as CR LF; a CR LF already there stays as it is.
DWORD writeLines(HANDLE handle, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 32);
  char previous = '\0';
  for (char c : text) {
    if (c == '\n' && previous != '\r') lines += '\r';
    lines += c;
    previous = c;
  }
  return writeAll(handle, lines.data(), lines.size());
}

// Code page 437's box-drawing bytes as the console's own characters, which
// it shows whatever its code page; the rest of the text is ASCII.
wchar_t unicodeOf(unsigned char byte) {
  switch (byte) {
    case 0xB3:
      return L'\u2502';
    case 0xBF:
      return L'\u2510';
    case 0xC0:
      return L'\u2514';
    case 0xC4:
      return L'\u2500';
    case 0xD9:
      return L'\u2518';
    case 0xDA:
      return L'\u250C';
    default:
      return byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
  }
}

// A write to the screen, which a break ends when it waits, as in writeAll.
void writeScreen(const wchar_t* text, DWORD count) {
  DWORD written = 0;
  WatchedWrite watched;
  WriteConsoleW(console, text, count, &written, nullptr);
}

void writeToScreen(std::string_view text) {
  wchar_t translated[512];
  DWORD used = 0;
  for (char c : text) {
    if (used == sizeof translated / sizeof translated[0]) {
      writeScreen(translated, used);
      used = 0;
    }
    translated[used++] = unicodeOf(static_cast<unsigned char>(c));
  }
  if (used > 0) writeScreen(translated, used);
}

// Without a console the display goes to standard error as plain text, its
// box bytes drawn in ASCII ("+", "-", "|") unless the system's code page
// is UTF-8, so that a log or a mail holds valid text.
char plainBox(unsigned char byte) {
  switch (byte) {
    case 0xB3:
      return '|';
    case 0xC4:
      return '-';
    case 0xBF:
    case 0xC0:
    case 0xD9:
    case 0xDA:
      return '+';
    default:
      return static_cast<char>(byte);
  }
}

void writeToStandardError(std::string_view text) {
  std::string plain;
  plain.reserve(text.size() * 3);
  bool utf8 = GetACP() == CP_UTF8;
  for (char c : text) {
    wchar_t box = unicodeOf(static_cast<unsigned char>(c));
    if (utf8 && box >= 0x2500) {
      char encoded[4];
      int length = WideCharToMultiByte(CP_UTF8, 0, &box, 1, encoded,
                                       sizeof encoded, nullptr, nullptr);
      plain.append(encoded, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else {
      plain += utf8 ? c : plainBox(static_cast<unsigned char>(c));
    }
  }
  writeAll(GetStdHandle(STD_ERROR_HANDLE), plain.data(), plain.size());
}

void writeConsoleText(std::string_view text) {
  noteLineEnd(text);
  if (console != INVALID_HANDLE_VALUE) {
    writeToScreen(text);
  } else {
    writeToStandardError(text);
  }
}

// Whether a standard handle writes where the console does: the screen
// when there is one, else standard error itself.
bool sharesConsole(DWORD which) {
  if (console == INVALID_HANDLE_VALUE) return which == STD_ERROR_HANDLE;
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Keys typed ahead must not reach whatever runs after the break.
void discardTypedKeys() {
  HANDLE keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (keyboard == INVALID_HANDLE_VALUE) return;
  FlushConsoleInputBuffer(keyboard);
  CloseHandle(keyboard);
}

// The break takes effect at console output, when no file is open.
void honourBreak() {
  if (!breakPending) return;
  writeConsoleText("^C\r\n");
  discardTypedKeys();
  exitProcess(BREAK_EXIT_STATUS);
}

}  // namespace

int openForReading(const char* name, FileHandle* file) {
  return openExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  // The host may hold its user file open, even for writing, while we read.
  return openExisting(name, GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      file);
}

int createOrTruncate(const char* name, FileHandle* file) {
  // Windows matches names without regard to case and keeps the existing
  // file's spelling. The file is opened as it is, looked at, and only then
  // truncated, so that a bulletin that is an input is refused untouched.
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError();
  const InputIdentity* input = inputSameAs(handle);
  int error = input != nullptr ? refuseInputAsBulletin(*input) : 0;
  if (error == 0 && !SetEndOfFile(handle)) error = lastSystemError();
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  return keepHandle(handle, file);
}

// What createOrTruncate's open would meet: an existing bulletin is opened
// for writing with the run's sharing and closed at once, untouched, which
// finds one this user may not write and one another program holds open; a
// missing one needs the folder's right to add a file.
int mayOpenForWriting(const char* name) {
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return 0;
  }
  DWORD systemError = GetLastError();
  if (systemError != SYSTEM_FILE_NOT_FOUND) {
    return mapSystemError(systemError);
  }
  HANDLE folder =
      CreateFileA(".", FILE_ADD_FILE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return lastSystemError();
  CloseHandle(folder);
  return 0;
}

// Windows matches names without regard to case, so one file answers to
// every spelling, and createOrTruncate writes under the spelling that file
// has on disk: that is the name written, and the one spelling listed.
int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  const char* onDisk = name;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    onDisk = found.cFileName;
    look->spellings = 1;
  }
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                look->spellings > 0 ? onDisk : "");
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", onDisk);
  HANDLE existing = CreateFileA(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    const InputIdentity* input = inputSameAs(existing);
    CloseHandle(existing);
    if (input != nullptr) return refuseInputAsBulletin(*input);
  }
  return mayOpenForWriting(name);
}

const char* workingDirectoryPath() {
  static char path[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof path, path);
  return length > 0 && length < sizeof path ? path : nullptr;
}

bool holdsName(const char* name) {
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES ||
         GetLastError() != SYSTEM_FILE_NOT_FOUND;
}

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  DWORD chunk = wanted < (1u << 30) ? static_cast<DWORD>(wanted) : 1u << 30;
  DWORD count = 0;
  if (!ReadFile(handle, buffer, chunk, &count, nullptr)) {
    return lastSystemError();
  }
  *got = count;
  return 0;
}

int fileSize(FileHandle file, std::uint64_t* size) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle, &bytes)) return lastSystemError();
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return 0;
}

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD chunk = count < (1u << 30) ? static_cast<DWORD>(count) : 1u << 30;
    DWORD written = 0;
    if (!WriteFile(handle, next, chunk, &written, nullptr)) {
      return lastSystemError();
    }
    if (written < chunk) {
      setFailureReason("the file took fewer bytes than were written");
      return ERROR_DISK_FULL;
    }
    next += written;
    count -= written;
  }
  return 0;
}

int closeFile(FileHandle file) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  // The slot is free whatever CloseHandle says: the handle is gone either way.
  openHandles[file] = nullptr;
  if (!CloseHandle(handle)) return lastSystemError();
  return 0;
}

const char* lastFailureReason() { return failureReason; }

void startConsole() {
  // Ctrl-C counts even when whoever started us told us to ignore it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(recordBreak, TRUE);

  // The screen itself, not standard output, which may be redirected.
  console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (console != INVALID_HANDLE_VALUE &&
      !GetConsoleScreenBufferInfo(console, &screen)) {
    CloseHandle(console);
    console = INVALID_HANDLE_VALUE;
  }
}

void clearScreen() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (console != INVALID_HANDLE_VALUE &&
      GetConsoleScreenBufferInfo(console, &screen)) {
    DWORD cells = static_cast<DWORD>(screen.dwSize.X) *
                  static_cast<DWORD>(screen.dwSize.Y);
    COORD home = {0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console, screen.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(console, home);
  }
  honourBreak();
}

void setTextColour(int colour) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (console == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(console, &screen)) {
    return;
  }
  // The console's attribute bits are the PC's: blue 1, green 2, red 4,
  // bright 8 for the text; the background sits above them and stays.
  constexpr WORD FOREGROUND_BITS = 0x000F;
  WORD attributes = static_cast<WORD>((screen.wAttributes & ~FOREGROUND_BITS) |
                                      (colour & FOREGROUND_BITS));
  SetConsoleTextAttribute(console, attributes);
}

void consoleWrite(std::string_view text) {
  writeConsoleText(text);
  honourBreak();
}

void consoleWriteLine(std::string_view text) {
  writeConsoleText(text);
  writeConsoleText("\r\n");
  honourBreak();
}

void writeStandardOutput(std::string_view text) {
  DWORD error = writeLines(GetStdHandle(STD_OUTPUT_HANDLE), text);
  if (error != 0 && !outputFailed) {
    outputFailed = true;
    describeSystemError(error, outputFailure);
  }
  if (sharesConsole(STD_OUTPUT_HANDLE)) noteLineEnd(text);
}

void writeStandardError(std::string_view text) {
  bool shares = sharesConsole(STD_ERROR_HANDLE);
  if (shares && consoleLineOpen)
    writeLines(GetStdHandle(STD_ERROR_HANDLE), "\n");
  writeLines(GetStdHandle(STD_ERROR_HANDLE), text);
  if (shares) noteLineEnd(text);
}

const char* standardOutputFailure() {
  return outputFailed ? outputFailure : nullptr;
}

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }
