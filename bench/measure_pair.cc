// measure_pair DIR PAIRS -- COMMAND_A... -- COMMAND_B...
//
// Runs the two commands in DIR, alternating A, B, A, B... PAIRS times after
// one untimed warm-up of each, and prints one line:
//   median_seconds_A median_seconds_B peak_rss_kib_A peak_rss_kib_B ratio
// where ratio is the median over the pairs of A's time over B's in the
// same pair. Wall time is taken around the child's start (vfork and exec,
// tools/child_process.h) and its reaping. Alternating keeps a drift of the
// machine from favouring either, and the ratio of each pair cancels what
// drift remains.
//
// The peak resident set size is the program's own, its VmHWM, taken in a
// pass of its own before the timed runs: the child is traced from its exec
// and read at the stop the kernel makes as it begins to exit, while its
// memory still exists. What wait4 reports would not do: a child started
// with vfork shares this process's memory until its exec, and the kernel
// counts that memory's peak as the child's (2.5 MiB for `cat` too); a
// forked child would still carry a copy of it. The traced run is not timed.
//
// Each child runs in a new session with standard input, output and error on
// /dev/null: it has no controlling terminal, so the ranker's console goes to
// the discarded standard error instead of the screen of whoever runs this.
// A child that fails or is killed ends the measurement with status 1.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// /dev/null, opened once for all the runs, so that no run times an open.
int openNull(int flags) {
  int fd = open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) {
    std::perror("measure_pair: /dev/null");
    std::exit(1);
  }
  return fd;
}

// This process's ASAN_OPTIONS with the leak check at exit turned off.
std::string leakCheckOff() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string setting = "ASAN_OPTIONS=";
  if (options != nullptr && *options != '\0') {
    setting += options;
    setting += ':';
  }
  return setting + "detect_leaks=0";
}

// A command (null-terminated, as in argv) in a session of its own, with
// this process's environment and the descriptors `input` and `discard` as
// its standard input, output and error. The child gets nothing else of
// the caller's: a descriptor the calling shell holds would otherwise be
// timed along with the program.
// For the traced run, a program built with the sanitizers is asked not to
// check for leaks at exit: that check traces the process, which fails
// under a tracer.
ChildLaunch quietLaunch(char** command, int input, int discard,
                        bool traced = false) {
  std::vector<std::string> arguments;
  for (char** argument = command; *argument != nullptr; ++argument) {
    arguments.emplace_back(*argument);
  }
  ChildLaunch launch(
      command[0], arguments,
      traced ? inheritedEnvironment({"ASAN_OPTIONS="}, {leakCheckOff()})
             : inheritedEnvironment());
  launch.newSession = true;
  launch.standardInput = input;
  launch.standardOutput = discard;
  launch.standardError = discard;
  return launch;
}

[[noreturn]] void failTracing(const ChildLaunch& launch, const char* what) {
  std::fprintf(stderr,
               "measure_pair: cannot trace %s for its peak memory: %s: %s\n",
               launch.program.c_str(), what, std::strerror(errno));
  std::exit(1);
}

// The "VmHWM:" line of a process's status, in KiB; -1 when it is missing.
long peakResidentKib(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Waits for the traced child's next stop or end, resuming an interrupted
// wait.
int nextTraceStatus(const ChildLaunch& launch, pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) failTracing(launch, "waitpid");
  }
  return status;
}

// Runs the command once, traced, and returns its own peak resident set
// size in KiB, read at its exit stop. It is set up as in the timed runs.
long tracedPeakKib(const ChildLaunch& launch) {
  pid_t child = fork();
  if (child < 0) failTracing(launch, "fork");
  if (child == 0) {
    // The exec stops the child with SIGTRAP before the program's first
    // instruction, so the tracer can ask for the exit stop in time.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execChild(launch);
  }
  int status = nextTraceStatus(launch, child);
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr,
                 "measure_pair: %s ended with status %d before it ran\n",
                 launch.program.c_str(), shellStatusOfWait(status));
    std::exit(1);
  }
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
    failTracing(launch, "PTRACE_SETOPTIONS");
  }
  long peak = -1;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, child, nullptr, signal) != 0) {
      failTracing(launch, "PTRACE_CONT");
    }
    status = nextTraceStatus(launch, child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = peakResidentKib(child);
    } else if (WIFSTOPPED(status)) {
      signal = WSTOPSIG(status);  // a signal for the child: deliver it
    }
  }
  if (shellStatusOfWait(status) != 0 || peak < 0) {
    std::fprintf(stderr, "measure_pair: %s ended with status %d, peak %ld\n",
                 launch.program.c_str(), shellStatusOfWait(status), peak);
    std::exit(1);
  }
  return peak;
}

// Runs the command once, timed from its start to its reaping. A child
// that could not be set up ends with 126, one that could not be executed
// with 127. Returns the seconds.
double runOnce(const ChildLaunch& launch) {
  double start = now();
  pid_t child = startChild(launch);
  if (child < 0) {
    std::fprintf(stderr, "measure_pair: cannot run %s: %s\n",
                 launch.program.c_str(), std::strerror(errno));
    std::exit(1);
  }
  int status = waitForChild(child);
  double seconds = now() - start;
  if (status != 0) {
    std::fprintf(stderr, "measure_pair: %s ended with status %d\n",
                 launch.program.c_str(), status);
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr,
                 "usage: measure_pair DIR PAIRS -- COMMAND_A... -- "
                 "COMMAND_B...\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  int pairs = std::atoi(argv[2]);
  char** commandA = argv + 4;
  char** commandB = nullptr;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      argv[i] = nullptr;
      commandB = argv + i + 1;
      break;
    }
  }
  if (commandB == nullptr || commandB[0] == nullptr || pairs < 1) {
    std::fprintf(stderr, "measure_pair: two commands and PAIRS >= 1 needed\n");
    return 2;
  }

  int input = openNull(O_RDONLY);
  int discard = openNull(O_WRONLY);
  ChildLaunch launchA = quietLaunch(commandA, input, discard);
  ChildLaunch launchB = quietLaunch(commandB, input, discard);
  // The traced runs are also the warm-up of each command.
  long peakA = tracedPeakKib(quietLaunch(commandA, input, discard, true));
  long peakB = tracedPeakKib(quietLaunch(commandB, input, discard, true));
  runOnce(launchA);
  runOnce(launchB);
  std::vector<double> secondsA, secondsB, ratios;
  for (int i = 0; i < pairs; ++i) {
    double a = runOnce(launchA);
    double b = runOnce(launchB);
    secondsA.push_back(a);
    secondsB.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("%.6f %.6f %ld %ld %.4f\n", median(secondsA), median(secondsB),
              peakA, peakB, median(ratios));
  return 0;
}
