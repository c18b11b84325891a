#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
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

extern char** environ;

namespace {

[[noreturn]] void failSetup(const std::string& what) {
  std::fprintf(stderr, "test setup failed: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::abort();
}

// This process's environment with LC_ALL=C, so the console text is the
// program's own bytes whatever the locale of the test run.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LC_ALL=", 7) != 0) {
      variables.emplace_back(*variable);
    }
  }
  variables.emplace_back("LC_ALL=C");
  return variables;
}

bool isLocaleVariable(const char* variable) {
  return std::strncmp(variable, "LANG=", 5) == 0 ||
         std::strncmp(variable, "LC_", 3) == 0;
}

// This process's environment with its locale variables replaced.
std::vector<std::string> environmentInLocale(
    const std::vector<std::string>& localeVariables) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!isLocaleVariable(*variable)) variables.emplace_back(*variable);
  }
  variables.insert(variables.end(), localeVariables.begin(),
                   localeVariables.end());
  return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void startChild(const char* program, char** argv, char** envp,
                             const char* directory, int outputPipe[2],
                             int errorPipe[2]) {
  setsid();  // a new session: no controlling terminal
  int input = open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0 ||
      dup2(outputPipe[1], STDOUT_FILENO) < 0 ||
      dup2(errorPipe[1], STDERR_FILENO) < 0 || chdir(directory) < 0) {
    _exit(126);
  }
  close(outputPipe[0]);
  close(errorPipe[0]);
  execve(program, argv, envp);
  _exit(127);
}

// Reads both pipes to their ends, whichever the child fills first.
void collectOutput(int outputFd, int errorFd, ProcessResult& result) {
  pollfd fds[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failSetup("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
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

// Runs the program with exactly these environment variables.
ProcessResult runWithEnvironment(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& directory,
                                 std::vector<std::string> environmentTexts) {
  std::string program = findProgram(arguments.at(0));
  if (program.empty()) program = arguments.at(0);  // exec fails: status 127
  std::vector<std::string> argumentTexts = arguments;
  std::vector<char*> argv = pointersTo(argumentTexts);
  std::vector<char*> envp = pointersTo(environmentTexts);
  std::string directoryText = directory.string();

  int outputPipe[2];
  int errorPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) < 0 || pipe2(errorPipe, O_CLOEXEC) < 0) {
    failSetup("pipe");
  }
  pid_t child = fork();
  if (child < 0) failSetup("fork");
  if (child == 0) {
    startChild(program.c_str(), argv.data(), envp.data(), directoryText.c_str(),
               outputPipe, errorPipe);
  }
  close(outputPipe[1]);
  close(errorPipe[1]);

  ProcessResult result;
  collectOutput(outputPipe[0], errorPipe[0], result);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) failSetup("waitpid");
  }
  result.exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                            : -1;
  return result;
}

}  // namespace

std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
  return runWithEnvironment(arguments, directory, childEnvironment());
}

ProcessResult runProcessInLocale(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& directory,
    const std::vector<std::string>& localeVariables) {
  return runWithEnvironment(arguments, directory,
                            environmentInLocale(localeVariables));
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ranker-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) failSetup("mkdtemp " + pattern);
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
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
  stream.close();
  if (!stream) failSetup("write " + file.string());
}

std::vector<std::string> listDirectory(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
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
