// What attaching the run's system-call filter costs: each round forks a
// child that attaches it (as the confinement does, after no_new_privs)
// and exits at once, timed from before to after the seccomp call, and
// from the fork to the reaping, which holds the filter's release at exit.
// With --chain N, a filter of N instructions that compares the call
// number with N - 4 numbers (the allowing return alone for N below 5):
// the kernel's fixed part and its cost by the instruction.
//
//   filter_attach [--chain N] [ROUNDS]   medians in microseconds
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/syscall_filter_linux.h"

namespace {

long long nowNs() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return at.tv_sec * 1000000000LL + at.tv_nsec;
}

// A filter of `length` instructions, at least 1: the allowing return
// alone, or the instruction pointer's load, the number's, a comparison of
// it with each of the numbers from 1000 on (none a call), and the returns.
bool attachChain(std::size_t length) {
  static sock_filter program[4096];
  std::size_t at = 0;
  if (length >= 5) {
    program[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                             offsetof(seccomp_data, instruction_pointer));
    program[at++] =
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    std::size_t comparisons = length - 4;
    for (std::size_t i = 0; i < comparisons; ++i) {
      auto toRefusal = static_cast<std::uint8_t>(
          std::min<std::size_t>(comparisons - i, 255));
      if (comparisons - i > 255) toRefusal = 0;
      program[at++] =
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                   static_cast<std::uint32_t>(1000 + i), toRefusal, 0);
    }
  }
  program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  if (length >= 5) {
    program[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 1);
  }
  sock_fprog filter{static_cast<unsigned short>(at), program};
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

double median(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[values.size() / 2]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  // --chain N: a filter of comparisons N instructions long instead.
  std::size_t chain = 0;
  if (argc > 2 && std::strcmp(argv[1], "--chain") == 0) {
    chain = static_cast<std::size_t>(std::atoi(argv[2]));
    if (chain < 1 || chain > 4000) chain = 1;
    argv += 2;
    argc -= 2;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1001;
  if (rounds < 1) rounds = 1;
  sock_filter program[posix::SYSTEM_CALL_FILTER_CAPACITY];
  std::size_t length =
      chain != 0
          ? chain
          : posix::systemCallFilter(
                program, static_cast<std::uint32_t>(getpid()), 2, {0, 0});
  // The board's owner, which the filter is built for, learnt here once as
  // the run learns it before confining (its names looked up).
  posix::ownerOfNewBulletins();
  std::vector<long long> attach;
  std::vector<long long> life;
  for (int round = 0; round < rounds; ++round) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    long long started = nowNs();
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      close(fds[0]);
      std::string refusal;
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
      long long before = nowNs();
      bool attached = chain != 0 ? attachChain(chain)
                                 : posix::installSystemCallFilter(&refusal);
      long long took = attached ? nowNs() - before : -1;
      if (write(fds[1], &took, sizeof took) != sizeof took) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    long long took = -1;
    if (read(fds[0], &took, sizeof took) != sizeof took) took = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long long lived = nowNs() - started;
    if (took < 0) {
      std::fprintf(stderr, "filter_attach: the filter was not attached\n");
      return 1;
    }
    attach.push_back(took);
    life.push_back(lived);
  }
  std::printf(
      "%zu instructions: attach %.1f us, fork to reaping %.1f us (medians of "
      "%d)\n",
      length, median(attach), median(life), rounds);
  return 0;
}
