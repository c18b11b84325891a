// The platform layer on Windows, its console: the screen (or standard
// error), the break key and when it takes effect, standard output and
// error, and the end of the process.

// windows.h and its error numbers come before every other header.
// clang-format off
#include "platform/windows_api.h"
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

// Runs on a thread of its own when the key is pressed: only records it.
BOOL WINAPI recordBreak(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  breakPending = true;
  return TRUE;
}

void writeAll(HANDLE handle, const char* bytes, std::size_t count) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (count > 0) {
    DWORD chunk = count < 65536 ? static_cast<DWORD>(count) : 65536;
    DWORD written = 0;
    // A lost console or a closed pipe is not a reason to stop.
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    count -= written;
  }
}

// Standard output and error take lines as Windows programs and Notepad want
// them: each bare LF goes out as CR LF; a CR LF already there stays as it is.
void writeLines(HANDLE handle, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 32);
  char previous = '\0';
  for (char c : text) {
    if (c == '\n' && previous != '\r') lines += '\r';
    lines += c;
    previous = c;
  }
  writeAll(handle, lines.data(), lines.size());
}

// Code page 437's box-drawing bytes as the console's own characters, which
// it shows whatever its code page; the rest of the text is ASCII.
wchar_t unicodeOf(unsigned char byte) {
  char16_t box = boxCharacter(byte);
  if (box != 0) return static_cast<wchar_t>(box);
  return byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
}

void writeToScreen(std::string_view text) {
  wchar_t translated[512];
  DWORD used = 0;
  DWORD written = 0;
  for (char c : text) {
    if (used == sizeof translated / sizeof translated[0]) {
      WriteConsoleW(console, translated, used, &written, nullptr);
      used = 0;
    }
    translated[used++] = unicodeOf(static_cast<unsigned char>(c));
  }
  if (used > 0) WriteConsoleW(console, translated, used, &written, nullptr);
}

void writeConsoleText(std::string_view text) {
  if (console != INVALID_HANDLE_VALUE) {
    writeToScreen(text);
  } else {
    writeAll(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
  }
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
  writeLines(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void writeStandardError(std::string_view text) {
  writeLines(GetStdHandle(STD_ERROR_HANDLE), text);
}

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }
