// The platform layer: the only code that talks to the operating system.
//
// Every file operation returns 0 on success or an error code already mapped
// onto the program's codes (error_codes.h); none of them exits or throws. The
// caller tests each result at once and stops the run on the first failure.
//
// Two implementations link against this header: the real one for the
// executable (platform_posix.cc) and an in-memory fake for the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// An open file. Only the platform knows what the number stands for.
using FileHandle = int;

constexpr FileHandle NO_FILE = -1;

// --- Files -----------------------------------------------------------------
// Names carry no directory part: every file lives in the working directory.
// On a file system that distinguishes letter case, a name that does not exist
// as spelt resolves to the one existing file that matches it without regard
// to case; several such files are an error.

// Opens an existing regular file with read access only.
int openForReading(const char* name, FileHandle* file);

// Opens an existing regular file with read-and-write access requested,
// although nothing is ever written through it.
int openForReadWrite(const char* name, FileHandle* file);

// Creates the file, or truncates it to zero length when it exists, for
// writing. An existing file whose name differs only in letter case is
// truncated under its existing name.
int createOrTruncate(const char* name, FileHandle* file);

// Reads up to `wanted` bytes at the file's position; `*got` is 0 only at the
// end of the file. Interrupted calls are resumed.
int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got);

// The file's current size in bytes.
int fileSize(FileHandle file, std::uint64_t* size);

// Writes all `count` bytes; storing fewer is a failure (disk full).
int writeBytes(FileHandle file, const void* bytes, std::size_t count);

int closeFile(FileHandle file);

// A short text on the last failed file operation, for the operator's
// diagnostic line: the system's own reason ("Permission denied") or, for
// a name that matches several files, which files those are.
const char* lastFailureReason();

// --- Console ---------------------------------------------------------------
// The operator's screen: the controlling terminal when there is one, so the
// display survives a redirected standard output; otherwise standard error as
// plain text. Console output cannot fail: a lost terminal is ignored.
// After each console output a pending break ends the process (exit 255).

// Call once at the start of the run, before any file is opened: finds the
// terminal, arms the break.
void startConsole();

// Blanks the screen in the current colours and homes the cursor.
void clearScreen();

// Sets the foreground colour, 0 to 15 in the PC palette, of later output.
void setTextColour(int colour);

// Writes code page 437 text at the cursor.
void consoleWrite(std::string_view text);

// The same, then moves to the start of the next line.
void consoleWriteLine(std::string_view text);

// --- Process ---------------------------------------------------------------

// Writes to standard output at once, behind any console output already made.
// Lines end in "\n" or "\r\n"; on Windows a bare "\n" goes out as CR LF.
void writeStandardOutput(std::string_view text);

// Writes to standard error at once, with line ends as on standard output.
void writeStandardError(std::string_view text);

// Ends the process with the given status; never returns.
[[noreturn]] void exitProcess(int status);

// --- Usage text --------------------------------------------------------------
// What the usage (--help) says differently on each system, one constant per
// real platform (usage_posix.cc, usage_win32.cc). The unit tests never ask
// for the usage and link none.
struct SystemUsage {
  // A second way to ask for the usage, as the system's own tools take it
  // ("/?"), or nullptr.
  const char* helpSwitch;
  // What breaks a run, as the operator knows it.
  std::string_view breakKeys;
  // Where the sysop finds the whole story.
  std::string_view guide;
};

extern const SystemUsage SYSTEM_USAGE;
