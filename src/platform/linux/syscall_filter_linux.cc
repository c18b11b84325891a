// The system-call filter of the run's confinement on Linux: a seccomp
// filter, written out as BPF, that refuses with EPERM what Landlock does
// not cover (sockets, ptrace, mounts, a file's metadata, the clock, other
// processes and namespaces, terminal requests the run does not make,
// other architectures' calls and the like), and answers a call newer than
// itself as absent. confinement_linux.cc installs
// it once the files are confined.
#include <asm/termbits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/posix_platform.h"

namespace {

// Written out as BPF rather than built by libseccomp: the filter is about
// a hundred instructions known when the program is built, and the library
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
    SYS_quotactl_fd,
    SYS_execve,
    SYS_execveat,
    SYS_name_to_handle_at,
    SYS_open_by_handle_at,
    SYS_syslog,
    SYS_vhangup,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_fanotify_init,
    // No clock is set.
    SYS_settimeofday,
    SYS_clock_settime,
    SYS_adjtimex,
    SYS_clock_adjtime,
    // Landlock has no right for a file's metadata: its mode, its owner,
    // its times and its extended attributes are changed by none of these,
    // anywhere. The run needs none of them once confined.
    SYS_fchmod,
    SYS_fchmodat,
    SYS_fchown,
    SYS_fchownat,
    SYS_utimensat,
    SYS_setxattr,
    SYS_lsetxattr,
    SYS_fsetxattr,
    SYS_removexattr,
    SYS_lremovexattr,
    SYS_fremovexattr,
#ifdef SYS_chmod  // the calls of older architectures
    SYS_chmod,
    SYS_chown,
    SYS_lchown,
    SYS_utime,
    SYS_utimes,
    SYS_futimesat,
#endif
    // Another process reached through a descriptor of it, or its files
    // compared: a pidfd the run could hold names only itself, and it has
    // no use for either.
    SYS_pidfd_send_signal,
    SYS_pidfd_getfd,
    SYS_process_madvise,
    SYS_kcmp,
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
    452 /* fchmodat2 */,
    463 /* setxattrat */,
    466 /* removexattrat */,
#if defined(__x86_64__)
    SYS_iopl,
    SYS_ioperm,
    SYS_modify_ldt,
    SYS_uselib,
#endif
};

// The newest call this filter knows (open_tree_attr). A call the kernel
// gained later is answered as a kernel without it would (ENOSYS): a new
// way past the confinement stays shut, and the C library, which must run
// on older kernels too, falls back to the calls it had before.
constexpr std::uint32_t NEWEST_KNOWN_CALL = 467;

// The places a jump may lead to, each placed once; the tests are those of
// the calls that pass only with some arguments.
enum Label : std::uint8_t {
  NEXT,        // the instruction after the jump
  AFTER_NEXT,  // the one after that
  ALLOW_CALL,
  REFUSE_CALL,
  // Answered as a kernel without the call would, so that the C library
  // falls back: clone3, which passes its flags in memory that a filter
  // cannot read (the library then calls clone, whose flags are tested),
  // and every call newer than the filter.
  ABSENT_CALL,
  // Signals go only to the run itself: the first argument must be its own
  // process (or, for tkill, its one thread).
  OWN_PROCESS_TEST,
  // Aimed at the run itself: its own process, or 0, which names the
  // caller.
  OWN_OR_CALLER_TEST,
  SECOND_OWN_OR_CALLER_TEST,  // the same, of the second argument
  // setpriority(PRIO_PROCESS, own or 0, ...): a process group or a user
  // would reach others.
  PRIORITY_TEST,
  // ioprio_set(IOPRIO_WHO_PROCESS, own or 0, ...), likewise.
  IO_PRIORITY_TEST,
  // A child of the run's own namespaces: no CLONE_NEW* flag.
  NAMESPACE_TEST,
  // Only the requests the run makes of its terminal.
  TERMINAL_TEST,
  LABEL_COUNT,
};

struct TestedCall {
  int number;
  Label test;
};

constexpr TestedCall TESTED_CALLS[] = {
    {SYS_kill, OWN_PROCESS_TEST},
    {SYS_tkill, OWN_PROCESS_TEST},
    {SYS_tgkill, OWN_PROCESS_TEST},
    {SYS_rt_sigqueueinfo, OWN_PROCESS_TEST},
    {SYS_rt_tgsigqueueinfo, OWN_PROCESS_TEST},
    {SYS_prlimit64, OWN_OR_CALLER_TEST},
    {SYS_sched_setscheduler, OWN_OR_CALLER_TEST},
    {SYS_sched_setparam, OWN_OR_CALLER_TEST},
    {SYS_sched_setaffinity, OWN_OR_CALLER_TEST},
    {SYS_sched_setattr, OWN_OR_CALLER_TEST},
    {SYS_pidfd_open, OWN_OR_CALLER_TEST},
    {SYS_setpriority, PRIORITY_TEST},
    {SYS_ioprio_set, IO_PRIORITY_TEST},
    {SYS_clone, NAMESPACE_TEST},
    {SYS_ioctl, TERMINAL_TEST},
    {SYS_clone3, ABSENT_CALL},
};

// What the run asks of its terminal (posix_console.cc): whether a
// descriptor is one and its modes (TCGETS), the modes set and restored
// (TCSETS), its foreground process group (TIOCGPGRP) and the input
// flushed at a break (TCFLSH); and the same modes in the form that holds
// any speed (TCGETS2, TCSETS2), which a C library may ask instead.
// Anything else, such as pushing input (TIOCSTI) or hanging the terminal
// up (TIOCVHANGUP), is refused.
constexpr std::uint32_t TERMINAL_REQUESTS[] = {TCGETS, TCSETS,  TIOCGPGRP,
                                               TCFLSH, TCGETS2, TCSETS2};

constexpr std::uint32_t NEW_NAMESPACE_FLAGS =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
constexpr std::uint32_t PRIO_PROCESS_WHICH = 0;
constexpr std::uint32_t IOPRIO_WHO_PROCESS_WHICH = 1;

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t ABSENT = SECCOMP_RET_ERRNO | ENOSYS;

constexpr std::size_t REFUSED_COUNT = std::size(REFUSED_CALLS);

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

// More than the filter's length; finish() checks that every jump fits its
// 8 bits.
constexpr std::size_t FILTER_CAPACITY = 200;

// The filter as it is written, its jumps to labels resolved at the end.
class Program {
 public:
  constexpr void statement(std::uint16_t code, std::uint32_t k) {
    code_[at_++] = BPF_STMT(code, k);
  }
  constexpr void load(std::uint32_t offset) {
    statement(BPF_LD | BPF_W | BPF_ABS, offset);
  }
  constexpr void ret(std::uint32_t action) {
    statement(BPF_RET | BPF_K, action);
  }
  constexpr void jump(std::uint16_t code, std::uint32_t k, Label ifTrue,
                      Label ifFalse) {
    jumps_[at_] = {ifTrue, ifFalse};
    code_[at_++] = BPF_JUMP(code, k, 0, 0);
  }
  constexpr void place(Label label) { places_[label] = at_; }

  // The filter, or 0 when it outgrew its jumps.
  constexpr std::size_t finish(sock_filter* program) {
    for (std::size_t i = 0; i < at_; ++i) {
      program[i] = code_[i];
      if (BPF_CLASS(code_[i].code) != BPF_JMP ||
          BPF_OP(code_[i].code) == BPF_JA) {
        continue;
      }
      std::size_t toTrue = target(jumps_[i].ifTrue, i);
      std::size_t toFalse = target(jumps_[i].ifFalse, i);
      if (toTrue > 255 || toFalse > 255) return 0;
      program[i].jt = static_cast<std::uint8_t>(toTrue);
      program[i].jf = static_cast<std::uint8_t>(toFalse);
    }
    return at_;
  }

 private:
  struct Targets {
    Label ifTrue;
    Label ifFalse;
  };
  constexpr std::size_t target(Label label, std::size_t at) const {
    if (label == NEXT || label == AFTER_NEXT) return label == NEXT ? 0 : 1;
    return places_[label] - at - 1;
  }
  sock_filter code_[FILTER_CAPACITY]{};
  Targets jumps_[FILTER_CAPACITY]{};
  std::size_t places_[LABEL_COUNT]{};
  std::size_t at_ = 0;
};

constexpr std::uint16_t JEQ = BPF_JMP | BPF_JEQ | BPF_K;
constexpr std::uint16_t JGE = BPF_JMP | BPF_JGE | BPF_K;
constexpr std::uint16_t JGT = BPF_JMP | BPF_JGT | BPF_K;
constexpr std::uint16_t JSET = BPF_JMP | BPF_JSET | BPF_K;

// The low half of argument `index` (little-endian); a process number, a
// request and clone's flags are 32 bits for the kernel.
constexpr std::uint32_t argument(int index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    8 * static_cast<std::size_t>(index));
}

constexpr std::size_t buildFilter(sock_filter* result, std::uint32_t ownPid) {
  Program program;
  // Attaching a filter, the kernel runs it for every call number of every
  // architecture, to learn which calls it always allows; for this filter
  // that cost a fifth of a small board's run. A first load of what it
  // cannot know ahead, the caller's instruction pointer, ends that at
  // once, and each call then runs the compiled instructions.
  program.load(offsetof(seccomp_data, instruction_pointer));
  // Another architecture's calls (i386 through int 0x80, 32-bit ARM) and
  // the x32 ABI's are all refused: the run makes none of them.
  program.load(offsetof(seccomp_data, arch));
  program.jump(JEQ, NATIVE_ARCHITECTURE, NEXT, REFUSE_CALL);
  program.load(offsetof(seccomp_data, nr));
  if (FOREIGN_CALL_BIT != 0) {
    program.jump(JSET, FOREIGN_CALL_BIT, REFUSE_CALL, NEXT);
  }
  program.jump(JGT, NEWEST_KNOWN_CALL, ABSENT_CALL, NEXT);
  for (std::size_t i = 0; i < REFUSED_RUNS.count; ++i) {
    const CallRun& run = REFUSED_RUNS.runs[i];
    if (run.first == run.last) {
      program.jump(JEQ, run.first, REFUSE_CALL, NEXT);
      continue;
    }
    // Below the run: past its upper test (the next instruction's next).
    // Within it: refused.
    program.jump(JGE, run.first, NEXT, AFTER_NEXT);
    program.jump(JGT, run.last, NEXT, REFUSE_CALL);
  }
  for (const TestedCall& call : TESTED_CALLS) {
    program.jump(JEQ, static_cast<std::uint32_t>(call.number), call.test, NEXT);
  }
  program.ret(ALLOW);  // every other call

  program.place(OWN_PROCESS_TEST);
  program.load(argument(0));
  program.jump(JEQ, ownPid, ALLOW_CALL, REFUSE_CALL);

  // Its first argument names a process (PRIO_PROCESS, IOPRIO_WHO_PROCESS),
  // and the second is tested as below.
  auto aProcess = [&program](Label label, std::uint32_t which) {
    program.place(label);
    program.load(argument(0));
    program.jump(JEQ, which, SECOND_OWN_OR_CALLER_TEST, REFUSE_CALL);
  };
  aProcess(PRIORITY_TEST, PRIO_PROCESS_WHICH);
  aProcess(IO_PRIORITY_TEST, IOPRIO_WHO_PROCESS_WHICH);
  auto ownOrCaller = [&program, ownPid](Label label, int index) {
    program.place(label);
    program.load(argument(index));
    program.jump(JEQ, 0, ALLOW_CALL, NEXT);
    program.jump(JEQ, ownPid, ALLOW_CALL, REFUSE_CALL);
  };
  ownOrCaller(SECOND_OWN_OR_CALLER_TEST, 1);
  ownOrCaller(OWN_OR_CALLER_TEST, 0);

  program.place(NAMESPACE_TEST);
  program.load(argument(0));
  program.jump(JSET, NEW_NAMESPACE_FLAGS, REFUSE_CALL, ALLOW_CALL);

  program.place(TERMINAL_TEST);
  program.load(argument(1));
  for (std::uint32_t request : TERMINAL_REQUESTS) {
    program.jump(JEQ, request, ALLOW_CALL, NEXT);
  }
  // Every jump is forward: the returns come last.
  program.place(REFUSE_CALL);
  program.ret(REFUSE);
  program.place(ALLOW_CALL);
  program.ret(ALLOW);
  program.place(ABSENT_CALL);
  program.ret(ABSENT);
  return program.finish(result);
}

// What the filter above writes, instruction by instruction: the header
// (the loads, the architecture's test, the foreign ABI's, the newest
// call's), the refused runs, a jump for each tested call, the allowing
// return, the tests (the own process's 2, the two kinds of process 4, the
// own-or-caller tests 6, the namespaces' 2, the terminal's 1 and a jump
// for each request) and the three returns. Built at compile time, the
// filter must be exactly that long, and its jumps must fit: finish()
// gives 0 where one does not.
constexpr std::size_t FILTER_LENGTH = 5 + (FOREIGN_CALL_BIT != 0 ? 1 : 0) +
                                      REFUSED_RUNS.instructions +
                                      std::size(TESTED_CALLS) + 1 + 2 + 4 + 6 +
                                      2 + 1 + std::size(TERMINAL_REQUESTS) + 3;
static_assert(FILTER_LENGTH <= FILTER_CAPACITY, "the filter fits its capacity");
static_assert(
    [] {
      sock_filter program[FILTER_CAPACITY]{};
      return buildFilter(program, 1);
    }() == FILTER_LENGTH,
    "the filter is as long as it is counted, and its jumps fit");

#endif

}  // namespace

bool posix::installSystemCallFilter(std::string* refusal) {
#ifdef FILTER_KNOWS_THIS_ARCHITECTURE
  // The run's own process number is written into the filter: a filter
  // has no way to ask it.
  static sock_filter program[FILTER_CAPACITY];
  std::size_t length =
      buildFilter(program, static_cast<std::uint32_t>(getpid()));
  sock_fprog filter{static_cast<unsigned short>(length), program};
  if (length == 0) {
    *refusal = "system-call filter too long for its jumps";
    return false;
  }
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0) {
    return true;
  }
  *refusal = std::string("system-call filter refused: ") + std::strerror(errno);
#else
  *refusal = "no system-call filter for this architecture";
#endif
  return false;
}
