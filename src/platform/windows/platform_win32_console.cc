// The platform layer on Windows, its console: the screen (or standard
// error), the break key and when it takes effect, standard output and
// error, and the end of the process.

// windows.h and its error numbers come before every other header.
// clang-format off
#include "platform/windows/windows_api.h"
// clang-format on

#include <atomic>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

namespace {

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
// standard error, with no write to a file under way; a break ends such a
// write that waits (recordBreak). Returns 0, or the system's error of the write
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
  char16_t box = boxCharacter(byte);
  if (box != 0) return static_cast<wchar_t>(box);
  return byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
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
void writeToStandardError(std::string_view text) {
  std::string plain;
  plain.reserve(text.size() * 3);
  bool utf8 = GetACP() == CP_UTF8;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    wchar_t box = static_cast<wchar_t>(boxCharacter(byte));
    if (utf8 && box != 0) {
      char encoded[4];
      int length = WideCharToMultiByte(CP_UTF8, 0, &box, 1, encoded,
                                       sizeof encoded, nullptr, nullptr);
      plain.append(encoded, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else {
      char ascii = asciiBoxCharacter(byte);
      plain += ascii != 0 ? ascii : c;
    }
  }
  writeAll(GetStdHandle(STD_ERROR_HANDLE), plain.data(), plain.size());
}

// ranker /q: nothing reaches the console.
bool consoleQuiet = false;

void writeConsoleText(std::string_view text) {
  if (consoleQuiet) return;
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

// The break takes effect at console output, with no write to a file under
// way: an open file is left as the step before left it.
void honourBreak() {
  if (!breakPending) return;
  writeConsoleText("^C\r\n");
  discardTypedKeys();
  exitProcess(BREAK_EXIT_STATUS);
}

}  // namespace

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

void quietConsole() { consoleQuiet = true; }

void clearScreen() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!consoleQuiet && console != INVALID_HANDLE_VALUE &&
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
  if (consoleQuiet || console == INVALID_HANDLE_VALUE ||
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
  if (shares && consoleLineOpen) {
    writeLines(GetStdHandle(STD_ERROR_HANDLE), "\n");
  }
  writeLines(GetStdHandle(STD_ERROR_HANDLE), text);
  if (shares) noteLineEnd(text);
}

const char* standardOutputFailure() {
  return outputFailed ? outputFailure : nullptr;
}

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }
