/*
 * Starts a program with the descriptors, environment and ignored signals a test asks for, gathers
 * what it writes and turns its end into a number; small file helpers share the same way of
 * reporting a failed setup. A run goes from startProcess, which settles the program's path and the
 * pipes, through collectOutput to waitForProcess. Output is read before the wait because a child
 * blocked on a full pipe would not exit. startProcess hands the process id and the reading ends to
 * its caller, who must reap the child and close the ends.
 */
#include "support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "child_process.h"

namespace {

// The reason printed is taken from errno, so call this straight after the call that failed.
// abort() runs no destructors, so a TemporaryDirectory alive at that moment stays on disk.
[[noreturn]] void failSetup(const std::string& what) {
  std::fprintf(stderr, "test setup failed: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::abort();
}

// This process's environment with LC_ALL=C, so the console text is the
// program's own bytes whatever the locale of the test run; or with its
// locale variables (LANG and every LC_ one) replaced by `localeVariables`.
std::vector<std::string> childEnvironment(
    const std::optional<std::vector<std::string>>& localeVariables) {
  // This tests whether a list was given, not whether it holds anything: an empty list still takes
  // this branch and adds no locale variable.
  if (localeVariables) {
    return inheritedEnvironment({"LANG=", "LC_"}, *localeVariables);
  }
  return inheritedEnvironment({"LC_ALL="}, {"LC_ALL=C"});
}

// The descriptor the test gave, or else the one made here.
int givenOr(int given, int made) { return given >= 0 ? given : made; }

// Reads both pipes to their ends, whichever the child fills first.
void collectOutput(int outputFd, int errorFd, ProcessResult& result) {
  pollfd fds[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  // Counts the pipes not yet at their end. Both descriptors must be real ones, since a -1 would be
  // skipped below and never counted down.
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failSetup("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores an entry whose descriptor is -1, which is how a finished pipe drops out.
      // Testing for any event, not just POLLIN, lets a bare hang-up through to read, which then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      // The pipe is still readable after an interrupted read, so the next poll reports it again.
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(count));
    }
  }
}

#ifdef TEST_EMULATOR
// The emulator's command, split at its spaces: qemu-user's and the path it
// takes as the target's root hold none.
std::vector<std::string> emulatorWords() {
  std::vector<std::string> words;
  std::stringstream command(TEST_EMULATOR);
  for (std::string word; command >> word;) words.push_back(word);
  return words;
}

// Whether `path` is an executable of the machine this test was built for:
// an ELF file whose machine is this program's own.
bool isTargetProgram(const std::string& path) {
#if defined(__aarch64__)
  constexpr unsigned OWN_MACHINE = EM_AARCH64;
#elif defined(__arm__)
  constexpr unsigned OWN_MACHINE = EM_ARM;
#else
  // No real program carries EM_NONE as its machine, so on other targets the arguments are left as
  // given.
  constexpr unsigned OWN_MACHINE = EM_NONE;
#endif
  if (access(path.c_str(), X_OK) != 0) return false;
  std::ifstream file(path, std::ios::binary);
  // Twenty bytes: the 16 of the identification, two of the file type and two of the machine. A
  // shorter file, such as a tiny script, fails the read and counts as no target program.
  unsigned char header[EI_NIDENT + 4] = {};
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  // The machine is read low byte first: the bytes B7 00 give 183, which is EM_AARCH64.
  unsigned machine = header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8;
  return std::memcmp(header, ELFMAG, SELFMAG) == 0 && machine == OWN_MACHINE;
}
#endif

// Cross-built, a program of the target is started under the emulator
// ctest runs this test under: qemu-user does not follow an exec into
// another program of the target. The first argument that names one gets
// the emulator's command in front, so that a tool of the build machine
// that starts it (setpriv, env, a shell's exec "$@") starts the emulator.
std::string programToStart(std::vector<std::string>& arguments) {
#ifdef TEST_EMULATOR
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Only the first argument is looked up in PATH; later ones must already be usable paths to be
    // recognised.
    std::string found = i == 0 ? findProgram(arguments[i]) : arguments[i];
    if (!isTargetProgram(found)) continue;
    std::vector<std::string> words = emulatorWords();
    // The full path replaces the bare name before the insertion moves it away from index i. With
    // two emulator words, {"env", "./tool"} becomes {"env", word, word, "./tool"}.
    arguments[i] = found;
    arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                     words.begin(), words.end());
    // Without this break the loop would reach the same program again behind the inserted words and
    // prefix it without end.
    break;
  }
#endif
  std::string program = findProgram(arguments.at(0));
  if (program.empty()) return arguments.at(0);  // exec fails: status 127
  return program;
}

}  // namespace

bool underEmulator() {
#ifdef TEST_EMULATOR
  return true;
#else
  return false;
#endif
}

std::string emulatorPrefix() {
#ifdef TEST_EMULATOR
  // The space joins by literal concatenation, so TEST_EMULATOR must be defined as a string
  // literal.
  return TEST_EMULATOR " ";
#else
  return "";
#endif
}

std::string findProgram(const std::string& program) {
  // A path with a slash is returned unchecked, so a non-empty result does not prove that the file
  // exists.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

RunningProcess startProcess(const std::vector<std::string>& givenArguments,
                            const std::filesystem::path& directory,
                            const StartOptions& options) {
  std::vector<std::string> arguments = givenArguments;
  std::string program = programToStart(arguments);
  ChildLaunch launch(program, arguments,
                     childEnvironment(options.localeVariables));
  launch.newSession = true;  // no controlling terminal
  launch.directory = directory.string();
  launch.ignoredSignals = options.ignoredSignals;

  int nullInput = -1;
  if (options.standardInput < 0) {
    nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullInput < 0) failSetup("open /dev/null");
  }
  int outputPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  // A pipe is made only for a stream the test gave no descriptor for. O_CLOEXEC keeps stray copies
  // out of other programs started meanwhile; a leftover writing end would hide the end of the
  // output from the reader.
  if ((options.standardOutput < 0 && pipe2(outputPipe, O_CLOEXEC) < 0) ||
      (options.standardError < 0 && pipe2(errorPipe, O_CLOEXEC) < 0)) {
    failSetup("pipe");
  }
  launch.standardInput = givenOr(options.standardInput, nullInput);
  launch.standardOutput = givenOr(options.standardOutput, outputPipe[1]);
  launch.standardError = givenOr(options.standardError, errorPipe[1]);
  pid_t child = startChild(launch);
  if (child < 0) failSetup("start " + program);
  // This process must drop its own writing ends, or reading the pipes would never come to an end.
  // Descriptors given in the options are not in this list and stay open.
  for (int fd : {nullInput, outputPipe[1], errorPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  return {child, outputPipe[0], errorPipe[0]};
}

int waitForProcess(pid_t child, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // With WNOHANG the result is 0 while the child runs, so the loop polls about once a
    // millisecond until the deadline.
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) failSetup("waitpid");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait reaps the child and leaves no zombie.
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  return shellStatusOfWait(status);
}

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // A read error ends the text just as the end of the file does, and the descriptor stays open
    // for the caller to close.
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
  RunningProcess child = startProcess(arguments, directory, {});
  ProcessResult result;
  collectOutput(child.output, child.error, result);
  // The default limit starts counting here, after both pipes have reached their end.
  result.exitStatus = waitForProcess(child.pid);
  return result;
}

ProcessResult runProcessInLocale(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& directory,
    const std::vector<std::string>& localeVariables) {
  StartOptions options;
  options.localeVariables = localeVariables;
  RunningProcess child = startProcess(arguments, directory, options);
  ProcessResult result;
  collectOutput(child.output, child.error, result);
  result.exitStatus = waitForProcess(child.pid);
  return result;
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ranker-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a modifiable
  // string.
  if (mkdtemp(pattern.data()) == nullptr) failSetup("mkdtemp " + pattern);
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The overload taking an error code reports failure without throwing, as a destructor must not
  // throw; a failed removal goes unnoticed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) failSetup("read " + file.string());
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

void writeWholeFile(const std::filesystem::path& file,
                    const std::string& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a failure such as a full disk may show only now; the
  // check has to follow it.
  stream.close();
  if (!stream) failSetup("write " + file.string());
}

std::vector<std::string> listDirectory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

FileTime modificationTime(const std::filesystem::path& file) {
  return std::filesystem::last_write_time(file);
}

void backdate(const std::filesystem::path& file, int daysAgo) {
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now() -
                std::chrono::hours(24) * daysAgo);
}
