// The platform layer: the only code that talks to the operating system.
//
// Every file operation returns 0 on success or an error code already mapped
// onto the program's codes (error_codes.h); none of them exits or throws. The
// caller tests each result at once and stops the run on the first failure.
//
// One implementation links against this header in each build: the real
// ones of the executable (posix_*.cc, platform_win32*.cc), the
// in-memory fake of the unit tests (tests/support/fake_platform.cc), which
// models the POSIX one and can fail any operation, and the do-nothing one
// of the micro-benchmarks (bench/null_platform.cc), whose every operation
// succeeds. What follows holds for the first three; where one differs, it
// says so.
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
// to case; several such files are an error, and so is a listing of the
// directory that fails (the listing's own error, never "not found"). POSIX
// and the fake list the directory for it; on Windows the file system itself
// matches without regard to case, and several such files cannot be.
//
// In every operation, interrupted system calls are resumed. Every wait for
// another process (an open that waits out another process's lease on the
// file, a lock held by another run) ends the run at once on a break, says
// after about 5 s on standard error what it waits for, and after 60 s gives
// up with ERROR_NOT_READY.
//
// Each input stays identified to the end of the run (POSIX holds an O_PATH
// descriptor, Windows a handle that reads nothing and shares everything),
// so a bulletin that is the same file as an input is known by its file's
// identity alone, wherever the input's name has gone meanwhile. An input's
// type is looked at before it is opened for reading or writing: a device or
// FIFO in its place is refused unopened.

// Opens an existing regular file with read access only.
int openForReading(const char* name, FileHandle* file);

// Opens an existing regular file with read-and-write access requested,
// although nothing is ever written through it.
int openForReadWrite(const char* name, FileHandle* file);

// From now on, for ranker --check, the inputs are opened for reading only,
// stamped and leased as little as the system allows: openForReadWrite
// returns what the run's open for writing would meet (a read-only user
// file is still ERROR_ACCESS_DENIED), but opens for reading.
void openInputsForLookingOnly();

// Opens a bulletin for writing from its start, creating it when it does
// not exist. An existing file whose name differs only in letter case (one
// such file, not several) is written under its existing name. A file that
// is the same file as an input opened earlier in the run, whatever links
// join them, is refused (ERROR_ACCESS_DENIED) before anything is written;
// the fake has no links, so it never meets one.
// On POSIX, a symbolic link is followed only when its owner is the run's
// user or the working directory's owner (ERROR_ACCESS_DENIED otherwise),
// and the bulletin is locked against any other run from here to its cut.
//
// One rule for the write and the cut, whatever stops the run: a regular
// bulletin is its earlier version, this run's whole file, or a beginning
// of it, never bytes of both. POSIX rewrites in place (truncating at the
// open would make the file system free and again allocate every bulletin's
// blocks), and so does the fake, and cuts at closeFile; from the open to the
// cut every signal that can be held is held, fault signals sent from outside
// included; a cut that cannot be made empties the file or, failing that,
// overwrites the earlier tail with NUL bytes before the failure is returned,
// and the failure reason says which. Windows truncates at the open. A bulletin
// that is no regular file (a FIFO, a device) has nothing to cut: it is written
// as the console is, not under held signals, and a break ends a write that
// waits.
int createOrTruncate(const char* name, FileHandle* file);

// Reads up to `wanted` bytes at the file's position; `*got` is 0 only at the
// end of the file.
int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got);

// The file's current size in bytes.
int fileSize(FileHandle file, std::uint64_t* size);

// Writes all `count` bytes; storing fewer is a failure (disk full). When a
// write to a bulletin fails, the file is cut to what this run had written
// before the failure is returned.
int writeBytes(FileHandle file, const void* bytes, std::size_t count);

// Closes the file; a bulletin is first cut at what this run wrote to it.
int closeFile(FileHandle file);

// A short text on the last failed file operation, for the operator's
// diagnostic line: the system's own reason ("Permission denied") or, for
// a name that matches several files, which files those are.
const char* lastFailureReason();

// What createOrTruncate would meet under a bulletin's name, found without
// opening anything for writing (ranker --check): nothing is created,
// changed or stamped.
struct BulletinNameLook {
  // Existing files whose names match the bulletin's without regard to
  // case, itself included, and those names with ", " between them (on
  // Windows one at most, spelt as on disk).
  int spellings = 0;
  char spellingList[256] = {};
  // The name createOrTruncate would write under, as the file is spelt on
  // disk when it exists.
  char writtenAs[256] = {};
};

// Looks at a bulletin's name. Returns 0, or the code createOrTruncate
// would refuse the name with, lastFailureReason then saying why as
// createOrTruncate would: a bulletin that is the same file as an input
// opened earlier in the run (ERROR_ACCESS_DENIED); an existing one that
// this user may not write or that is a directory; a missing one in a
// directory where this user may not create files. POSIX asks faccessat
// with the effective ids; Windows opens an existing bulletin for writing with
// the run's sharing, closed at once untouched, which also finds one held open
// by another program, and asks the directory for the right to add a file.
// A file system that decides only at the write itself (a full disk, a
// server's own rules) can still refuse what this passed.
int lookAtBulletinName(const char* name, BulletinNameLook* look);

// The working directory's path, for the sysop's messages; nullptr when it
// cannot be learnt.
const char* workingDirectoryPath();

// True when the working directory holds an entry of this name, in any
// letter case; nothing is opened.
bool holdsName(const char* name);

// --- Console ---------------------------------------------------------------
// The operator's screen: the controlling terminal when there is one, so the
// display survives a redirected standard output; otherwise standard error as
// plain text. Console output cannot fail: a lost terminal is ignored.
// After each console output a pending break ends the process (exit 255);
// a console or report write that waits (a full pipe, a stopped terminal)
// is ended at once by a break, which on Windows ends the process while the
// write still waits. The fake's writes never wait; a test sets after how
// many console outputs the break comes. No file is open at a console
// output.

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

// --- Confinement -----------------------------------------------------------
// The run knows its whole world at its start, so it has the kernel hold it
// there: even a bug nobody has found cannot reach past the board's files.

// Every file a run may touch, by the names the run asks for.
struct RunFiles {
  const char* readOnlyInput;   // read only (RANKER.CFG)
  const char* readWriteInput;  // opened with write access asked, only read
  const char* const* bulletins;
  int bulletinCount;
};

// Call once, after startConsole and before any file is opened. The inputs
// are opened here, each as its later open would open it; that open then
// hands over what this one met, descriptor or failure, so every failure
// still comes at its own step. The process is then confined, as far as
// the system offers, to reading the inputs, listing the working directory
// and writing the bulletins; a bulletin still to be made may be made in
// the directory it goes in. Never fails: a system that refuses
// confinement leaves the run unconfined.
void confineRun(const RunFiles& files);

// What confineRun achieved, in one line for ranker --check, e.g. "files
// (Landlock 6), network, signals, system calls" or "none (this kernel has
// no Landlock)".
const char* confinementSummary();

// --- Process ---------------------------------------------------------------

// Writes to standard output at once, behind any console output already made.
// Lines end in "\n" or "\r\n"; on Windows a bare "\n" goes out as CR LF.
void writeStandardOutput(std::string_view text);

// Writes to standard error at once, with line ends as on standard output.
// When the console's current line is unfinished where standard error goes
// (the console is standard error, or the terminal standard error is), the
// text begins on a line of its own.
void writeStandardError(std::string_view text);

// Why standard output did not take everything written to it so far (a full
// disk, a closed pipe), or nullptr when it took it all.
const char* standardOutputFailure();

// Ends the process with the given status; never returns.
[[noreturn]] void exitProcess(int status);

// --- Usage text --------------------------------------------------------------
// What the command line takes and the texts for the sysop say differently
// on each system, one constant per platform (usage_posix.cc,
// usage_win32.cc; the fake and the null platform have the POSIX one).
struct SystemUsage {
  // The options also in the slash forms the system's own tools take
  // (/check, /?, /help, /version), in any letter case.
  bool slashOptions;
  // A second way to ask for the usage, as the system's own tools take it
  // ("/?"), or nullptr.
  const char* helpSwitch;
  // What the system calls a directory ("folder").
  std::string_view directoryWord;
  // How the sysop gives RANKER.CFG CR LF line ends, keeping its values.
  std::string_view lineEndFix;
  // What breaks a run, as the operator knows it.
  std::string_view breakKeys;
  // Where the sysop finds the whole story.
  std::string_view guide;
};

extern const SystemUsage SYSTEM_USAGE;
