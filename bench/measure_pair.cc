// measure_pair DIR PAIRS -- COMMAND_A... -- COMMAND_B...
//
// Runs the two commands in DIR, alternating A, B, A, B... PAIRS times after
// one untimed warm-up of each, and prints one line:
//   median_seconds_A median_seconds_B peak_rss_kib_A peak_rss_kib_B ratio
// where ratio is the median over the pairs of A's time over B's in the
// same pair. Wall time is taken around the child's start (vfork and exec,
// tools/child_process.h) and its reaping; the peak resident set size is
// the child's own, as wait4 reports it (the getrusage figures of the
// child). Alternating keeps a drift of the machine from favouring
// either, and the ratio of each pair cancels what drift remains.
//
// Each child runs in a new session with standard input, output and error on
// /dev/null: it has no controlling terminal, so the ranker's console goes to
// the discarded standard error instead of the screen of whoever runs this.
// A child that fails or is killed ends the measurement with status 1.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct Sample {
  double seconds;
  long peakKib;
};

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

// A command (null-terminated, as in argv) in a session of its own, with
// this process's environment and the descriptors `input` and `discard` as
// its standard input, output and error. The child gets nothing else of
// the caller's: a descriptor the calling shell holds would otherwise be
// timed along with the program.
ChildLaunch quietLaunch(char** command, int input, int discard) {
  std::vector<std::string> arguments;
  for (char** argument = command; *argument != nullptr; ++argument) {
    arguments.emplace_back(*argument);
  }
  ChildLaunch launch(command[0], arguments, inheritedEnvironment());
  launch.newSession = true;
  launch.standardInput = input;
  launch.standardOutput = discard;
  launch.standardError = discard;
  return launch;
}

// Runs the command once, timed from its start to its reaping. A child
// that could not be set up ends with 126, one that could not be executed
// with 127.
Sample runOnce(const ChildLaunch& launch) {
  double start = now();
  pid_t child = startChild(launch);
  if (child < 0) {
    std::fprintf(stderr, "measure_pair: cannot run %s: %s\n",
                 launch.program.c_str(), std::strerror(errno));
    std::exit(1);
  }
  rusage usage{};
  int status = waitForChild(child, &usage);
  double seconds = now() - start;
  if (status != 0) {
    std::fprintf(stderr, "measure_pair: %s ended with status %d\n",
                 launch.program.c_str(), status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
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
  runOnce(launchA);
  runOnce(launchB);
  std::vector<double> secondsA, secondsB, ratios;
  long peakA = 0, peakB = 0;
  for (int i = 0; i < pairs; ++i) {
    Sample a = runOnce(launchA);
    Sample b = runOnce(launchB);
    secondsA.push_back(a.seconds);
    secondsB.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    peakA = std::max(peakA, a.peakKib);
    peakB = std::max(peakB, b.peakKib);
  }
  std::printf("%.6f %.6f %ld %ld %.4f\n", median(secondsA), median(secondsB),
              peakA, peakB, median(ratios));
  return 0;
}
