// The system-call filter of the run's confinement on Linux: a seccomp
// filter, written out as BPF, that refuses with EPERM what Landlock does
// not cover (sockets, ptrace, mounts, a file's metadata, the clock, other
// processes and namespaces, System V IPC, signals set up through fcntl,
// reads of the standard descriptors and the console, terminal requests
// the run does not make,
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

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/linux/posix_platform.h"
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

// The refused calls by 32-number word of the call numbers up to the newest
// known. The kernel's attaching of a filter and every call's pass through
// it cost by the instruction. A word whose refused calls take more than
// three comparisons (one for a call alone, two for a run of neighbours) is
// tested through its bits instead: `nr >> 5` and `1 << (nr & 31)`, made
// once, and for each such word one comparison of the word and one `jset`
// of its bits, after a copy of the bit into the accumulator (three
// instructions). The calls of the other words are compared as runs of
// neighbours.
constexpr std::size_t WORD_COUNT = NEWEST_KNOWN_CALL / 32 + 1;
constexpr std::size_t MOST_COMPARISONS_OF_A_WORD = 3;
// The word and the bit made: nr & 31 into X, 1 shifted by it, the bit
// into X, the number loaded again and shifted to its word.
constexpr std::size_t WORD_AND_BIT_INSTRUCTIONS = 7;
constexpr std::size_t INSTRUCTIONS_PER_TESTED_WORD = 3;

struct CallRun {
  std::uint32_t first;
  std::uint32_t last;
};

struct RefusedPlan {
  std::uint32_t bits[WORD_COUNT];
  bool testedByBits[WORD_COUNT];
  std::size_t wordsTestedByBits;
  CallRun runs[REFUSED_COUNT];  // of the words compared
  std::size_t runCount;
  std::size_t instructions;  // of the comparisons and the words' tests
};

constexpr std::size_t comparisonsOfRuns(const CallRun* runs,
                                        std::size_t count) {
  std::size_t comparisons = 0;
  for (std::size_t i = 0; i < count; ++i) {
    comparisons += runs[i].first == runs[i].last ? 1 : 2;
  }
  return comparisons;
}

// The runs of neighbours among the numbers of `bits` in the words chosen
// by `taken`, ascending.
constexpr std::size_t runsOfWords(const std::uint32_t* bits, const bool* taken,
                                  CallRun* runs) {
  std::size_t count = 0;
  for (std::uint32_t call = 0; call < WORD_COUNT * 32; ++call) {
    std::uint32_t word = call / 32;
    if (!taken[word] || (bits[word] >> (call % 32) & 1U) == 0) continue;
    if (count > 0 && runs[count - 1].last + 1 == call) {
      runs[count - 1].last = call;
    } else {
      runs[count++] = {call, call};
    }
  }
  return count;
}

constexpr RefusedPlan planOfRefusedCalls() {
  RefusedPlan plan{};
  for (int call : REFUSED_CALLS) {
    auto number = static_cast<std::uint32_t>(call);
    plan.bits[number / 32] |= 1U << (number % 32);
  }
  bool all[WORD_COUNT]{};
  for (std::size_t word = 0; word < WORD_COUNT; ++word) {
    bool one[WORD_COUNT]{};
    one[word] = true;
    CallRun runs[32]{};
    std::size_t count = runsOfWords(plan.bits, one, runs);
    plan.testedByBits[word] =
        comparisonsOfRuns(runs, count) > MOST_COMPARISONS_OF_A_WORD;
    plan.wordsTestedByBits += plan.testedByBits[word] ? 1 : 0;
    all[word] = !plan.testedByBits[word];
  }
  plan.runCount = runsOfWords(plan.bits, all, plan.runs);
  plan.instructions = comparisonsOfRuns(plan.runs, plan.runCount);
  if (plan.wordsTestedByBits > 0) {
    plan.instructions += WORD_AND_BIT_INSTRUCTIONS +
                         INSTRUCTIONS_PER_TESTED_WORD * plan.wordsTestedByBits;
  }
  // Where the words' bits would save nothing, every word is compared.
  bool every[WORD_COUNT]{};
  for (bool& word : every) word = true;
  RefusedPlan compared{};
  compared.runCount = runsOfWords(plan.bits, every, compared.runs);
  compared.instructions = comparisonsOfRuns(compared.runs, compared.runCount);
  if (compared.instructions <= plan.instructions) {
    for (std::size_t word = 0; word < WORD_COUNT; ++word) {
      compared.bits[word] = plan.bits[word];
    }
    return compared;
  }
  return plan;
}

constexpr bool everyRefusedCallKnown() {
  for (int call : REFUSED_CALLS) {
    if (call < 0 || static_cast<std::uint32_t>(call) > NEWEST_KNOWN_CALL) {
      return false;
    }
  }
  return true;
}
static_assert(everyRefusedCallKnown(),
              "every refused call is at most the newest known");

constexpr RefusedPlan REFUSED_PLAN = planOfRefusedCalls();

// More than the filter's length; finish() checks that every jump fits its
// 8 bits.
constexpr std::size_t FILTER_CAPACITY = posix::SYSTEM_CALL_FILTER_CAPACITY;

// A jump's target: a Label, or the test of a word's bits.
using Target = std::size_t;
constexpr Target wordTest(std::size_t word) { return LABEL_COUNT + word; }
constexpr std::size_t TARGET_COUNT = LABEL_COUNT + WORD_COUNT;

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
  constexpr void jump(std::uint16_t code, std::uint32_t k, Target ifTrue,
                      Target ifFalse) {
    jumps_[at_] = {ifTrue, ifFalse};
    code_[at_++] = BPF_JUMP(code, k, 0, 0);
  }
  constexpr void place(Target label) { places_[label] = at_; }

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
    Target ifTrue;
    Target ifFalse;
  };
  constexpr std::size_t target(Target label, std::size_t at) const {
    if (label == NEXT || label == AFTER_NEXT) return label == NEXT ? 0 : 1;
    return places_[label] - at - 1;
  }
  sock_filter code_[FILTER_CAPACITY]{};
  Targets jumps_[FILTER_CAPACITY]{};
  std::size_t places_[TARGET_COUNT]{};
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

// The refused calls, with the call number in the accumulator: the
// compared runs, then the words tested by their bits. A call refused by
// none of them falls through, the number no longer in the accumulator.
constexpr void refuseListedCalls(Program& program) {
  for (std::size_t i = 0; i < REFUSED_PLAN.runCount; ++i) {
    const CallRun& run = REFUSED_PLAN.runs[i];
    if (run.first == run.last) {
      program.jump(JEQ, run.first, REFUSE_CALL, NEXT);
      continue;
    }
    // Below the run: past its upper test (the next instruction's next).
    // Within it: refused.
    program.jump(JGE, run.first, NEXT, AFTER_NEXT);
    program.jump(JGT, run.last, NEXT, REFUSE_CALL);
  }
  if (REFUSED_PLAN.wordsTestedByBits == 0) return;
  program.statement(BPF_ALU | BPF_AND | BPF_K, 31);
  program.statement(BPF_MISC | BPF_TAX, 0);
  program.statement(BPF_LD | BPF_IMM, 1);
  program.statement(BPF_ALU | BPF_LSH | BPF_X, 0);
  program.statement(BPF_MISC | BPF_TAX, 0);  // X: the call's bit
  program.load(offsetof(seccomp_data, nr));
  program.statement(BPF_ALU | BPF_RSH | BPF_K, 5);  // its word
  for (std::size_t word = 0; word < WORD_COUNT; ++word) {
    if (REFUSED_PLAN.testedByBits[word]) {
      program.jump(JEQ, static_cast<std::uint32_t>(word), wordTest(word), NEXT);
    }
  }
}

// Each word's bits, after the allowing return the words' comparisons fall
// through to.
constexpr void testWordsBits(Program& program) {
  for (std::size_t word = 0; word < WORD_COUNT; ++word) {
    if (!REFUSED_PLAN.testedByBits[word]) continue;
    program.place(wordTest(word));
    program.statement(BPF_MISC | BPF_TXA, 0);
    program.jump(JSET, REFUSED_PLAN.bits[word], REFUSE_CALL, ALLOW_CALL);
  }
}

constexpr std::size_t buildFilter(sock_filter* result, const RunFacts& run) {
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
  // The calls tested by their arguments first, each a comparison: the
  // refused ones may then be taken by whole words.
  for (const TestedCall& call : TESTED_CALLS) {
    program.jump(JEQ, static_cast<std::uint32_t>(call.number), call.test, NEXT);
  }
  refuseListedCalls(program);
  program.ret(ALLOW);  // every other call
  testWordsBits(program);

  // Aimed at the run itself: 0 (the caller) or its own process number, of
  // the second argument or the first; or, for a signal, its own process
  // alone. The one comparison with the process number is shared.
  program.place(PRIORITY_TEST);
  program.load(argument(0));
  program.jump(JEQ, PRIO_PROCESS_WHICH, SECOND_OWN_OR_CALLER_TEST, REFUSE_CALL);
  program.place(IO_PRIORITY_TEST);
  program.load(argument(0));
  program.jump(JEQ, IOPRIO_WHO_PROCESS_WHICH, NEXT, REFUSE_CALL);
  program.place(SECOND_OWN_OR_CALLER_TEST);
  program.load(argument(1));
  program.jump(JEQ, 0, ALLOW_CALL, OWN_PROCESS_NUMBER);
  program.place(OWN_OR_CALLER_TEST);
  program.load(argument(0));
  program.jump(JEQ, 0, ALLOW_CALL, OWN_PROCESS_NUMBER);
  program.place(OWN_PROCESS_TEST);
  program.load(argument(0));
  program.place(OWN_PROCESS_NUMBER);
  program.jump(JEQ, run.ownPid, ALLOW_CALL, REFUSE_CALL);

  program.place(NAMESPACE_TEST);
  program.load(argument(0));
  program.jump(JSET, NEW_NAMESPACE_FLAGS, REFUSE_CALL, ALLOW_CALL);

  program.place(FCNTL_TEST);
  program.load(argument(1));
  for (std::uint32_t command : FCNTL_REFUSED_COMMANDS) {
    program.jump(JEQ, command, REFUSE_CALL, NEXT);
  }
  constexpr std::size_t duplicating = std::size(FCNTL_DUPLICATING_COMMANDS);
  for (std::size_t i = 0; i < duplicating; ++i) {
    program.jump(JEQ, FCNTL_DUPLICATING_COMMANDS[i], DESCRIPTOR_TEST,
                 i + 1 < duplicating ? NEXT : ALLOW_CALL);
  }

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
// call's), a jump for each tested call, the refused calls' comparisons
// and words, the allowing return, the tests (the two kinds of process 4,
// the own-or-caller tests 4, the own process's 1 and the shared
// comparison 1, the namespaces' 2, fcntl's load and a jump for each of
// its commands, the descriptors' 5, the owner's 4, the terminal's 1 and a
// jump for each request) and the three returns. Built at compile time,
// the filter must be exactly that long, and its jumps must fit: finish()
// gives 0 where one does not.
constexpr std::size_t FILTER_LENGTH =
    5 + (FOREIGN_CALL_BIT != 0 ? 1 : 0) + std::size(TESTED_CALLS) +
    REFUSED_PLAN.instructions + 1 + 4 + 4 + 1 + 1 + 2 + 1 +
    std::size(FCNTL_REFUSED_COMMANDS) + std::size(FCNTL_DUPLICATING_COMMANDS) +
    5 + 4 + 1 + std::size(TERMINAL_REQUESTS) + 3;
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
