// A platform that does nothing, for the micro-benchmarks.
//
// The core library needs every platform symbol, but the micro-benchmarks
// only time code that never reaches the system. Files are all "there": an
// open succeeds, a read claims to fill what was asked up to the size the
// benchmark sets, and copies into the buffer the content the benchmark
// gave (setNullFileSize), or leaves the buffer alone when it gave none, so
// the user-file layer can be timed without a file. Nothing here exits on
// its own.
#include "bench/null_platform.h"

#include <cstdlib>
#include <cstring>

namespace {

std::uint64_t nullFileSize = 0;
const std::string* nullFileContent = nullptr;
std::uint64_t readPosition = 0;

}  // namespace

void setNullFileSize(std::uint64_t size, const std::string* content) {
  nullFileSize = size;
  nullFileContent = content != nullptr && !content->empty() ? content : nullptr;
}

int openForReading(const char*, FileHandle* file) {
  *file = 3;
  readPosition = 0;
  return 0;
}

int openForReadWrite(const char*, FileHandle* file) {
  *file = 3;
  readPosition = 0;
  return 0;
}

void startLookingOnly() {}

int openBulletinToRewrite(const char*, FileHandle* file) {
  *file = 3;
  return 0;
}

int readBytes(FileHandle, void* buffer, std::size_t wanted, std::size_t* got) {
  std::uint64_t left =
      readPosition < nullFileSize ? nullFileSize - readPosition : 0;
  *got = wanted < left ? wanted : static_cast<std::size_t>(left);
  if (nullFileContent != nullptr) {
    auto* into = static_cast<char*>(buffer);
    for (std::size_t done = 0; done < *got;) {
      std::size_t at = (readPosition + done) % nullFileContent->size();
      std::size_t piece = nullFileContent->size() - at;
      if (piece > *got - done) piece = *got - done;
      std::memcpy(into + done, nullFileContent->data() + at, piece);
      done += piece;
    }
  }
  readPosition += *got;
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

int enterDirectory(const char*) { return 0; }
bool boardLockHeldNow() { return false; }
const char* workingDirectoryPath() { return nullptr; }
bool holdsName(const char*) { return true; }

const char* lastFailureReason() { return "no failure"; }

void startConsole() {}
void quietConsole() {}
void confineRun(const RunFiles&) {}
const char* confinementSummary() { return "none"; }
void clearScreen() {}
void setTextColour(int) {}
void consoleWrite(std::string_view) {}
void consoleWriteLine(std::string_view) {}
void writeStandardOutput(std::string_view) {}
void writeStandardError(std::string_view) {}
const char* standardOutputFailure() { return nullptr; }

void exitProcess(int status) { std::_Exit(status); }

const SystemUsage& SYSTEM_USAGE = POSIX_USAGE;
