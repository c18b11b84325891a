#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

ExecTexts::ExecTexts(std::vector<std::string> texts)
    : texts_(std::move(texts)) {
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

std::vector<std::string> inheritedEnvironment(
    std::initializer_list<std::string_view> dropped,
    const std::vector<std::string>& added) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable = *entry;
    bool keep = true;
    for (std::string_view prefix : dropped) {
      if (variable.starts_with(prefix)) keep = false;
    }
    if (keep) variables.emplace_back(variable);
  }
  variables.insert(variables.end(), added.begin(), added.end());
  return variables;
}

ChildLaunch::ChildLaunch(std::string file,
                         std::vector<std::string> argumentTexts,
                         std::vector<std::string> environmentTexts)
    : program(std::move(file)),
      arguments(std::move(argumentTexts)),
      environment(std::move(environmentTexts)) {}

namespace {

// Puts `fd` in the child's place `target`; -1 leaves that place as it is.
bool place(int fd, int target) { return fd < 0 || dup2(fd, target) >= 0; }

// Where close_range is missing (a kernel before 5.9), each descriptor the
// process may have is closed in turn.
void closeAllAboveStandard() {
  if (close_range(3, ~0U, 0) == 0) return;
  long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < limit; ++fd) close(static_cast<int>(fd));
}

}  // namespace

pid_t startChild(const ChildLaunch& launch) {
  // The child only makes the calls of execChild, which never returns, so
  // it leaves the caller's stack as it found it.
  pid_t child = vfork();
  if (child == 0) execChild(launch);
  return child;
}

void execChild(const ChildLaunch& launch) {
  if (launch.newSession) setsid();
  if (!place(launch.standardInput, STDIN_FILENO) ||
      !place(launch.standardOutput, STDOUT_FILENO) ||
      !place(launch.standardError, STDERR_FILENO) ||
      (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0)) {
    _exit(126);
  }
  for (int number : launch.ignoredSignals) signal(number, SIG_IGN);
  // A descriptor the starter left open would show the program files it
  // should not see, and keep a pipe the starter waits on from ending.
  closeAllAboveStandard();
  execve(launch.program.c_str(), launch.arguments.pointers(),
         launch.environment.pointers());
  _exit(127);
}

int shellStatusOfWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

int waitForChild(pid_t child, rusage* usage) {
  int status = 0;
  while (wait4(child, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  return shellStatusOfWait(status);
}
