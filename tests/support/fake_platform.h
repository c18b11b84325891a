// An in-memory platform for the unit tests, linked in place of the real one.
//
// Files live in a map, console output becomes a transcript, every file
// operation, the working directory's path and the search for a name
// (holdsName) included, is logged in `operations`, and any one of them can
// be made to fail. enterDirectory is recorded apart and always succeeds;
// the board lock is never held, and --check's switch changes nothing.
// Names are matched without regard to letter case as on the real
// platforms: the name as spelt when it exists, else the one file in
// another case, else none.
// exitProcess throws RunStopped, so a test can look at the files after a
// stop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RunStopped {
  int status;
};

struct FakeFile {
  std::string bytes;
  std::uint64_t modified = 0;  // the fake clock at the last change
  bool isDirectory = false;    // opening it fails as a directory does
  bool readOnly = false;       // refuses write access
};

// What the run asked confineRun for.
struct ConfinementRequest {
  bool made = false;
  bool afterConsoleStart = false;
  std::size_t operationsBefore = 0;  // file operations made before it
  std::vector<std::string> files;    // the two inputs, then the bulletins
};

struct FakePlatform {
  std::map<std::string, FakeFile> files;

  // "<clear>", "<colour N>" and the text written; a line end is "\n".
  std::string console;
  std::string standardOutput;
  std::string standardError;
  // One entry per file operation: "open-read RANKER.CFG", "read
  // USERFILE.DAT", "size ...", "open-rw ...", "create ...", "write ...",
  // "close ...", "look ...", and the directory's "path ." and "holds ...".
  std::vector<std::string> operations;

  // Every read that succeeded: where in the file it began and where in
  // memory, how many bytes it asked for and how many it brought.
  struct Read {
    std::string file;
    std::uint64_t position;
    const void* into;
    std::size_t wanted;
    std::size_t got;
  };
  std::vector<Read> reads;

  // The failAt-th file operation (1-based) fails with failCode; when
  // persistent, every one after it fails too. 0 means no fault.
  int failAt = 0;
  int failCode = 0;
  bool persistent = false;
  int faultsInjected = 0;

  // Largest number of bytes one read hands out (to exercise short reads).
  std::size_t readLimit = SIZE_MAX;

  // After this many console outputs the break key counts as pressed.
  int breakAfterConsoleOutputs = -1;

  int openFiles = 0;
  int mostOpenFiles = 0;
  std::uint64_t clock = 1;
  bool consoleStarted = false;
  // quietConsole was called: console outputs still count for the break,
  // but add nothing to `console`.
  bool consoleQuiet = false;
  // The directories enterDirectory was asked for, in order.
  std::vector<std::string> directoriesEntered;
  ConfinementRequest confinement;
};

// The one fake platform of the test process.
FakePlatform& fakePlatform();

// Starts a test with no files, no faults and empty transcripts.
void resetFakePlatform();

// Adds a file, stamped with the fake clock.
void addFakeFile(const std::string& name, const std::string& bytes);
