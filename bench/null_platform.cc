// A platform that does nothing, for the micro-benchmarks.
//
// The core library needs every platform symbol, but the micro-benchmarks
// only time code that never reaches the system. Files are all "there": an
// open succeeds, a read claims to fill what was asked without touching the
// buffer, and the size is whatever the benchmark sets, so the user-file
// layer can be timed without a file. Nothing here exits on its own.
#include "bench/null_platform.h"

#include <cstdlib>

namespace {

std::uint64_t nullFileSize = 0;

}  // namespace

void setNullFileSize(std::uint64_t size) { nullFileSize = size; }

int openForReading(const char*, FileHandle* file) {
  *file = 3;
  return 0;
}

int openForReadWrite(const char*, FileHandle* file) {
  *file = 3;
  return 0;
}

int createOrTruncate(const char*, FileHandle* file) {
  *file = 3;
  return 0;
}

int readBytes(FileHandle, void*, std::size_t wanted, std::size_t* got) {
  *got = wanted;
  return 0;
}

int fileSize(FileHandle, std::uint64_t* size) {
  *size = nullFileSize;
  return 0;
}

int writeBytes(FileHandle, const void*, std::size_t) { return 0; }

int closeFile(FileHandle) { return 0; }

int lookAtBulletinName(const char*, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  return 0;
}

const char* lastFailureReason() { return "no failure"; }

void startConsole() {}
void confineRun(const RunFiles&) {}
const char* confinementSummary() { return "none"; }
void clearScreen() {}
void setTextColour(int) {}
void consoleWrite(std::string_view) {}
void consoleWriteLine(std::string_view) {}
void writeStandardOutput(std::string_view) {}
void writeStandardError(std::string_view) {}

void exitProcess(int status) { std::_Exit(status); }
