// Running a program as a sysop's scheduler would, and looking at what it
// left behind: for the end-to-end tests of the built ranker.
//
// The program runs in a new session, so it has no controlling terminal and
// its console text lands on its standard error. Everything here is for
// tests: failures of the test's own setup end the test process with a
// message instead of being returned.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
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
// replaced by `localeVariables`.
ProcessResult runProcessInLocale(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& directory,
    const std::vector<std::string>& localeVariables);

// How startProcess sets up the child, beyond what runProcess does.
struct StartOptions {
  // Descriptors the child gets as standard input, output and error; -1
  // gives it /dev/null as input, and a pipe the test reads (the
  // RunningProcess's `output` and `error`) as output and error.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // Signals the child starts with ignored, as after nohup or trap ''.
  std::vector<int> ignoredSignals;
  // When set, this process's locale variables (LANG and every LC_ one) are
  // replaced by these, such as {"LC_CTYPE=C.UTF-8", "LANG=C"}, instead of
  // LC_ALL=C being added.
  std::optional<std::vector<std::string>> localeVariables;
};

// A child left running while the test acts on it. `output` and `error` are
// the reading ends of its pipes, or -1 where StartOptions gave a
// descriptor; the test closes them.
struct RunningProcess {
  pid_t pid = -1;
  int output = -1;
  int error = -1;
};

// Starts `arguments` as runProcess does and returns at once.
RunningProcess startProcess(const std::vector<std::string>& arguments,
                            const std::filesystem::path& directory,
                            const StartOptions& options);

// Waits for the child to end: its exit status, or 128 + the signal that
// ended it. A child still running after `limit` has hung: it is killed and
// -1 returned, so a hang fails the test instead of stalling the suite.
int waitForProcess(pid_t child,
                   std::chrono::seconds limit = std::chrono::seconds(120));

// Reads `fd` to its end.
std::string readToEnd(int fd);

// Whether the tests run under an emulator (a cross build under qemu-user),
// which starts the build's programs for them (startProcess) but offers
// neither ptrace nor seccomp nor Landlock to what it runs: a test that
// needs one of those, or starts the build's programs through a tool of
// the build machine (strace, setsid), skips there and says why.
bool underEmulator();

// What goes before a program of the target on a shell's command line: the
// emulator's command and a space under an emulator, else nothing.
std::string emulatorPrefix();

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
