// Running a program as a sysop's scheduler would, and looking at what it
// left behind: for the end-to-end tests of the built ranker.
//
// The program runs in a new session, so it has no controlling terminal and
// its console text lands on its standard error. Everything here is for
// tests: failures of the test's own setup end the test process with a
// message instead of being returned.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ProcessResult {
  int exitStatus = -1;  // the exit status, or 128 + signal when killed
  std::string standardOutput;
  std::string standardError;
};

// Runs `arguments` (the program first, looked up in PATH when it has no
// slash) in `directory`, with standard input from /dev/null and LC_ALL=C,
// and waits for it to end.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory);

// The same, with this process's locale variables (LANG and every LC_ one)
// replaced by `localeVariables`, such as {"LC_CTYPE=C.UTF-8", "LANG=C"}.
ProcessResult runProcessInLocale(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& directory,
    const std::vector<std::string>& localeVariables);

// The program's path: `program` itself when it holds a slash, else the
// first executable of that name in PATH; empty when there is none.
std::string findProgram(const std::string& program);

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readWholeFile(const std::filesystem::path& file);
void writeWholeFile(const std::filesystem::path& file,
                    const std::string& bytes);

// The names in `directory`, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::filesystem::path& directory);

using FileTime = std::filesystem::file_time_type;

// The last modification time.
FileTime modificationTime(const std::filesystem::path& file);

// Sets the modification time well into the past (one day per `daysAgo`),
// so that any later write shows in it however coarse the clock.
void backdate(const std::filesystem::path& file, int daysAgo = 1000);
