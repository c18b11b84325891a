// Starting a program as a child process, for the tests and the benchmark's
// timer: the one place that builds a child's arguments and environment,
// sets up its session, descriptors, directory and signals between fork and
// exec, and reads how it ended. It uses no test framework, so that the
// benchmark links it too.
//
// Between fork and exec the child of a threaded process may make only
// async-signal-safe calls (another thread may have held malloc's lock at
// the fork), so everything the child needs is made before, in a
// ChildLaunch, and the child only reads it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Texts as exec takes them: the strings, and a null-terminated array of
// pointers to them.
class ExecTexts {
 public:
  explicit ExecTexts(std::vector<std::string> texts);
  // A copy would point into the original; a move hands the strings over
  // where they lie, so the pointers stay good.
  ExecTexts(const ExecTexts&) = delete;
  ExecTexts& operator=(const ExecTexts&) = delete;
  ExecTexts(ExecTexts&&) = default;
  ExecTexts& operator=(ExecTexts&&) = default;

  char* const* pointers() const { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// This process's environment, less every variable that begins with one of
// `dropped` ("LC_" drops each LC_ one, "LC_ALL=" only LC_ALL), followed by
// `added`.
std::vector<std::string> inheritedEnvironment(
    std::initializer_list<std::string_view> dropped = {},
    const std::vector<std::string>& added = {});

// A program and how its process is set up before it starts.
struct ChildLaunch {
  ChildLaunch(std::string file, std::vector<std::string> argumentTexts,
              std::vector<std::string> environmentTexts);

  std::string program;      // the file to exec; PATH is not searched
  ExecTexts arguments;      // the program's name first
  ExecTexts environment;    // NAME=value each
  bool newSession = false;  // setsid: no controlling terminal
  // The descriptors the child gets as standard input, output and error;
  // -1 leaves it the starting process's.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  std::string directory;  // where it runs; empty: where the starter does
  std::vector<int> ignoredSignals;  // ignored from the start, as after nohup
};

// Starts the child and returns its pid, or -1 with errno set; the caller
// is suspended until the child has called exec or ended. The start is a
// vfork, since the benchmark times it with every run: it copies no page
// table, and unlike glibc's posix_spawn it does not reset each signal's
// action (some 120 system calls) before the exec, which resets the caught
// ones anyway. REQUIRES: the caller has no handler for a signal that can
// arrive before the exec (the tests and the benchmark install none): it
// would run in the child, on the caller's memory.
pid_t startChild(const ChildLaunch& launch);

// In a child made by fork (forkpty, when a terminal is wanted): sets it up
// as `launch` says and execs the program, exiting with 126 when the setup
// fails and 127 when the exec does. It hands the program standard input,
// output and error and no other descriptor, whatever the starter holds
// open without close-on-exec. Only async-signal-safe calls.
[[noreturn]] void execChild(const ChildLaunch& launch);

// How a child ended, from a status that wait reported: its exit status,
// or 128 + the signal that killed it, as a shell reports it; -1 for a stop
// or continue, which only a wait that asks for them reports.
// Async-signal-safe.
int shellStatusOfWait(int waitStatus);

// Waits for `child` to end, resuming an interrupted wait: the
// shellStatusOfWait of its status, with its resource usage in `usage` when
// given; -1 with errno set when it cannot be waited for.
int waitForChild(pid_t child, rusage* usage = nullptr);
