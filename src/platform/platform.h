// The platform layer: the only code that talks to the operating system.
//
// Every file operation returns 0 on success or an error code already mapped
// onto the program's codes (error_codes.h); none of them exits or throws. The
// caller tests each result at once and stops the run on the first failure.
//
// One implementation links against this header in each build: the real
// ones of the executable (posix_*.cc, platform_win32*.cc), the
// in-memory fake of the unit tests (tests/support/fake_platform.cc), which
// can make any of its file operations fail and ends a run by throwing
// (fake_platform.h), and the do-nothing one of the micro-benchmarks
// (bench/null_platform.cc). What follows is the contract the real ones and
// the fake keep. Its file operations are checked of each by one
// table-driven test (tests/platform/platform_contract_test.cc), all but
// enterDirectory and boardLockHeldNow, which only the real system can set
// up (tests/realsystem/setups.py: -C, another run's lock); the console,
// the confinement and the process by each implementation's own tests. How
// one of them keeps it, and what it does beyond it, is written beside its
// own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// An open file. Only the platform knows what the number stands for.
using FileHandle = int;

constexpr FileHandle NO_FILE = -1;

// --- Files -----------------------------------------------------------------
// Names carry no directory part: every file lives in the working directory.
// A name that does not exist as spelt resolves to the one existing file
// that matches it without regard to letter case. An input that several such
// files match is not found, and the failure reason names them; a bulletin
// that several match is made under the name as spelt. Every wait for
// another process ends the run at once on a break. A wait for a lease on
// the file or a lock held by another run is also bounded: ERROR_NOT_READY
// once it has lasted 60 s. A write to a bulletin that is a FIFO waits as
// long as its reader takes to read; only a break or a termination ends it.
//
// A bulletin that is the same file as an input opened earlier in the run,
// whatever links join them, is never written: ERROR_ACCESS_DENIED, with
// this reason.
inline std::string sameFileAsInputReason(std::string_view input) {
  return "is the same file as " + std::string(input) +
         ", which is only ever read; the bulletin is not written";
}

// Opens an existing regular file with read access only. A device or FIFO
// in its place is refused (ERROR_ACCESS_DENIED), and so is a directory.
int openForReading(const char* name, FileHandle* file);

// Opens an existing regular file with read-and-write access requested,
// although nothing is ever written through it; a file this user may not
// write is refused (ERROR_ACCESS_DENIED), and one on a file system mounted
// or media made read-only ERROR_WRITE_PROTECTED.
int openForReadWrite(const char* name, FileHandle* file);

// From now on, for ranker --check, nothing is opened for writing: the
// inputs are opened for reading only, and openForReadWrite still refuses a
// file the run could not open for writing, as far as the system tells
// without opening it so; confineRun opens no bulletin ahead for writing.
void startLookingOnly();

// Opens a bulletin for writing from its start, creating it when it does
// not exist; an existing file in another letter case is written under its
// own name. A directory in its place, a file this user may not write and
// a file that is an input are refused (ERROR_ACCESS_DENIED), and one on a
// read-only file system ERROR_WRITE_PROTECTED, before anything is written.
//
// A regular bulletin is, whatever stops the run, its earlier version, this
// run's whole file, or a beginning of this run's file, never bytes of both,
// with three exceptions where the file is rewritten in place (POSIX) and
// the earlier file was longer: SIGKILL or a power loss between the write
// and the cut can leave the earlier file's tail behind this run's bytes,
// and so does a file system that can neither cut nor overwrite the file
// (closeFile then fails and says so).
int openBulletinToRewrite(const char* name, FileHandle* file);

// Reads up to `wanted` bytes at the file's position; `*got` is 0 only at the
// end of the file.
int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got);

// The file's current size in bytes.
int fileSize(FileHandle file, std::uint64_t* size);

// Writes all `count` bytes; storing fewer is a failure (disk full). When a
// write to a bulletin fails, no byte of an earlier run is left behind this
// run's: the bulletin holds what this run wrote before, or, where nothing
// was written yet and the file is rewritten in place (POSIX, the fake), the
// earlier file whole. On POSIX, where the file cannot be cut, the earlier
// run's bytes behind this run's are overwritten with NUL bytes instead, and
// where it can be neither cut nor overwritten they stay; the reason says
// which.
int writeBytes(FileHandle file, const void* bytes, std::size_t count);

// Closes the file. A bulletin rewritten in place (POSIX, the fake) is first
// cut at what this run wrote to it, or, failing that, as writeBytes says;
// Windows cut it to nothing at its create.
int closeFile(FileHandle file);

// A short text on the last failed file operation, for the operator's
// diagnostic line: the system's own reason ("Permission denied") or, for
// a name that matches several files, which files those are (the fake's
// injected failures say "injected fault"). A failure met where a
// bulletin's link leads begins "-> " and the link's target, then ": " and
// the reason, so that the line names both.
const char* lastFailureReason();

// What openBulletinToRewrite would meet under a bulletin's name, found without
// opening anything for writing (ranker --check): nothing is created,
// changed or stamped, and no program that holds the file is disturbed.
struct BulletinNameLook {
  // Existing files whose names match the bulletin's without regard to
  // case, itself included, as far as the directory can be listed, and
  // those names with ", " between them.
  int spellings = 0;
  char spellingList[256] = {};
  // The name openBulletinToRewrite would write under, as the file is spelt on
  // disk when it exists.
  char writtenAs[256] = {};
  // The folder outside the working directory that the bulletin's link
  // leads into, or empty: where a sandbox that lets the run write only
  // the board's directory must let it write too.
  char outsideFolder[1024] = {};
  // What a run will meet there that cannot be told ahead, for the sysop
  // (a FIFO's reader, a device's driver, another program holding the
  // file), or empty.
  char note[256] = {};
};

// Looks at a bulletin's name, opening nothing there for writing. Returns
// 0, or the code openBulletinToRewrite would refuse the name with,
// lastFailureReason then saying why as openBulletinToRewrite would. A file
// system that decides only at the write itself (a full disk, a server's
// own rules) can still refuse what this passed, and so can what only an
// open for writing tells (a FIFO's reader, a device's driver, another
// program's sharing on Windows), which the note names where it is seen.
int lookAtBulletinName(const char* name, BulletinNameLook* look);

// Makes `path` the working directory (ranker -C), before any file is
// opened. 0 or the code, lastFailureReason saying why.
int enterDirectory(const char* path);

// ranker --check: whether another run held the board's lock when the
// check was confined, so that a run now would first wait for it.
bool boardLockHeldNow();

// The working directory's path, for the sysop's messages; nullptr when it
// cannot be learnt.
const char* workingDirectoryPath();

// False only when the working directory is known to hold no entry of this
// name in any letter case; true when it holds one, or cannot be searched.
// Nothing is opened.
bool holdsName(const char* name);

// --- Console ---------------------------------------------------------------
// The operator's screen: the controlling terminal when there is one, so the
// display survives a redirected standard output; otherwise standard error as
// plain text. Console output cannot fail: a lost terminal is ignored.
// After each console output, and inside each wait (Files, above), a
// pending break ends the process (exit 255). Files may be open meanwhile
// (those confineRun opened ahead, a bulletin whose lock or FIFO write
// waits): a break then changes none of them.

// Call once at the start of the run, before any file is opened: finds the
// terminal, arms the break.
void startConsole();

// ranker -q: from now on the console shows nothing, not even the break's
// "^C"; a break still takes effect at each console output. Standard error
// still gets every warning and error line.
void quietConsole();

// Blanks the screen in the current colours and homes the cursor.
void clearScreen();

// Sets the foreground colour, 0 to 15 in the PC palette, of later output.
void setTextColour(int colour);

// Writes code page 437 text at the cursor.
void consoleWrite(std::string_view text);

// The same, then moves to the start of the next line.
void consoleWriteLine(std::string_view text);

// --- Confinement -----------------------------------------------------------
// The run knows its whole world at its start, so it has the system hold it
// there as far as the system offers: even a bug nobody has found cannot
// reach past the board's files.

// The most bulletins a run may name to confineRun.
constexpr int MAX_RUN_BULLETINS = 32;

// Every file a run may touch, by the names the run asks for.
struct RunFiles {
  const char* readOnlyInput;   // read only (RANKER.CFG)
  const char* readWriteInput;  // opened with write access asked, only read
  const char* const* bulletins;
  int bulletinCount;
};

// Call once, after startConsole and before any file is opened. Whatever it
// opens or looks at ahead, each later operation on these files returns
// what it would have returned had confineRun not been called, at its own
// step and in its order. Never fails: what the system refuses is left out,
// and confinementSummary says so.
void confineRun(const RunFiles& files);

// What confineRun achieved, in one line for ranker --check, e.g. "files
// (Landlock 6), network, signals, system calls" or "system calls (this
// kernel has no Landlock)"; "none" and why when nothing could be had.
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
// on each system. Both systems' texts are plain data (usage_posix.cc,
// usage_win32.cc), so the usage of either can be tested on any system;
// SYSTEM_USAGE is the running system's, named by its platform (the fake
// and the null platform name the POSIX one).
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
  // What the system's scripts call a program's status ("Errorlevel").
  std::string_view statusWord;
  // Where the sysop finds the whole story.
  std::string_view guide;
};

extern const SystemUsage POSIX_USAGE;
extern const SystemUsage WINDOWS_USAGE;
extern const SystemUsage& SYSTEM_USAGE;
