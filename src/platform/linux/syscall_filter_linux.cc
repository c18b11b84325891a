// The system-call filter of the run's confinement on Linux: a seccomp
// filter, written out as BPF, that refuses with EPERM what Landlock does
// not cover (sockets, ptrace, mounts, a file's metadata, the clock, other
// processes and namespaces, System V IPC, signals set up through fcntl,
// reads of the standard descriptors and the console, terminal requests
// the run does not make,
// other architectures' calls and the like), and answers a call newer than
// itself as absent. confinement_linux.cc installs
// it once the files are confined.
#include "platform/linux/syscall_filter_linux.h"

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

#include "platform/linux/posix_waits.h"
#include "platform/linux/syscall_filter_calls_linux.h"

namespace {

// Written out as BPF rather than built by libseccomp: the filter is about
// a hundred instructions known when the program is built, and the library
// would be one more to load at every start.

#ifdef FILTER_KNOWS_THIS_ARCHITECTURE

using namespace posix::filter;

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
constexpr std::size_t FILTER_CAPACITY = posix::SYSTEM_CALL_FILTER_CAPACITY;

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

// What the filter is written for: the run's own process number, its
// console's descriptor and the owner a bulletin it makes may be given,
// none of which a filter can ask.
struct RunFacts {
  std::uint32_t ownPid;
  std::uint32_t console;
  posix::NewFileOwner owner;
};

constexpr std::size_t buildFilter(sock_filter* result, const RunFacts& run) {
  const std::uint32_t ownPid = run.ownPid;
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

  program.place(FCNTL_TEST);
  program.load(argument(1));
  for (std::uint32_t command : FCNTL_REFUSED_COMMANDS) {
    program.jump(JEQ, command, REFUSE_CALL, NEXT);
  }
  for (std::uint32_t command : FCNTL_DUPLICATING_COMMANDS) {
    program.jump(JEQ, command, DESCRIPTOR_TEST, NEXT);
  }
  program.ret(ALLOW);

  // The second argument loaded, the first's load is jumped over (a test
  // that always holds).
  program.place(DESCRIPTOR_IN_SECOND_TEST);
  program.load(argument(1));
  program.jump(JGE, 0, AFTER_NEXT, AFTER_NEXT);
  program.place(DESCRIPTOR_TEST);
  program.load(argument(0));
  program.jump(JGT, LAST_STANDARD_DESCRIPTOR, NEXT, REFUSE_CALL);
  program.jump(JEQ, run.console, REFUSE_CALL, ALLOW_CALL);

  program.place(OWNER_TEST);
  program.load(argument(1));
  program.jump(JEQ, run.owner.user, NEXT, REFUSE_CALL);
  program.load(argument(2));
  program.jump(JEQ, run.owner.group, ALLOW_CALL, REFUSE_CALL);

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
// own-or-caller tests 6, the namespaces' 2, fcntl's load, a jump for each
// of its commands and its return, the descriptors' 5, the owner's 4, the
// terminal's 1 and a jump for each request) and the three returns. Built at
// compile time, the filter must be exactly that long, and its jumps must
// fit: finish() gives 0 where one does not.
constexpr std::size_t FILTER_LENGTH =
    5 + (FOREIGN_CALL_BIT != 0 ? 1 : 0) + REFUSED_RUNS.instructions +
    std::size(TESTED_CALLS) + 1 + 2 + 4 + 6 + 2 + 1 +
    std::size(FCNTL_REFUSED_COMMANDS) + std::size(FCNTL_DUPLICATING_COMMANDS) +
    1 + 5 + 4 + 1 + std::size(TERMINAL_REQUESTS) + 3;
static_assert(FILTER_LENGTH <= FILTER_CAPACITY, "the filter fits its capacity");
static_assert(
    [] {
      sock_filter program[FILTER_CAPACITY]{};
      return buildFilter(program, {1, 3, {1000, 1000}});
    }() == FILTER_LENGTH,
    "the filter is as long as it is counted, and its jumps fit");

#endif

}  // namespace

std::size_t posix::systemCallFilter(sock_filter* program, std::uint32_t ownPid,
                                    std::uint32_t console, NewFileOwner owner) {
#ifdef FILTER_KNOWS_THIS_ARCHITECTURE
  return buildFilter(program, {ownPid, console, owner});
#else
  (void)program;
  (void)ownPid;
  (void)console;
  (void)owner;
  return 0;
#endif
}

bool posix::installSystemCallFilter(std::string* refusal) {
#ifdef FILTER_KNOWS_THIS_ARCHITECTURE
  static sock_filter program[FILTER_CAPACITY];
  // So is the owner a bulletin may be given.
  std::size_t length =
      buildFilter(program, {static_cast<std::uint32_t>(getpid()),
                            static_cast<std::uint32_t>(consoleDescriptor()),
                            posix::ownerOfNewBulletins()});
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
