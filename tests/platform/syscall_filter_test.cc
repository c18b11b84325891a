// The run's system-call filter, checked three ways.
// Run as the kernel runs it, without being installed, so that it can be
// checked anywhere, under qemu-user too (which has no seccomp): every call
// number of this architecture up to the newest the filter knows gets the
// answer the rows give it, the calls tested by their arguments are asked
// on both sides of their line, and another architecture's calls are
// refused; and every call number of every architecture, the tested calls
// with values on both sides of each of their lines, gets the answer a
// plain reading of the filter's tables gives, so that the filter's form
// may change and its answers not. Installed in a child process (it cannot be
// taken off again): every call it lists is refused with EPERM, the calls on
// either side of each run of listed numbers and those the run makes pass to the
// kernel, and the calls it lets through only for some arguments are made with
// arguments on both sides of that line. A call that is let through by
// mistake must do nothing: each is made with arguments the kernel rejects
// (-1 and null) or with values equal to the current ones. The installed
// filter's neighbours are x86-64's numbers, the architecture CI runs on;
// the rest is named as every architecture's headers name it, and a call
// an architecture lacks is a row of its own that says so and is skipped.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/syscall_filter_calls_linux.h"
#include "platform/linux/syscall_filter_linux.h"

namespace {

#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__)

// The architecture the filter lets through, and one of another, whose
// calls it refuses.
#if defined(__x86_64__)
constexpr std::uint32_t OWN_ARCHITECTURE = AUDIT_ARCH_X86_64;
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t OWN_ARCHITECTURE = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_ARM;
#else
constexpr std::uint32_t OWN_ARCHITECTURE = AUDIT_ARCH_ARM;
constexpr std::uint32_t OTHER_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#endif

struct CallCase {
  long number;
  const char* name;
};

// A row of a call this architecture does not have: skipped, and named.
constexpr long NO_CALL = -1;

#define CALL(name) \
  { SYS_##name, #name }
#define NOT_HERE(name) \
  { NO_CALL, #name }

// Refused, and asked of the filter both ways.
constexpr CallCase REFUSED[] = {
    CALL(socket),
    CALL(socketpair),
    CALL(execve),
    CALL(execveat),
    CALL(ptrace),
    CALL(syslog),
    CALL(personality),
    CALL(acct),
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
    // System V IPC.
    CALL(shmget),
    CALL(shmat),
    CALL(shmdt),
    CALL(shmctl),
    CALL(semget),
    CALL(semop),
    CALL(semtimedop),
    CALL(semctl),
    CALL(msgget),
    CALL(msgsnd),
    CALL(msgrcv),
    CALL(msgctl),
#ifdef SYS_ipc
    CALL(ipc),
#endif
#ifdef SYS_semtimedop_time64
    CALL(semtimedop_time64),
#endif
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
    CALL(utimes),
    CALL(futimesat),
#else
    NOT_HERE(chmod),
    NOT_HERE(chown),
    NOT_HERE(lchown),
    NOT_HERE(utimes),
    NOT_HERE(futimesat),
#endif
#ifdef SYS_utime
    CALL(utime),
#else
    NOT_HERE(utime),
#endif
// The second names of the 32-bit calls.
#ifdef SYS_chown32
    CALL(chown32),
    CALL(lchown32),
#else
    NOT_HERE(chown32),
    NOT_HERE(lchown32),
#endif
#ifdef SYS_utimensat_time64
    CALL(utimensat_time64),
    CALL(clock_settime64),
    CALL(clock_adjtime64),
#else
    NOT_HERE(utimensat_time64),
    NOT_HERE(clock_settime64),
    NOT_HERE(clock_adjtime64),
#endif
#ifdef SYS_pciconfig_read
    CALL(pciconfig_iobase),
    CALL(pciconfig_read),
    CALL(pciconfig_write),
#else
    NOT_HERE(pciconfig_iobase),
    NOT_HERE(pciconfig_read),
    NOT_HERE(pciconfig_write),
#endif
#ifdef SYS_uselib
    CALL(uselib),
#else
    NOT_HERE(uselib),
#endif
    {425, "io_uring_setup"},
    {426, "io_uring_enter"},
    {427, "io_uring_register"},
#if defined(__x86_64__)
    CALL(modify_ldt),
    CALL(iopl),
    CALL(ioperm),
    // The x32 ABI's getpid.
    {0x40000000 | 39, "x32 getpid"},
#endif
};

// Every call that mounts, unmounts, moves or looks into a mount, or
// changes the root: none passes. Checked as the refused above are.
constexpr CallCase MOUNT_FAMILY[] = {
    CALL(mount),         CALL(umount2),
#ifdef SYS_umount
    CALL(umount),
#endif
    CALL(pivot_root),    CALL(chroot),       {428, "open_tree"},
    {429, "move_mount"}, {430, "fsopen"},    {431, "fsconfig"},
    {432, "fsmount"},    {433, "fspick"},    {442, "mount_setattr"},
    {457, "statmount"},  {458, "listmount"}, {467, "open_tree_attr"},
};

// Refused, and asked only of the filter run without being installed: an
// installed filter that let them through would have them act on the
// machine even with the test's arguments.
constexpr CallCase REFUSED_NOT_MADE[] = {
    CALL(vhangup),
    CALL(sethostname),
    CALL(setdomainname),
    CALL(kexec_load),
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
    CALL(fstat),
    CALL(lseek),
    CALL(pread64),
    CALL(getdents64),
    CALL(readlinkat),
    CALL(fcntl),
    CALL(flock),
    CALL(ftruncate),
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
#ifdef SYS_newfstatat
    CALL(newfstatat),
    CALL(mmap),
#else
    NOT_HERE(newfstatat),
    NOT_HERE(mmap),
#endif
#if defined(__arm__)
    // What the 32-bit C library calls in their place, with large files
    // and 64-bit time.
    CALL(fstatat64),
    CALL(statx),
    CALL(mmap2),
    CALL(_llseek),
    CALL(fcntl64),
    CALL(ftruncate64),
    CALL(clock_gettime64),
#endif
#if defined(__x86_64__)
    {28, "madvise"},
    {42, "connect"},
    {63, "uname"},
    {219, "restart_syscall"},
    {221, "fadvise64"},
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
    {456, "futex_requeue"},
    {459, "lsm_get_self_attr"},
    {462, "mseal"},
    {464, "getxattrat"},
    {465, "listxattrat"},
#endif
};

#undef CALL

// Stand-ins for process numbers known only in the child.
constexpr std::int64_t OWN = -1000001;     // the child itself
constexpr std::int64_t PARENT = -1000002;  // the test, another process
constexpr std::int64_t NICE = -1000003;    // the child's priority as it is
// The owner and group of the working directory, as the filter learnt
// them, and an owner beside them.
constexpr std::int64_t BOARD_USER = -1000004;
constexpr std::int64_t BOARD_GROUP = -1000005;
constexpr std::int64_t ANOTHER_USER = -1000006;
constexpr std::int64_t ANOTHER_GROUP = -1000007;
// A process number with its upper half set: the kernel reads 32 bits.
constexpr std::int64_t HIGH_HALF = std::int64_t{1} << 32;

enum class Answer {
  Refused,  // EPERM from the filter
  Absent,   // ENOSYS from the filter
  Passed,   // the kernel's own answer, whatever it is but EPERM
};

struct ArgumentCase {
  const char* what;
  long number;
  std::int64_t arguments[4];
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
#ifdef SYS_fchown32
    {"fchown32 to the board's owner and group",
     SYS_fchown32,
     {-1, BOARD_USER, BOARD_GROUP},
     Answer::Passed},
    {"fchown32 to another owner",
     SYS_fchown32,
     {-1, ANOTHER_USER, BOARD_GROUP},
     Answer::Refused},
#endif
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
    // Signals set up through a descriptor, and its other requests.
    {"fcntl F_SETOWN", SYS_fcntl, {-1, F_SETOWN, PARENT}, Answer::Refused},
    {"fcntl F_SETOWN_EX", SYS_fcntl, {-1, F_SETOWN_EX, 0}, Answer::Refused},
    {"fcntl F_SETSIG", SYS_fcntl, {-1, F_SETSIG, SIGKILL}, Answer::Refused},
    {"fcntl F_NOTIFY", SYS_fcntl, {-1, F_NOTIFY, DN_MODIFY}, Answer::Refused},
    {"fcntl F_SETSIG, upper half set",
     SYS_fcntl,
     {-1, HIGH_HALF + F_SETSIG, SIGKILL},
     Answer::Refused},
#ifdef SYS_fcntl64
    {"fcntl64 F_SETSIG", SYS_fcntl64, {-1, F_SETSIG, SIGKILL}, Answer::Refused},
    {"fcntl64 F_GETFL", SYS_fcntl64, {-1, F_GETFL}, Answer::Passed},
#endif
    {"fcntl F_GETFL", SYS_fcntl, {-1, F_GETFL}, Answer::Passed},
    {"fcntl F_SETFL", SYS_fcntl, {-1, F_SETFL, 0}, Answer::Passed},
    {"fcntl F_GETOWN", SYS_fcntl, {-1, F_GETOWN}, Answer::Passed},
    {"fcntl F_SETLK", SYS_fcntl, {-1, F_SETLK, 0}, Answer::Passed},
    {"fcntl F_GETLEASE", SYS_fcntl, {-1, F_GETLEASE}, Answer::Passed},
    {"fcntl F_DUPFD of another descriptor",
     SYS_fcntl,
     {-1, F_DUPFD, 0},
     Answer::Passed},
    {"fcntl F_DUPFD of standard input",
     SYS_fcntl,
     {0, F_DUPFD, 0},
     Answer::Refused},
    {"fcntl F_DUPFD_CLOEXEC of standard error",
     SYS_fcntl,
     {2, F_DUPFD_CLOEXEC, 0},
     Answer::Refused},
    // Nothing read from standard input, output or error (the console,
    // when no terminal is open), nor a copy of them made. Each let
    // through reads nothing: a count of 0, a descriptor that is none.
    {"read of standard input", SYS_read, {0, 0, 0}, Answer::Refused},
    {"read of standard output", SYS_read, {1, 0, 0}, Answer::Refused},
    {"read of standard error", SYS_read, {2, 0, 0}, Answer::Refused},
    {"read of standard input, upper half set",
     SYS_read,
     {HIGH_HALF, 0, 0},
     Answer::Refused},
    {"read of another descriptor", SYS_read, {-1, 0, 0}, Answer::Passed},
    {"read of descriptor 3", SYS_read, {3, 0, 0}, Answer::Passed},
    {"readv of standard input", SYS_readv, {0, 0, 0}, Answer::Refused},
    {"pread64 of standard input", SYS_pread64, {0, 0, 0, 0}, Answer::Refused},
    {"pread64 of another descriptor",
     SYS_pread64,
     {-1, 0, 0, 0},
     Answer::Passed},
    {"preadv of standard input", SYS_preadv, {0, 0, 0, 0}, Answer::Refused},
    {"preadv2 of standard input", SYS_preadv2, {0, 0, 0, 0}, Answer::Refused},
    {"splice from standard input", SYS_splice, {0, 0, -1, 0}, Answer::Refused},
    {"splice from another descriptor",
     SYS_splice,
     {-1, 0, -1, 0},
     Answer::Passed},
    {"sendfile from standard input",
     SYS_sendfile,
     {-1, 0, 0, 0},
     Answer::Refused},
    {"sendfile from another descriptor",
     SYS_sendfile,
     {-1, -1, 0, 0},
     Answer::Passed},
#ifdef SYS_sendfile64
    {"sendfile64 from standard input",
     SYS_sendfile64,
     {-1, 0, 0, 0},
     Answer::Refused},
    {"sendfile64 from another descriptor",
     SYS_sendfile64,
     {-1, -1, 0, 0},
     Answer::Passed},
#endif
    {"dup of standard input", SYS_dup, {0}, Answer::Refused},
    {"dup of another descriptor", SYS_dup, {-1}, Answer::Passed},
#ifdef SYS_dup2
    {"dup2 of standard output", SYS_dup2, {1, -1}, Answer::Refused},
#endif
    {"dup3 of standard error", SYS_dup3, {2, -1, 0}, Answer::Refused},
    {"dup3 of another descriptor", SYS_dup3, {-1, -1, 0}, Answer::Passed},
};

// The value as the call is made with it; a 32-bit system passes the low
// half alone, as its kernel reads it.
long stood(std::int64_t value) {
  if (value == OWN) return getpid();
  if (value == PARENT) return getppid();
  if (value == HIGH_HALF + PARENT) {
    return static_cast<long>(HIGH_HALF + getppid());
  }
  if (value == NICE) return getpriority(PRIO_PROCESS, 0);
  struct stat board {};
  stat(".", &board);
  if (value == BOARD_USER) return static_cast<long>(board.st_uid);
  if (value == BOARD_GROUP) return static_cast<long>(board.st_gid);
  if (value == ANOTHER_USER) return static_cast<long>(board.st_uid + 1);
  if (value == ANOTHER_GROUP) return static_cast<long>(board.st_gid + 1);
  return static_cast<long>(value);
}

// What the filter made of a call: Refused, Absent, or Passed to the kernel.
Answer answerTo(long number, const std::int64_t* arguments) {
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
  const std::int64_t none[4] = {-1, 0, 0, 0};
  for (const CallCase& call : REFUSED) {
    if (call.number == NO_CALL) continue;
    if (answerTo(call.number, none) != Answer::Refused)
      say(out, std::string(call.name) + " let through");
  }
  for (const CallCase& call : MOUNT_FAMILY) {
    if (answerTo(call.number, none) != Answer::Refused)
      say(out, std::string(call.name) + " of the mount family let through");
  }
  // A call the kernel no longer has answers ENOSYS itself.
  for (const CallCase& call : ALLOWED) {
    if (call.number == NO_CALL) continue;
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

// --- The filter run as the kernel runs it ------------------------------------

constexpr std::uint32_t FILTER_PID = 4242;  // the run, as the filter is built
// The board's owner and group, as the filter is built.
constexpr posix::NewFileOwner FILTER_OWNER = {1001, 1002};
constexpr std::uint32_t FILTER_PARENT = 4243;
constexpr std::uint32_t NEWEST_KNOWN_CALL = 467;  // open_tree_attr
constexpr std::uint32_t NOT_A_FILTER = 0xffffffffU;

// What classic BPF gives for one call's data, as the kernel's seccomp
// interpreter runs it: the return value, or NOT_A_FILTER for an
// instruction a seccomp filter may not hold or a program that runs off
// its end.
std::uint32_t runFilter(const sock_filter* program, std::size_t length,
                        const seccomp_data& data) {
  std::uint32_t accumulator = 0;
  for (std::size_t at = 0; at < length; ++at) {
    const sock_filter& op = program[at];
    switch (BPF_CLASS(op.code)) {
      case BPF_LD:
        if (op.code != (BPF_LD | BPF_W | BPF_ABS) || op.k % 4 != 0 ||
            op.k + 4 > sizeof data) {
          return NOT_A_FILTER;
        }
        std::memcpy(&accumulator, reinterpret_cast<const char*>(&data) + op.k,
                    4);
        break;
      case BPF_JMP: {
        if (BPF_OP(op.code) == BPF_JA) {
          at += op.k;
          break;
        }
        if (BPF_SRC(op.code) != BPF_K) return NOT_A_FILTER;
        bool taken = false;
        switch (BPF_OP(op.code)) {
          case BPF_JEQ:
            taken = accumulator == op.k;
            break;
          case BPF_JGT:
            taken = accumulator > op.k;
            break;
          case BPF_JGE:
            taken = accumulator >= op.k;
            break;
          case BPF_JSET:
            taken = (accumulator & op.k) != 0;
            break;
          default:
            return NOT_A_FILTER;
        }
        at += taken ? op.jt : op.jf;
        break;
      }
      case BPF_RET:
        return BPF_RVAL(op.code) == BPF_K ? op.k : NOT_A_FILTER;
      default:
        return NOT_A_FILTER;
    }
  }
  return NOT_A_FILTER;
}

const char* nameOfAction(std::uint32_t action) {
  if (action == SECCOMP_RET_ALLOW) return "let through";
  if (action == (SECCOMP_RET_ERRNO | EPERM)) return "refused";
  if (action == (SECCOMP_RET_ERRNO | ENOSYS)) return "answered as absent";
  return "answered otherwise";
}

std::uint32_t actionOf(Answer answer) {
  switch (answer) {
    case Answer::Refused:
      return SECCOMP_RET_ERRNO | EPERM;
    case Answer::Absent:
      return SECCOMP_RET_ERRNO | ENOSYS;
    case Answer::Passed:
      return SECCOMP_RET_ALLOW;
  }
  return NOT_A_FILTER;
}

// The filter's answer to call `number` of `architecture` with these
// arguments, the stand-ins given the built filter's process numbers.
struct BuiltFilter {
  sock_filter program[posix::SYSTEM_CALL_FILTER_CAPACITY];
  std::size_t length;

  std::uint32_t answer(long number, const std::int64_t* arguments,
                       std::uint32_t architecture = OWN_ARCHITECTURE) const {
    seccomp_data data{};
    data.nr = static_cast<int>(number);
    data.arch = architecture;
    data.instruction_pointer = 0x10000;
    for (int i = 0; i < 4; ++i) {
      std::int64_t value = arguments[i];
      if (value == OWN) value = FILTER_PID;
      if (value == PARENT) value = FILTER_PARENT;
      if (value == HIGH_HALF + PARENT) value = HIGH_HALF + FILTER_PARENT;
      if (value == NICE) value = 0;
      if (value == BOARD_USER) value = FILTER_OWNER.user;
      if (value == BOARD_GROUP) value = FILTER_OWNER.group;
      if (value == ANOTHER_USER) value = FILTER_OWNER.user + 1;
      if (value == ANOTHER_GROUP) value = FILTER_OWNER.group + 1;
      data.args[i] = static_cast<std::uint64_t>(value);
    }
    return runFilter(program, length, data);
  }
};

TEST(SystemCallFilter, AnswersEveryCallNumberOfThisArchitectureAsItsRowsSay) {
  static BuiltFilter filter;
  // No terminal: the console is standard error, as for the installed
  // filter below.
  filter.length = posix::systemCallFilter(filter.program, FILTER_PID,
                                          STDERR_FILENO, FILTER_OWNER);
  ASSERT_GT(filter.length, 0u) << "no filter for this architecture";
  ASSERT_LE(filter.length, posix::SYSTEM_CALL_FILTER_CAPACITY);

  std::set<long> refused;
  std::set<long> tested{SYS_clone};
  std::string notHere;
  const std::int64_t none[4] = {-1, 0, 0, 0};
  std::vector<CallCase> allRefused(std::begin(REFUSED), std::end(REFUSED));
  allRefused.insert(allRefused.end(), std::begin(REFUSED_NOT_MADE),
                    std::end(REFUSED_NOT_MADE));
  allRefused.insert(allRefused.end(), std::begin(MOUNT_FAMILY),
                    std::end(MOUNT_FAMILY));
  for (const CallCase& call : allRefused) {
    if (call.number == NO_CALL) {
      notHere += std::string(" ") + call.name;
      continue;
    }
    refused.insert(call.number);
    EXPECT_STREQ(nameOfAction(filter.answer(call.number, none)), "refused")
        << call.name;
  }
  for (const CallCase& call : ALLOWED) {
    if (call.number == NO_CALL) {
      notHere += std::string(" ") + call.name;
      continue;
    }
    EXPECT_STREQ(nameOfAction(filter.answer(call.number, none)), "let through")
        << call.name << " (" << call.number << ")";
  }
  for (const ArgumentCase& call : WITH_ARGUMENTS) {
    tested.insert(call.number);
    EXPECT_STREQ(nameOfAction(filter.answer(call.number, call.arguments)),
                 nameOfAction(actionOf(call.answer)))
        << call.what;
  }
  // Every other number up to the newest known call passes to the kernel,
  // which answers it (ENOSYS where this architecture has no such call);
  // every number past it is answered as absent.
  for (long number = 0; number <= long{NEWEST_KNOWN_CALL} + 64; ++number) {
    if (refused.count(number) != 0 || tested.count(number) != 0) continue;
    const char* expected = number <= long{NEWEST_KNOWN_CALL}
                               ? "let through"
                               : "answered as absent";
    EXPECT_STREQ(nameOfAction(filter.answer(number, none)), expected)
        << "call number " << number;
  }
  // clone as fork makes it passes; with a new namespace's flag it is
  // refused.
  const std::int64_t fork[4] = {SIGCHLD, 0, 0, 0};
  EXPECT_STREQ(nameOfAction(filter.answer(SYS_clone, fork)), "let through");
  for (long flag : NEW_NAMESPACE_FLAGS) {
    const std::int64_t arguments[4] = {flag | SIGCHLD, 0, 0, 0};
    EXPECT_STREQ(nameOfAction(filter.answer(SYS_clone, arguments)), "refused")
        << "clone with namespace flags " << flag;
  }
  // Another architecture's calls, its getpid among them, are refused.
  const std::int64_t getpidOfAnother[4] = {0, 0, 0, 0};
  EXPECT_STREQ(nameOfAction(filter.answer(SYS_getpid, getpidOfAnother,
                                          OTHER_ARCHITECTURE)),
               "refused");
  // With a terminal, its descriptor is read no more than the standard ones.
  BuiltFilter withTerminal{};
  withTerminal.length = posix::systemCallFilter(withTerminal.program,
                                                FILTER_PID, 9, FILTER_OWNER);
  const std::int64_t readConsole[4] = {9, 0, 0, 0};
  const std::int64_t readBeside[4] = {8, 0, 0, 0};
  EXPECT_STREQ(nameOfAction(withTerminal.answer(SYS_read, readConsole)),
               "refused");
  EXPECT_STREQ(nameOfAction(withTerminal.answer(SYS_read, readBeside)),
               "let through");
#if defined(__arm__)
  // ARM's private calls lie far above the others: cacheflush.
  EXPECT_STREQ(nameOfAction(filter.answer(0x0f0002, none)),
               "answered as absent");
#endif
  if (!notHere.empty()) {
    std::cout << "rows skipped, no such call on this architecture:" << notHere
              << "\n";
    RecordProperty("calls_not_on_this_architecture", notHere);
  }
}

// --- The filter against a plain reading of its tables -----------------------

namespace table = posix::filter;

constexpr std::uint32_t ALLOWED_ACTION = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSED_ACTION = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t ABSENT_ACTION = SECCOMP_RET_ERRNO | ENOSYS;

// What a filter is built for.
struct RunFacts {
  std::uint32_t pid;
  std::uint32_t console;
  posix::NewFileOwner owner;
};

template <std::size_t N>
bool listed(const std::uint32_t (&list)[N], std::uint32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// A tested call's answer as the tables' words say it, on the low halves of
// its arguments (what the kernel reads of a process number, a request or
// flags).
std::uint32_t plainTest(table::Label test, const std::uint32_t* a,
                        const RunFacts& run) {
  auto ownOrCaller = [&run](std::uint32_t v) { return v == 0 || v == run.pid; };
  auto readable = [&run](std::uint32_t fd) {
    return fd > table::LAST_STANDARD_DESCRIPTOR && fd != run.console;
  };
  bool passes = false;
  switch (test) {
    case table::ABSENT_CALL:
      return ABSENT_ACTION;
    case table::OWN_PROCESS_TEST:
      passes = a[0] == run.pid;
      break;
    case table::OWN_OR_CALLER_TEST:
      passes = ownOrCaller(a[0]);
      break;
    case table::SECOND_OWN_OR_CALLER_TEST:
      passes = ownOrCaller(a[1]);
      break;
    case table::PRIORITY_TEST:
      passes = a[0] == table::PRIO_PROCESS_WHICH && ownOrCaller(a[1]);
      break;
    case table::IO_PRIORITY_TEST:
      passes = a[0] == table::IOPRIO_WHO_PROCESS_WHICH && ownOrCaller(a[1]);
      break;
    case table::NAMESPACE_TEST:
      passes = (a[0] & table::NEW_NAMESPACE_FLAGS) == 0;
      break;
    case table::TERMINAL_TEST:
      passes = listed(table::TERMINAL_REQUESTS, a[1]);
      break;
    case table::FCNTL_TEST:
      passes =
          !listed(table::FCNTL_REFUSED_COMMANDS, a[1]) &&
          (!listed(table::FCNTL_DUPLICATING_COMMANDS, a[1]) || readable(a[0]));
      break;
    case table::DESCRIPTOR_TEST:
      passes = readable(a[0]);
      break;
    case table::DESCRIPTOR_IN_SECOND_TEST:
      passes = readable(a[1]);
      break;
    case table::OWNER_TEST:
      passes = a[1] == run.owner.user && a[2] == run.owner.group;
      break;
    default:
      ADD_FAILURE() << "a test the plain reading does not know: " << test;
      return NOT_A_FILTER;
  }
  return passes ? ALLOWED_ACTION : REFUSED_ACTION;
}

// The answer the tables give a call, read in their own order of words:
// another architecture's or ABI's refused, one newer than the newest known
// absent, a listed one refused, a tested one as its test says, any other
// let through.
std::uint32_t plainAnswer(std::uint32_t architecture, std::uint32_t number,
                          const std::uint64_t* arguments, const RunFacts& run) {
  if (architecture != NATIVE_ARCHITECTURE) return REFUSED_ACTION;
  if ((number & FOREIGN_CALL_BIT) != 0) return REFUSED_ACTION;
  if (number > table::NEWEST_KNOWN_CALL) return ABSENT_ACTION;
  for (int call : table::REFUSED_CALLS) {
    if (number == static_cast<std::uint32_t>(call)) return REFUSED_ACTION;
  }
  std::uint32_t low[4];
  for (int i = 0; i < 4; ++i) low[i] = static_cast<std::uint32_t>(arguments[i]);
  for (const table::TestedCall& call : table::TESTED_CALLS) {
    if (number == static_cast<std::uint32_t>(call.number)) {
      return plainTest(call.test, low, run);
    }
  }
  return ALLOWED_ACTION;
}

// Values on both sides of every line an argument test draws, for facts
// `run`; and each with its upper half set, which the kernel does not read.
std::vector<std::uint64_t> valuesAround(const RunFacts& run) {
  std::vector<std::uint64_t> values = {
      0,           1,
      2,           3,
      4,           0x7fffffffU,
      0x80000000U, 0xffffffffU,
      SIGCHLD,     SIGCHLD | CLONE_VM | CLONE_FS,
      F_GETFL,     F_SETFL,
      TIOCSTI,     PRIO_PGRP,
      PRIO_USER};
  for (std::uint32_t fact :
       {run.pid, run.console, run.owner.user, run.owner.group}) {
    for (std::uint32_t near : {fact - 1, fact, fact + 1})
      values.push_back(near);
  }
  for (std::uint32_t v : table::TERMINAL_REQUESTS) values.push_back(v);
  for (std::uint32_t v : table::FCNTL_REFUSED_COMMANDS) values.push_back(v);
  for (std::uint32_t v : table::FCNTL_DUPLICATING_COMMANDS) {
    values.push_back(v);
  }
  for (long flag : NEW_NAMESPACE_FLAGS) {
    values.push_back(static_cast<std::uint32_t>(flag | SIGCHLD));
  }
  for (std::uint32_t low : {0U, run.pid, 1U, 9U}) {
    values.push_back((std::uint64_t{1} << 32) | low);
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

TEST(SystemCallFilter, AnswersAsAPlainReadingOfItsTablesForEveryCallNumber) {
  const RunFacts facts[] = {
      {4242, STDERR_FILENO, {1001, 1002}},
      {77777, 9, {0, 0}},
  };
  // Every architecture a call may come from; this one's calls with and
  // without x32's bit, and numbers far past the newest known.
  const std::uint32_t architectures[] = {NATIVE_ARCHITECTURE, AUDIT_ARCH_X86_64,
                                         AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64,
                                         AUDIT_ARCH_ARM};
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = 0; n <= table::NEWEST_KNOWN_CALL + 64; ++n) {
    numbers.push_back(n);
    numbers.push_back(n | 0x40000000U);
  }
  for (std::uint32_t n : {0x0f0002U, 0x7fffffffU, 0x80000000U, 0xffffffffU}) {
    numbers.push_back(n);
  }
  static BuiltFilter filter;
  for (const RunFacts& run : facts) {
    filter.length = posix::systemCallFilter(filter.program, run.pid,
                                            run.console, run.owner);
    ASSERT_GT(filter.length, 0u) << "no filter for this architecture";
    const std::vector<std::uint64_t> values = valuesAround(run);
    auto answer = [](std::uint32_t architecture, std::uint32_t number,
                     const std::uint64_t* arguments) {
      seccomp_data data{};
      data.nr = static_cast<int>(number);
      data.arch = architecture;
      data.instruction_pointer = 0x10000;
      for (int i = 0; i < 4; ++i) data.args[i] = arguments[i];
      return runFilter(filter.program, filter.length, data);
    };
    int wrong = 0;
    auto compare = [&](std::uint32_t architecture, std::uint32_t number,
                       const std::uint64_t* arguments) {
      std::uint32_t built = answer(architecture, number, arguments);
      std::uint32_t plain = plainAnswer(architecture, number, arguments, run);
      if (built == plain || ++wrong > 20) return plain;
      ADD_FAILURE() << "call " << number << " of architecture 0x" << std::hex
                    << architecture << std::dec << " with arguments "
                    << arguments[0] << ", " << arguments[1] << ", "
                    << arguments[2] << ": " << nameOfAction(built)
                    << ", the tables say " << nameOfAction(plain) << " (pid "
                    << run.pid << ", console " << run.console << ")";
      return plain;
    };
    // Every number of every architecture, with a few of the values.
    for (std::uint32_t architecture : architectures) {
      for (std::uint32_t number : numbers) {
        for (std::size_t i = 0; i < values.size(); i += 5) {
          const std::uint64_t arguments[4] = {
              values[i], values[(i + 7) % values.size()],
              values[(i + 11) % values.size()], 0};
          compare(architecture, number, arguments);
        }
      }
    }
    // Each tested call with every pair of values in its first two
    // arguments and a few in its third: both sides of each of its lines,
    // each seen by the plain reading.
    for (const table::TestedCall& call : table::TESTED_CALLS) {
      bool allowed = false;
      bool refused = false;
      for (std::uint64_t first : values) {
        for (std::uint64_t second : values) {
          for (std::uint64_t third :
               {std::uint64_t{0}, std::uint64_t{run.owner.group},
                std::uint64_t{run.owner.group} + 1,
                std::uint64_t{run.owner.user}}) {
            const std::uint64_t arguments[4] = {first, second, third, 0};
            std::uint32_t plain =
                compare(NATIVE_ARCHITECTURE,
                        static_cast<std::uint32_t>(call.number), arguments);
            allowed = allowed || plain == ALLOWED_ACTION;
            refused = refused || plain == REFUSED_ACTION;
          }
        }
      }
      if (call.test != table::ABSENT_CALL) {
        EXPECT_TRUE(allowed && refused)
            << "call " << call.number << " not asked on both sides of its test";
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// --- The filter installed ----------------------------------------------------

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

TEST(SystemCallFilter, AnswersEveryCallNumberOfThisArchitectureAsItsRowsSay) {
  GTEST_SKIP() << "the filter knows no calls of this architecture";
}

TEST(SystemCallFilter, RefusesEveryListedCallAndNoneBesideThem) {
  GTEST_SKIP() << "the filter knows no calls of this architecture";
}

#endif

}  // namespace
