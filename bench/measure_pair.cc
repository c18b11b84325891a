// measure_pair DIR PAIRS -- COMMAND_A... -- COMMAND_B...
//
// Runs the two commands in DIR, alternating A, B, A, B... PAIRS times after
// one untimed warm-up of each, and prints one line:
//   median_seconds_A median_seconds_B peak_rss_kib_A peak_rss_kib_B ratio
// where ratio is the median over the pairs of A's time over B's in the
// same pair. Wall time is taken around spawn and wait; the peak resident
// set size is the child's own, as wait4 reports it (the getrusage figures
// of the child). Alternating keeps a drift of the machine from favouring
// either, and the ratio of each pair cancels what drift remains.
//
// Each child runs in a new session with standard input, output and error on
// /dev/null: it has no controlling terminal, so the ranker's console goes to
// the discarded standard error instead of the screen of whoever runs this.
// A child that fails or is killed ends the measurement with status 1.
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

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

Sample runOnce(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing of the caller's reaches the child: a descriptor the calling
  // shell holds would otherwise be timed along with the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  double start = now();
  pid_t child;
  int error = posix_spawn(&child, argv[0], &actions, &attributes, argv, environ);
  if (error != 0) {
    std::fprintf(stderr, "measure_pair: cannot run %s: %s\n", argv[0],
                 std::strerror(error));
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  double seconds = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measure_pair: %s ended with status %d\n", argv[0],
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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

  runOnce(commandA);
  runOnce(commandB);
  std::vector<double> secondsA, secondsB, ratios;
  long peakA = 0, peakB = 0;
  for (int i = 0; i < pairs; ++i) {
    Sample a = runOnce(commandA);
    Sample b = runOnce(commandB);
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
