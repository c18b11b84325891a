// The run's system-call filter, installed in a child process (it cannot be
// taken off again): every call it lists is refused with EPERM, and the
// calls on either side of each run of listed numbers, and those the run
// makes, pass to the kernel. Each call is made with arguments the kernel
// rejects (-1 and null), so one that is let through by mistake does
// nothing. The numbers are x86-64's, the architecture CI runs on.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix_platform.h"

namespace {

#if defined(__x86_64__)

struct CallCase {
  long number;
  const char* name;
};

// Refused. Not made: vhangup, sethostname, setdomainname and kexec_load,
// which would act on the machine even with these arguments.
constexpr CallCase REFUSED[] = {
    {41, "socket"},
    {53, "socketpair"},
    {59, "execve"},
    {101, "ptrace"},
    {103, "syslog"},
    {134, "uselib"},
    {135, "personality"},
    {154, "modify_ldt"},
    {155, "pivot_root"},
    {159, "adjtimex"},
    {161, "chroot"},
    {163, "acct"},
    {164, "settimeofday"},
    {165, "mount"},
    {166, "umount2"},
    {167, "swapon"},
    {168, "swapoff"},
    {169, "reboot"},
    {172, "iopl"},
    {173, "ioperm"},
    {175, "init_module"},
    {176, "delete_module"},
    {179, "quotactl"},
    {227, "clock_settime"},
    {248, "add_key"},
    {249, "request_key"},
    {250, "keyctl"},
    {272, "unshare"},
    {298, "perf_event_open"},
    {300, "fanotify_init"},
    {303, "name_to_handle_at"},
    {304, "open_by_handle_at"},
    {308, "setns"},
    {310, "process_vm_readv"},
    {311, "process_vm_writev"},
    {312, "kcmp"},
    {313, "finit_module"},
    {320, "kexec_file_load"},
    {321, "bpf"},
    {322, "execveat"},
    {323, "userfaultfd"},
    {424, "pidfd_send_signal"},
    {425, "io_uring_setup"},
    {426, "io_uring_enter"},
    {427, "io_uring_register"},
    {428, "open_tree"},
    {429, "move_mount"},
    {430, "fsopen"},
    {431, "fsconfig"},
    {432, "fsmount"},
    {433, "fspick"},
    {438, "pidfd_getfd"},
    {442, "mount_setattr"},
    // The x32 ABI's getpid.
    {0x40000000 | 39, "x32 getpid"},
};

// Let through: each listed run's neighbours, and calls the run makes.
constexpr CallCase ALLOWED[] = {
    {0, "read"},
    {1, "write"},
    {3, "close"},
    {5, "fstat"},
    {14, "rt_sigprocmask"},
    {40, "sendfile"},
    {42, "connect"},
    {52, "getpeername"},
    {54, "setsockopt"},
    {73, "flock"},
    {77, "ftruncate"},
    {100, "times"},
    {102, "getuid"},
    {104, "getgid"},
    {133, "mknod"},
    {136, "ustat"},
    {152, "munlockall"},
    {156, "_sysctl"},
    {158, "arch_prctl"},
    {160, "setrlimit"},
    {174, "create_module"},
    {177, "get_kernel_syms"},
    {178, "query_module"},
    {180, "nfsservctl"},
    {226, "timer_delete"},
    {228, "clock_gettime"},
    {245, "mq_getsetattr"},
    {247, "waitid"},
    {251, "ioprio_set"},
    {257, "openat"},
    {273, "set_robust_list"},
    {299, "recvmmsg"},
    {301, "fanotify_mark"},
    {302, "prlimit64"},
    {305, "clock_adjtime"},
    {307, "sendmmsg"},
    {309, "getcpu"},
    {314, "sched_setattr"},
    {319, "memfd_create"},
    {324, "membarrier"},
    {423, "(no call)"},
    {434, "pidfd_open"},
    {437, "openat2"},
    {439, "faccessat2"},
    {441, "epoll_pwait2"},
    {443, "quotactl_fd"},
};

bool refusedByFilter(long number) {
  errno = 0;
  long result = syscall(number, -1L, 0L, 0L, 0L, 0L, 0L);
  return result == -1 && errno == EPERM;
}

void say(int fd, const std::string& line) {
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) _exit(3);
}

// In the child: one line for every call the filter answers wrongly.
void checkCalls(int out) {
  for (const CallCase& call : REFUSED) {
    if (!refusedByFilter(call.number))
      say(out, std::string(call.name) + " let through");
  }
  for (const CallCase& call : ALLOWED) {
    if (refusedByFilter(call.number))
      say(out, std::string(call.name) + " refused");
  }
  // Signals reach the run itself, and no other process.
  if (kill(getpid(), 0) != 0) say(out, "kill of the run itself refused");
  if (kill(getppid(), 0) == 0 || errno != EPERM)
    say(out, "kill of the parent let through");
  if (syscall(SYS_tgkill, getppid(), getppid(), 0) == 0 || errno != EPERM) {
    say(out, "tgkill of the parent let through");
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
  GTEST_SKIP() << "the calls' numbers here are x86-64's";
}

#endif

}  // namespace
