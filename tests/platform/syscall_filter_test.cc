// The run's system-call filter, installed in a child process (it cannot be
// taken off again): every call it lists is refused with EPERM, the calls
// on either side of each run of listed numbers and those the run makes
// pass to the kernel, and the calls it lets through only for some
// arguments are made with arguments on both sides of that line. A call
// that is let through by mistake must do nothing: each is made with
// arguments the kernel rejects (-1 and null) or with values equal to the
// current ones. The neighbours' numbers are x86-64's, the architecture CI
// runs on; the rest is named as every architecture's headers name it.
#include <asm/termbits.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/linux/posix_platform.h"

namespace {

#if defined(__x86_64__) || defined(__aarch64__)

struct CallCase {
  long number;
  const char* name;
};

#define CALL(name) \
  { SYS_##name, #name }

// Refused. Not made: vhangup, sethostname, setdomainname and kexec_load,
// which would act on the machine even with these arguments.
constexpr CallCase REFUSED[] = {
    CALL(socket),
    CALL(socketpair),
    CALL(execve),
    CALL(execveat),
    CALL(ptrace),
    CALL(syslog),
    CALL(personality),
    CALL(pivot_root),
    CALL(chroot),
    CALL(acct),
    CALL(mount),
    CALL(umount2),
    CALL(swapon),
    CALL(swapoff),
    CALL(reboot),
    CALL(init_module),
    CALL(finit_module),
    CALL(delete_module),
    CALL(kexec_file_load),
    CALL(quotactl),
    CALL(quotactl_fd),
    CALL(add_key),
    CALL(request_key),
    CALL(keyctl),
    CALL(unshare),
    CALL(setns),
    CALL(perf_event_open),
    CALL(fanotify_init),
    CALL(name_to_handle_at),
    CALL(open_by_handle_at),
    CALL(process_vm_readv),
    CALL(process_vm_writev),
    CALL(bpf),
    CALL(userfaultfd),
    CALL(kcmp),
    CALL(pidfd_send_signal),
    CALL(pidfd_getfd),
    CALL(process_madvise),
    // The clock.
    CALL(settimeofday),
    CALL(clock_settime),
    CALL(adjtimex),
    CALL(clock_adjtime),
    // A file's metadata.
    CALL(fchmod),
    CALL(fchmodat),
    {452, "fchmodat2"},
    CALL(fchownat),
    CALL(utimensat),
    CALL(setxattr),
    CALL(lsetxattr),
    CALL(fsetxattr),
    {463, "setxattrat"},
    CALL(removexattr),
    CALL(lremovexattr),
    CALL(fremovexattr),
    {466, "removexattrat"},
#ifdef SYS_chmod
    CALL(chmod),
    CALL(chown),
    CALL(lchown),
    CALL(utime),
    CALL(utimes),
    CALL(futimesat),
#endif
    {425, "io_uring_setup"},
    {426, "io_uring_enter"},
    {427, "io_uring_register"},
    {428, "open_tree"},
    {429, "move_mount"},
    {430, "fsopen"},
    {431, "fsconfig"},
    {432, "fsmount"},
    {433, "fspick"},
    {442, "mount_setattr"},
#if defined(__x86_64__)
    CALL(uselib),
    CALL(modify_ldt),
    CALL(iopl),
    CALL(ioperm),
    // The x32 ABI's getpid.
    {0x40000000 | 39, "x32 getpid"},
#endif
};

// Let through: the calls the run makes, and on x86-64 each listed run's
// neighbours. Not made among the neighbours: vfork and exit, which would
// end the checks, ppoll, which would wait for ever, and the calls tested
// with their arguments below.
constexpr CallCase ALLOWED[] = {
    CALL(read),
    CALL(write),
    CALL(openat),
    CALL(close),
    CALL(close_range),
    CALL(newfstatat),
    CALL(fstat),
    CALL(lseek),
    CALL(pread64),
    CALL(getdents64),
    CALL(readlinkat),
    CALL(fcntl),
    CALL(flock),
    CALL(ftruncate),
    CALL(mmap),
    CALL(mprotect),
    CALL(munmap),
    CALL(brk),
    CALL(rt_sigaction),
    CALL(rt_sigprocmask),
    CALL(setitimer),
    CALL(getpid),
    CALL(getpgid),
    CALL(clock_gettime),
    CALL(getrandom),
    CALL(rseq),
    CALL(set_robust_list),
    CALL(getpriority),
    CALL(sched_getaffinity),
    CALL(ioprio_get),
    CALL(getxattr),
    CALL(listxattr),
#if defined(__x86_64__)
    {40, "sendfile"},
    {42, "connect"},
    {52, "getpeername"},
    {54, "setsockopt"},
    {89, "readlink"},
    {95, "umask"},
    {100, "times"},
    {102, "getuid"},
    {104, "getgid"},
    {131, "sigaltstack"},
    {133, "mknod"},
    {136, "ustat"},
    {152, "munlockall"},
    {156, "_sysctl"},
    {158, "arch_prctl"},
    {160, "setrlimit"},
    {162, "sync"},
    {174, "create_module"},
    {177, "get_kernel_syms"},
    {178, "query_module"},
    {180, "nfsservctl"},
    {187, "readahead"},
    {191, "getxattr"},
    {196, "flistxattr"},
    {226, "timer_delete"},
    {228, "clock_gettime"},
    {236, "vserver"},
    {245, "mq_getsetattr"},
    {247, "waitid"},
    {259, "mknodat"},
    {262, "newfstatat"},
    {267, "readlinkat"},
    {269, "faccessat"},
    {273, "set_robust_list"},
    {279, "move_pages"},
    {281, "epoll_pwait"},
    {299, "recvmmsg"},
    {301, "fanotify_mark"},
    {306, "syncfs"},
    {307, "sendmmsg"},
    {309, "getcpu"},
    {319, "memfd_create"},
    {324, "membarrier"},
    {423, "(no call)"},
    {437, "openat2"},
    {439, "faccessat2"},
    {441, "epoll_pwait2"},
    {444, "landlock_create_ruleset"},
    {451, "cachestat"},
    {453, "map_shadow_stack"},
    {462, "mseal"},
    {464, "getxattrat"},
    {465, "listxattrat"},
    {467, "open_tree_attr"},
#endif
};

#undef CALL

// Stand-ins for process numbers known only in the child.
constexpr long OWN = -1000001;     // the child itself
constexpr long PARENT = -1000002;  // the test, another process
constexpr long NICE = -1000003;    // the child's priority as it is
// The owner and group of the working directory, as the filter learnt
// them, and an owner beside them.
constexpr long BOARD_USER = -1000004;
constexpr long BOARD_GROUP = -1000005;
constexpr long ANOTHER_USER = -1000006;
constexpr long ANOTHER_GROUP = -1000007;
// A process number with its upper half set: the kernel reads 32 bits.
constexpr long HIGH_HALF = 0x100000000L;

enum class Answer {
  Refused,  // EPERM from the filter
  Absent,   // ENOSYS from the filter
  Passed,   // the kernel's own answer, whatever it is but EPERM
};

struct ArgumentCase {
  const char* what;
  long number;
  long arguments[4];
  Answer answer;
};

constexpr long NEW_NAMESPACE_FLAGS[] = {
    CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
    CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET, CLONE_NEWUSER | CLONE_NEWNS};

// The calls that pass only for the run itself, or with some arguments.
// Each passing one is made so that it changes nothing: no signal (0), the
// limits read and not set, the priority it has, a policy or class the
// kernel rejects (-1), a null pointer.
constexpr ArgumentCase WITH_ARGUMENTS[] = {
    {"kill of the run itself", SYS_kill, {OWN, 0}, Answer::Passed},
    {"kill of the parent", SYS_kill, {PARENT, 0}, Answer::Refused},
    {"kill of the process group", SYS_kill, {0, 0}, Answer::Refused},
    {"kill of every process", SYS_kill, {-1, 0}, Answer::Refused},
    {"kill of the parent, upper half set",
     SYS_kill,
     {HIGH_HALF + PARENT, 0},
     Answer::Refused},
    {"tkill of the run's thread", SYS_tkill, {OWN, 0}, Answer::Passed},
    {"tkill of the parent", SYS_tkill, {PARENT, 0}, Answer::Refused},
    {"tgkill of the run's thread", SYS_tgkill, {OWN, OWN, 0}, Answer::Passed},
    {"tgkill of the parent", SYS_tgkill, {PARENT, PARENT, 0}, Answer::Refused},
    {"rt_sigqueueinfo to the parent",
     SYS_rt_sigqueueinfo,
     {PARENT, 0, 0},
     Answer::Refused},
    {"rt_tgsigqueueinfo to the parent",
     SYS_rt_tgsigqueueinfo,
     {PARENT, PARENT, 0, 0},
     Answer::Refused},
    {"prlimit64 read of the caller",
     SYS_prlimit64,
     {0, RLIMIT_NOFILE, 0, 0},
     Answer::Passed},
    {"prlimit64 read of the run itself",
     SYS_prlimit64,
     {OWN, RLIMIT_NOFILE, 0, 0},
     Answer::Passed},
    {"prlimit64 of the parent",
     SYS_prlimit64,
     {PARENT, RLIMIT_NOFILE, 0, 0},
     Answer::Refused},
    {"prlimit64 of the parent, upper half set",
     SYS_prlimit64,
     {HIGH_HALF + PARENT, RLIMIT_NOFILE, 0, 0},
     Answer::Refused},
    {"sched_setscheduler of the caller",
     SYS_sched_setscheduler,
     {0, -1, 0},
     Answer::Passed},
    {"sched_setscheduler of the parent",
     SYS_sched_setscheduler,
     {PARENT, -1, 0},
     Answer::Refused},
    {"sched_setparam of the run itself",
     SYS_sched_setparam,
     {OWN, 0},
     Answer::Passed},
    {"sched_setparam of the parent",
     SYS_sched_setparam,
     {PARENT, 0},
     Answer::Refused},
    {"sched_setaffinity of the caller",
     SYS_sched_setaffinity,
     {0, 0, 0},
     Answer::Passed},
    {"sched_setaffinity of the parent",
     SYS_sched_setaffinity,
     {PARENT, 0, 0},
     Answer::Refused},
    {"sched_setattr of the caller",
     SYS_sched_setattr,
     {0, 0, 0},
     Answer::Passed},
    {"sched_setattr of the parent",
     SYS_sched_setattr,
     {PARENT, 0, 0},
     Answer::Refused},
    {"pidfd_open of no process", SYS_pidfd_open, {0, -1}, Answer::Passed},
    {"pidfd_open of the parent", SYS_pidfd_open, {PARENT, 0}, Answer::Refused},
    {"setpriority of the caller",
     SYS_setpriority,
     {PRIO_PROCESS, 0, -100},
     Answer::Passed},
    {"setpriority of the run itself",
     SYS_setpriority,
     {PRIO_PROCESS, OWN, NICE},
     Answer::Passed},
    {"setpriority of the parent",
     SYS_setpriority,
     {PRIO_PROCESS, PARENT, NICE},
     Answer::Refused},
    {"setpriority of the caller's process group",
     SYS_setpriority,
     {PRIO_PGRP, 0, NICE},
     Answer::Refused},
    {"setpriority of the caller's user",
     SYS_setpriority,
     {PRIO_USER, 0, NICE},
     Answer::Refused},
    {"ioprio_set of the caller", SYS_ioprio_set, {1, 0, -1}, Answer::Passed},
    {"ioprio_set of the parent",
     SYS_ioprio_set,
     {1, PARENT, -1},
     Answer::Refused},
    {"ioprio_set of the caller's process group",
     SYS_ioprio_set,
     {2, 0, -1},
     Answer::Refused},
    {"ioprio_set of the caller's user",
     SYS_ioprio_set,
     {3, 0, -1},
     Answer::Refused},
    {"clone3", SYS_clone3, {0, 0}, Answer::Absent},
    // Newer than the filter, though this kernel has them.
    {"file_getattr", 468, {-1, 0}, Answer::Absent},
    {"file_setattr", 469, {-1, 0}, Answer::Absent},
    {"fchown to the board's owner and group",
     SYS_fchown,
     {-1, BOARD_USER, BOARD_GROUP},
     Answer::Passed},
    {"fchown to another owner",
     SYS_fchown,
     {-1, ANOTHER_USER, BOARD_GROUP},
     Answer::Refused},
    {"fchown to another group",
     SYS_fchown,
     {-1, BOARD_USER, ANOTHER_GROUP},
     Answer::Refused},
    {"fchown changing nothing", SYS_fchown, {-1, -1, -1}, Answer::Refused},
    {"ioctl TCGETS", SYS_ioctl, {-1, TCGETS}, Answer::Passed},
    {"ioctl TCSETS", SYS_ioctl, {-1, TCSETS}, Answer::Passed},
    {"ioctl TIOCGPGRP", SYS_ioctl, {-1, TIOCGPGRP}, Answer::Passed},
    {"ioctl TCFLSH", SYS_ioctl, {-1, TCFLSH}, Answer::Passed},
    {"ioctl TCGETS2", SYS_ioctl, {-1, TCGETS2}, Answer::Passed},
    {"ioctl TCSETS2", SYS_ioctl, {-1, TCSETS2}, Answer::Passed},
    {"ioctl TIOCSTI", SYS_ioctl, {-1, TIOCSTI}, Answer::Refused},
    {"ioctl TIOCSTI, upper half set",
     SYS_ioctl,
     {-1, HIGH_HALF + TIOCSTI},
     Answer::Refused},
    {"ioctl TIOCLINUX", SYS_ioctl, {-1, TIOCLINUX}, Answer::Refused},
    {"ioctl TIOCVHANGUP", SYS_ioctl, {-1, TIOCVHANGUP}, Answer::Refused},
    {"ioctl TIOCCONS", SYS_ioctl, {-1, TIOCCONS}, Answer::Refused},
    {"ioctl TIOCSCTTY", SYS_ioctl, {-1, TIOCSCTTY}, Answer::Refused},
    {"ioctl TIOCSETD", SYS_ioctl, {-1, TIOCSETD}, Answer::Refused},
    {"ioctl TIOCSPGRP", SYS_ioctl, {-1, TIOCSPGRP}, Answer::Refused},
    {"ioctl TCSETSW", SYS_ioctl, {-1, TCSETSW}, Answer::Refused},
    {"ioctl FIONREAD", SYS_ioctl, {-1, FIONREAD}, Answer::Refused},
    {"ioctl FIONBIO", SYS_ioctl, {-1, FIONBIO}, Answer::Refused},
};

long stood(long value) {
  if (value == OWN) return getpid();
  if (value == PARENT) return getppid();
  if (value == HIGH_HALF + PARENT) return HIGH_HALF + getppid();
  if (value == NICE) return getpriority(PRIO_PROCESS, 0);
  struct stat board {};
  stat(".", &board);
  if (value == BOARD_USER) return board.st_uid;
  if (value == BOARD_GROUP) return board.st_gid;
  if (value == ANOTHER_USER) return board.st_uid + 1;
  if (value == ANOTHER_GROUP) return board.st_gid + 1;
  return value;
}

// What the filter made of a call: Refused, Absent, or Passed to the kernel.
Answer answerTo(long number, const long* arguments) {
  errno = 0;
  long result = syscall(number, stood(arguments[0]), stood(arguments[1]),
                        stood(arguments[2]), stood(arguments[3]), 0L, 0L);
  if (result >= 0 && number == SYS_pidfd_open) close(static_cast<int>(result));
  if (result == -1 && errno == EPERM) return Answer::Refused;
  if (result == -1 && errno == ENOSYS) return Answer::Absent;
  return Answer::Passed;
}

const char* nameOf(Answer answer) {
  switch (answer) {
    case Answer::Refused:
      return "refused";
    case Answer::Absent:
      return "answered as absent";
    case Answer::Passed:
      return "let through";
  }
  return "?";
}

void say(int fd, const std::string& line) {
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) _exit(3);
}

// clone as fork makes it, with `flags` beside SIGCHLD: a child that
// exits at once, or the filter's refusal.
Answer answerToClone(long flags) {
  errno = 0;
  long child = syscall(SYS_clone, flags | SIGCHLD, 0L, 0L, 0L, 0L);
  if (child == 0) _exit(0);
  if (child > 0) {
    int status = 0;
    waitpid(static_cast<pid_t>(child), &status, 0);
    return Answer::Passed;
  }
  return errno == EPERM ? Answer::Refused : Answer::Passed;
}

// In the child: one line for every call the filter answers wrongly.
void checkCalls(int out) {
  const long none[4] = {-1, 0, 0, 0};
  for (const CallCase& call : REFUSED) {
    if (answerTo(call.number, none) != Answer::Refused)
      say(out, std::string(call.name) + " let through");
  }
  // A call the kernel no longer has answers ENOSYS itself.
  for (const CallCase& call : ALLOWED) {
    if (answerTo(call.number, none) == Answer::Refused)
      say(out, std::string(call.name) + " refused");
  }
  for (const ArgumentCase& call : WITH_ARGUMENTS) {
    Answer answer = answerTo(call.number, call.arguments);
    if (answer != call.answer) {
      say(out, std::string(call.what) + " " + nameOf(answer) + ", expected " +
                   nameOf(call.answer));
    }
  }
  if (answerToClone(0) != Answer::Passed) say(out, "clone as fork refused");
  for (long flag : NEW_NAMESPACE_FLAGS) {
    if (answerToClone(flag) != Answer::Refused) {
      say(out, "clone with namespace flags " + std::to_string(flag) +
                   " let through");
    }
  }
}

TEST(SystemCallFilter, RefusesEveryListedCallAndNoneBesideThem) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    std::string refusal;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        !posix::installSystemCallFilter(&refusal)) {
      say(pipeFds[1], "no filter: " + refusal);
      _exit(77);
    }
    checkCalls(pipeFds[1]);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal";
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << report;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "");
}

#else

TEST(SystemCallFilter, RefusesEveryListedCallAndNoneBesideThem) {
  GTEST_SKIP() << "the filter knows no calls of this architecture";
}

#endif

}  // namespace
