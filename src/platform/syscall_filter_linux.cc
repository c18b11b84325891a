// The system-call filter of the run's confinement on Linux: a seccomp
// filter, written out as BPF, that refuses with EPERM what Landlock does
// not cover (sockets, ptrace, mounts, other architectures' calls and the
// like). confinement_linux.cc installs it once the files are confined.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix_platform.h"

namespace {

// Written out as BPF rather than built by libseccomp: the filter is a few
// dozen instructions known when the program is built, and the library
// would be one more to load at every start.

#if defined(__x86_64__)
#define FILTER_KNOWS_THIS_ARCHITECTURE 1
constexpr std::uint32_t NATIVE_ARCHITECTURE = AUDIT_ARCH_X86_64;
// The x32 ABI shares the architecture and marks its call numbers.
constexpr std::uint32_t FOREIGN_CALL_BIT = 0x40000000U;
#elif defined(__aarch64__)
#define FILTER_KNOWS_THIS_ARCHITECTURE 1
constexpr std::uint32_t NATIVE_ARCHITECTURE = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t FOREIGN_CALL_BIT = 0;
#endif

#ifdef FILTER_KNOWS_THIS_ARCHITECTURE

// Refused with EPERM: what the run never does and an exploited bug would.
constexpr int REFUSED_CALLS[] = {
    SYS_socket,
    SYS_socketpair,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_chroot,
    SYS_bpf,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_personality,
    SYS_kexec_load,
    SYS_kexec_file_load,
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_unshare,
    SYS_setns,
    SYS_swapon,
    SYS_swapoff,
    SYS_reboot,
    SYS_acct,
    SYS_quotactl,
    SYS_execve,
    SYS_execveat,
    SYS_name_to_handle_at,
    SYS_open_by_handle_at,
    SYS_kcmp,
    SYS_pidfd_send_signal,
    SYS_pidfd_getfd,
    SYS_syslog,
    SYS_vhangup,
    SYS_settimeofday,
    SYS_clock_settime,
    SYS_adjtimex,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_fanotify_init,
    // Newer than some systems' headers: the numbers are the same on every
    // architecture.
    425 /* io_uring_setup */,
    426 /* io_uring_enter */,
    427 /* io_uring_register */,
    428 /* open_tree */,
    429 /* move_mount */,
    430 /* fsopen */,
    431 /* fsconfig */,
    432 /* fsmount */,
    433 /* fspick */,
    442 /* mount_setattr */,
#if defined(__x86_64__)
    SYS_iopl,
    SYS_ioperm,
    SYS_modify_ldt,
    SYS_uselib,
#endif
};

// Signals go only to the run itself: the first argument must be its own
// process (or, for tkill, its one thread).
constexpr int OWN_PROCESS_CALLS[] = {SYS_kill, SYS_tkill, SYS_tgkill,
                                     SYS_rt_sigqueueinfo,
                                     SYS_rt_tgsigqueueinfo};

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | EPERM;

constexpr std::size_t REFUSED_COUNT = std::size(REFUSED_CALLS);
constexpr std::size_t OWN_COUNT = std::size(OWN_PROCESS_CALLS);

// The refused calls in order of their numbers, neighbours taken together:
// the kernel's attaching of a filter and every call's pass through it cost
// by the instruction, and a run of neighbours costs two (at least, at
// most) where each of its calls would cost one.
struct CallRun {
  std::uint32_t first;
  std::uint32_t last;
};

struct CallRuns {
  CallRun runs[REFUSED_COUNT];
  std::size_t count;
  std::size_t instructions;
};

constexpr CallRuns runsOfRefusedCalls() {
  std::array<std::uint32_t, REFUSED_COUNT> calls{};
  for (std::size_t i = 0; i < REFUSED_COUNT; ++i) {
    calls[i] = static_cast<std::uint32_t>(REFUSED_CALLS[i]);
  }
  std::sort(calls.begin(), calls.end());
  CallRuns result{};
  for (std::uint32_t call : calls) {
    CallRun* last = result.count > 0 ? &result.runs[result.count - 1] : nullptr;
    if (last != nullptr && call <= last->last + 1) {
      if (call > last->last) last->last = call;
    } else {
      result.runs[result.count++] = {call, call};
    }
  }
  for (std::size_t i = 0; i < result.count; ++i) {
    result.instructions += result.runs[i].first == result.runs[i].last ? 1 : 2;
  }
  return result;
}

constexpr CallRuns REFUSED_RUNS = runsOfRefusedCalls();

// The instruction pointer's load (1), the architecture (3), the call
// number (3), the refused calls' runs, the signal calls, the allowing
// return (1) and the signals' argument test (4).
constexpr std::size_t FILTER_LENGTH =
    8 + REFUSED_RUNS.instructions + OWN_COUNT + 4;

sock_filter statement(std::uint16_t code, std::uint32_t k) {
  return BPF_STMT(code, k);
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue,
                 std::uint8_t ifFalse) {
  return BPF_JUMP(code, k, ifTrue, ifFalse);
}

// The jump from instruction `at` to instruction `target`.
std::uint8_t offset(std::size_t at, std::size_t target) {
  return static_cast<std::uint8_t>(target - at - 1);
}

void buildFilter(sock_filter* program, std::uint32_t ownPid) {
  std::size_t at = 0;
  constexpr std::uint8_t NEXT = 0;
  // Attaching a filter, the kernel runs it for every call number of every
  // architecture, to learn which calls it always allows; for this filter
  // that cost a fifth of a small board's run. A first load of what it
  // cannot know ahead, the caller's instruction pointer, ends that at
  // once, and each call then runs the few dozen compiled instructions.
  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS,
                            offsetof(seccomp_data, instruction_pointer));
  // Another architecture's calls (i386 through int 0x80, 32-bit ARM) and
  // the x32 ABI's are all refused: the run makes none of them.
  program[at++] =
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  program[at++] = jump(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCHITECTURE, 1, NEXT);
  program[at++] = statement(BPF_RET | BPF_K, REFUSE);
  program[at++] =
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  if (FOREIGN_CALL_BIT != 0) {
    program[at++] = jump(BPF_JMP | BPF_JSET | BPF_K, FOREIGN_CALL_BIT, 0, 1);
  } else {
    program[at++] = jump(BPF_JMP | BPF_JA, 1, 0, 0);  // keeps the layout
  }
  program[at++] = statement(BPF_RET | BPF_K, REFUSE);
  // Each refused call jumps to the REFUSE at the end, each signal call to
  // the argument test before it.
  std::size_t argumentTest = at + REFUSED_RUNS.instructions + OWN_COUNT + 1;
  std::size_t refuse = argumentTest + 3;
  for (std::size_t i = 0; i < REFUSED_RUNS.count; ++i) {
    const CallRun& run = REFUSED_RUNS.runs[i];
    if (run.first == run.last) {
      program[at] =
          jump(BPF_JMP | BPF_JEQ | BPF_K, run.first, offset(at, refuse), NEXT);
      ++at;
      continue;
    }
    // Below the run: past its upper test. Within it: refused.
    program[at] = jump(BPF_JMP | BPF_JGE | BPF_K, run.first, NEXT, 1);
    ++at;
    program[at] =
        jump(BPF_JMP | BPF_JGT | BPF_K, run.last, NEXT, offset(at, refuse));
    ++at;
  }
  for (int call : OWN_PROCESS_CALLS) {
    program[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call),
                       offset(at, argumentTest), NEXT);
    ++at;
  }
  program[at++] = statement(BPF_RET | BPF_K, ALLOW);
  // argumentTest: the low half of the first argument (little-endian).
  program[at++] =
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
  program[at++] = jump(BPF_JMP | BPF_JEQ | BPF_K, ownPid, 0, 1);
  program[at++] = statement(BPF_RET | BPF_K, ALLOW);
  program[at++] = statement(BPF_RET | BPF_K, REFUSE);  // refuse
}

static_assert(REFUSED_RUNS.instructions + OWN_COUNT + 4 < 255,
              "every jump of the filter fits its 8 bits");
#endif

}  // namespace

bool posix::installSystemCallFilter(std::string* refusal) {
#ifdef FILTER_KNOWS_THIS_ARCHITECTURE
  static sock_filter program[FILTER_LENGTH];
  buildFilter(program, static_cast<std::uint32_t>(getpid()));
  sock_fprog filter{static_cast<unsigned short>(FILTER_LENGTH), program};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0) {
    return true;
  }
  *refusal = std::string("system-call filter refused: ") + std::strerror(errno);
#else
  *refusal = "no system-call filter for this architecture";
#endif
  return false;
}
