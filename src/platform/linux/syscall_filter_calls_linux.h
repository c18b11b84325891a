// Which calls the run's system-call filter refuses, which it lets through
// only with some arguments, and which it answers as absent: the filter's
// tables, for syscall_filter_linux.cc, which builds the filter from them.
// Private to src/platform.
#pragma once

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cstdint>

#if defined(__x86_64__)
#define FILTER_KNOWS_THIS_ARCHITECTURE 1
constexpr std::uint32_t NATIVE_ARCHITECTURE = AUDIT_ARCH_X86_64;
// The x32 ABI shares the architecture and marks its call numbers.
constexpr std::uint32_t FOREIGN_CALL_BIT = 0x40000000U;
#elif defined(__aarch64__)
#define FILTER_KNOWS_THIS_ARCHITECTURE 1
constexpr std::uint32_t NATIVE_ARCHITECTURE = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t FOREIGN_CALL_BIT = 0;
#elif defined(__arm__) && defined(__ARM_EABI__)
// 32-bit ARM's EABI, on a 32-bit kernel or a 64-bit one alike. Its own
// calls above the newest (ARM's private ones, such as cacheflush) and the
// old ABI's are answered as absent.
#define FILTER_KNOWS_THIS_ARCHITECTURE 1
constexpr std::uint32_t NATIVE_ARCHITECTURE = AUDIT_ARCH_ARM;
constexpr std::uint32_t FOREIGN_CALL_BIT = 0;
#endif

#ifdef FILTER_KNOWS_THIS_ARCHITECTURE

namespace posix::filter {

// Refused with EPERM: what the run never does and an exploited bug would.
inline constexpr int REFUSED_CALLS[] = {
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
    // anywhere. The run needs none of them once confined, but for the
    // one fchown that gives a bulletin a run as root made to the board's
    // owner (TESTED_CALLS).
    SYS_fchmod,
    SYS_fchmodat,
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
#ifdef SYS_utime  // not in 32-bit ARM's EABI
    SYS_utime,
#endif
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
    // System V's shared memory, semaphores and message queues: objects of
    // the host's that Landlock does not reach, named by a number any
    // process can guess. The run uses none of them.
    SYS_shmget,
    SYS_shmat,
    SYS_shmdt,
    SYS_shmctl,
    SYS_semget,
    SYS_semop,
    SYS_semtimedop,
    SYS_semctl,
    SYS_msgget,
    SYS_msgsnd,
    SYS_msgrcv,
    SYS_msgctl,
#ifdef SYS_ipc  // all of them through one call, where an architecture has it
    SYS_ipc,
#endif
#ifdef SYS_semtimedop_time64  // 32-bit architectures' 64-bit time
    SYS_semtimedop_time64,
#endif
#ifdef SYS_umount  // umount2's older form
    SYS_umount,
#endif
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
    457 /* statmount */,
    458 /* listmount */,
    463 /* setxattrat */,
    466 /* removexattrat */,
    467 /* open_tree_attr */,
#if defined(__x86_64__)
    SYS_iopl,
    SYS_ioperm,
    SYS_modify_ldt,
    SYS_uselib,
#endif
#if defined(__arm__)
    // The second names the 32-bit calls carry: the owner set with 32-bit
    // user numbers, and the times and the clock with 64-bit time (the
    // calls the C library makes with _TIME_BITS=64).
    SYS_chown32,
    SYS_lchown32,
    SYS_utimensat_time64,
    SYS_clock_settime64,
    SYS_clock_adjtime64,
    // The PCI configuration space, the machine's hardware as x86-64's
    // ports are; and a library loaded the old way, as there.
    SYS_pciconfig_iobase,
    SYS_pciconfig_read,
    SYS_pciconfig_write,
    SYS_uselib,
#endif
};

// The newest call this filter knows (open_tree_attr). A call the kernel
// gained later is answered as a kernel without it would (ENOSYS): a new
// way past the confinement stays shut, and the C library, which must run
// on older kernels too, falls back to the calls it had before.
inline constexpr std::uint32_t NEWEST_KNOWN_CALL = 467;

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
  // fcntl: no signal sent anywhere (F_SETOWN and the like), and a
  // duplicate only as the descriptor test below allows.
  FCNTL_TEST,
  // Nothing read from standard input, output or error, or from the
  // console's descriptor, nor a copy of them made: what the operator
  // types ahead is the shell's after the run. The descriptor is the
  // first argument, or (DESCRIPTOR_IN_SECOND_TEST) the second.
  DESCRIPTOR_TEST,
  DESCRIPTOR_IN_SECOND_TEST,
  // fchown only to the board directory's owner and group, both learnt
  // before confining (posix_ownership.cc).
  OWNER_TEST,
  LABEL_COUNT,
};

struct TestedCall {
  int number;
  Label test;
};

inline constexpr TestedCall TESTED_CALLS[] = {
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
    {SYS_fchown, OWNER_TEST},
#ifdef SYS_fchown32  // what the 32-bit C library calls for fchown
    {SYS_fchown32, OWNER_TEST},
#endif
    {SYS_clone3, ABSENT_CALL},
    {SYS_fcntl, FCNTL_TEST},
#ifdef SYS_fcntl64
    {SYS_fcntl64, FCNTL_TEST},
#endif
    {SYS_read, DESCRIPTOR_TEST},
    {SYS_readv, DESCRIPTOR_TEST},
    {SYS_pread64, DESCRIPTOR_TEST},
    {SYS_preadv, DESCRIPTOR_TEST},
    {SYS_preadv2, DESCRIPTOR_TEST},
    {SYS_splice, DESCRIPTOR_TEST},
    {SYS_dup, DESCRIPTOR_TEST},
#ifdef SYS_dup2
    {SYS_dup2, DESCRIPTOR_TEST},
#endif
    {SYS_dup3, DESCRIPTOR_TEST},
    {SYS_sendfile, DESCRIPTOR_IN_SECOND_TEST},
#ifdef SYS_sendfile64
    {SYS_sendfile64, DESCRIPTOR_IN_SECOND_TEST},
#endif
};

// What the run asks of its terminal (posix_console.cc): whether a
// descriptor is one and its modes (TCGETS), the modes set and restored
// (TCSETS), its foreground process group (TIOCGPGRP) and the input
// flushed at a break (TCFLSH); and the same modes in the form that holds
// any speed (TCGETS2, TCSETS2), which a C library may ask instead.
// Anything else, such as pushing input (TIOCSTI) or hanging the terminal
// up (TIOCVHANGUP), is refused.
inline constexpr std::uint32_t TERMINAL_REQUESTS[] = {
    TCGETS, TCSETS, TIOCGPGRP, TCFLSH, TCGETS2, TCSETS2};

// fcntl's requests that make a descriptor signal a process: its owner
// (F_SETOWN, F_SETOWN_EX), the signal (F_SETSIG, which may be SIGKILL) and
// a directory's notices (F_NOTIFY). With Landlock refused, or too old to
// scope signals, these would reach any process kill() may not.
inline constexpr std::uint32_t FCNTL_REFUSED_COMMANDS[] = {
    F_SETOWN, F_SETOWN_EX, F_SETSIG, F_NOTIFY};

// fcntl's duplicates, judged by the descriptor test as dup's are.
inline constexpr std::uint32_t FCNTL_DUPLICATING_COMMANDS[] = {F_DUPFD,
                                                               F_DUPFD_CLOEXEC};

// Standard input, output and error: descriptors 0 to 2.
inline constexpr std::uint32_t LAST_STANDARD_DESCRIPTOR = 2;

inline constexpr std::uint32_t NEW_NAMESPACE_FLAGS =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
inline constexpr std::uint32_t PRIO_PROCESS_WHICH = 0;
inline constexpr std::uint32_t IOPRIO_WHO_PROCESS_WHICH = 1;

}  // namespace posix::filter

#endif
