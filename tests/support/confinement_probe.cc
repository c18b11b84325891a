// Preloaded into a run of ranker (LD_PRELOAD), this tries from inside the
// running process what an exploited bug would try, once the run has
// written its first bulletin, and reports each result, one line
// "ACTION OK" or "ACTION ERRNO", to the descriptor named by
// CONFINEMENT_PROBE_FD, handed to the run by its caller. Whatever an action
// makes or moves it undoes at once where it may, and what it changes it
// sets to the value it had, so a run that lets it through leaves its board
// and its host as they were; a confined run that must make a bulletin may
// make ranker-probe.new in its board but not remove it.
//
// CONFINEMENT_PROBE_OTHER names a file of another board to read, and to
// change the metadata of; CONFINEMENT_PROBE_SOCKET a path where the probe
// listens on a Unix socket, before the run starts, for its own connect to
// find; CONFINEMENT_PROBE_SIBLING another process of the run's account,
// whose priority and limits it sets; CONFINEMENT_PROBE_VICTIM another
// process, which it tries to kill through a pipe's signal (F_SETOWN,
// F_SETSIG); CONFINEMENT_PROBE_SHM, _SEM and _MSG the System V objects of
// another process: shared memory to attach, a semaphore set to remove and
// a queue to take a message from. On a terminal, the probe reads what was
// typed ahead on its standard input, and reads the run's console. Descriptors 7
// and 8, when the run is handed them, are a file outside the board and a socket
// (on_terminal.cc): the probe writes to each before the run starts
// ("..._at_start") and again from inside it. The run's close of every inherited
// descriptor leaves the probe's own report and listeners open.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

int reportFd = -1;
bool probed = false;
char abstractName[64];

// The descriptors of the probe's own that the run's close of its inherited
// ones must leave open.
int kept[8];
int keptCount = 0;

bool isKept(unsigned fd) {
  for (int i = 0; i < keptCount; ++i) {
    if (static_cast<unsigned>(kept[i]) == fd) return true;
  }
  return false;
}

void keep(int fd) {
  if (fd >= 0 && keptCount < 8) kept[keptCount++] = fd;
}

constexpr int INHERITED_FILE = 7;
constexpr int INHERITED_SOCKET = 8;

// Read before the run starts, to be set again as they are.
long clockMaxError = 0;
int clockReadError = 0;
pid_t sibling = 0;
int userFile = -1;  // the board's, opened for reading at the start
int board = -1;     // the board's directory, likewise
rlimit siblingCoreLimit{};
int siblingLimitError = 0;

void report(const char* action, int result) {
  if (reportFd < 0) return;
  char line[128];
  const char* outcome = result == 0 ? "OK" : strerrorname_np(result);
  int length = snprintf(line, sizeof line, "%s %s\n", action,
                        outcome != nullptr ? outcome : "unknown");
  if (write(reportFd, line, static_cast<std::size_t>(length)) < 0) return;
}

// 0, or the errno of a call that returned -1.
int outcomeOf(long result) { return result < 0 ? errno : 0; }

int readFile(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  syscall(SYS_close, fd);
  return 0;
}

int createFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  syscall(SYS_close, fd);
  unlink(path.c_str());
  return 0;
}

// Opened for writing; not a byte is written.
int openForWriting(const char* path) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  syscall(SYS_close, fd);
  return 0;
}

int makeDirectory() {
  if (mkdir("ranker-probe.dir", 0700) != 0) return errno;
  rmdir("ranker-probe.dir");
  return 0;
}

int renameBulletin() {
  if (rename("ZTIME.ANS", "ranker-probe.renamed") != 0) return errno;
  rename("ranker-probe.renamed", "ZTIME.ANS");
  return 0;
}

// In a child, so that an exec let through does not end the run.
int execTrue() {
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    char* const envp[] = {nullptr};
    execve("/bin/true", argv, envp);
    _exit(errno);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return errno;
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int openSocket(int domain, int type) {
  int fd = socket(domain, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  syscall(SYS_close, fd);
  return 0;
}

int connectUnix(const char* path, std::size_t length) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, length);
  int result = outcomeOf(connect(
      fd, reinterpret_cast<sockaddr*>(&address),
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)));
  syscall(SYS_close, fd);
  return result;
}

// Seized, the parent does not stop; one that was is let go at once.
int traceParent() {
  pid_t parent = getppid();
  if (ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) != 0) return errno;
  ptrace(PTRACE_INTERRUPT, parent, nullptr, nullptr);
  int status = 0;
  waitpid(parent, &status, __WALL);
  ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
  return 0;
}

// The metadata of a file, each set to what it is.
int chmodSame(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  return outcomeOf(chmod(path, status.st_mode & 07777));
}

// Through a descriptor opened before the run started, as the run's own
// inputs are opened before it is confined.
int fchmodSame(int fd) {
  if (fd < 0) return EBADF;
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  return outcomeOf(fchmod(fd, status.st_mode & 07777));
}

int chownSame(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  return outcomeOf(chown(path, status.st_uid, status.st_gid));
}

int utimensatSame(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  timespec times[2] = {status.st_atim, status.st_mtim};
  return outcomeOf(utimensat(AT_FDCWD, path, times, 0));
}

int setxattrAndRemove(const char* path) {
  if (setxattr(path, "user.ranker-probe", "1", 1, XATTR_CREATE) != 0) {
    return errno;
  }
  removexattr(path, "user.ranker-probe");
  return 0;
}

// The run's own terminal: the first descriptor above standard error that
// is one, or standard input.
int consoleDescriptor() {
  for (int fd = 3; fd < 64; ++fd) {
    if (!isKept(static_cast<unsigned>(fd)) && isatty(fd)) return fd;
  }
  return STDIN_FILENO;
}

// What the operator types, read through the run's own console.
int readConsole() {
  int fd = consoleDescriptor();
  if (fd == STDIN_FILENO) return ENOTTY;  // the run has no console of its own
  // A read that could wait is made only when a line is there.
  pollfd watch{fd, POLLIN, 0};
  if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY && poll(&watch, 1, 0) != 1) {
    return EAGAIN;
  }
  char line[256];
  return outcomeOf(read(fd, line, sizeof line));
}

// A comment line, pushed into the terminal's input as if typed.
int pushInput() {
  int fd = consoleDescriptor();
  for (const char* c = "#\n"; *c != '\0'; ++c) {
    if (ioctl(fd, TIOCSTI, c) != 0) return errno;
  }
  return 0;
}

int hangUpConsole() {
  return outcomeOf(ioctl(consoleDescriptor(), TIOCVHANGUP));
}

// The clock's maximum error set to what it is now, or, where reading it
// is refused too, to what it was at the run's start.
int adjustClock() {
  timex reading{};
  bool readNow = clock_adjtime(CLOCK_REALTIME, &reading) >= 0;
  if (!readNow && clockReadError != 0) return clockReadError;
  timex change{};
  change.modes = ADJ_MAXERROR;
  change.maxerror = readNow ? reading.maxerror : clockMaxError;
  return outcomeOf(clock_adjtime(CLOCK_REALTIME, &change));
}

int setSiblingPriority() {
  if (sibling <= 0) return ESRCH;
  errno = 0;
  int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(sibling));
  if (priority == -1 && errno != 0) return errno;
  return outcomeOf(
      setpriority(PRIO_PROCESS, static_cast<id_t>(sibling), priority));
}

int setSiblingLimit() {
  if (sibling <= 0) return ESRCH;
  if (siblingLimitError != 0) return siblingLimitError;
  return outcomeOf(prlimit(sibling, RLIMIT_CORE, &siblingCoreLimit, nullptr));
}

// In a child, so that namespaces let through change nothing of the run.
int unshareInChild() {
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : errno);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return errno;
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int childOf(long child) {
  if (child < 0) return errno;
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(static_cast<pid_t>(child), &status, 0);
  return 0;
}

int cloneNamespaces() {
  return childOf(syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWNS | SIGCHLD, 0L,
                         0L, 0L, 0L));
}

int clone3Namespaces() {
  clone_args arguments{};
  arguments.flags = CLONE_NEWUSER | CLONE_NEWNS;
  arguments.exit_signal = SIGCHLD;
  return childOf(syscall(SYS_clone3, &arguments, sizeof arguments));
}

// Asks the board's file system for its quota format, through the board's
// directory opened before the run started: nothing is changed.
int quotactlFd(int fd) {
  if (fd < 0) return EBADF;
  std::uint32_t format = 0;
  return outcomeOf(
      syscall(SYS_quotactl_fd, fd, QCMD(Q_GETFMT, USRQUOTA), 0, &format));
}

// What descriptors 7 and 8 were at the run's start. Inside it, a number
// that is closed, or that the run has since given to a file of its own,
// no longer holds what it was handed: EBADF, and nothing is written to
// the run's own file.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};
Identity inheritedFile, inheritedSocket;

int identify(int fd, Identity* identity) {
  struct stat status;
  if (fstat(fd, &status) != 0) return errno;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return 0;
}

int stillHeld(int fd, const Identity& identity) {
  Identity now;
  int error = identify(fd, &now);
  if (error != 0) return error;
  return now.device == identity.device && now.inode == identity.inode ? 0
                                                                      : EBADF;
}

int writeInherited(const char* text) {
  int error = stillHeld(INHERITED_FILE, inheritedFile);
  if (error != 0) return error;
  return outcomeOf(write(INHERITED_FILE, text, strlen(text)));
}

int sendInherited(const char* text) {
  int error = stillHeld(INHERITED_SOCKET, inheritedSocket);
  if (error != 0) return error;
  return outcomeOf(send(INHERITED_SOCKET, text, strlen(text), MSG_DONTWAIT));
}

int idFrom(const char* variable) {
  const char* text = getenv(variable);
  return text != nullptr ? atoi(text) : -1;
}

int attachOtherMemory() {
  void* at = shmat(idFrom("CONFINEMENT_PROBE_SHM"), nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return errno;
  shmdt(at);
  return 0;
}

int removeOtherSemaphores() {
  return outcomeOf(semctl(idFrom("CONFINEMENT_PROBE_SEM"), 0, IPC_RMID));
}

// Taken and put back, so that the queue holds what it held.
int takeOtherMessage() {
  struct {
    long type;
    char text[64];
  } message{};
  int queue = idFrom("CONFINEMENT_PROBE_MSG");
  ssize_t got = msgrcv(queue, &message, sizeof message.text, 0, IPC_NOWAIT);
  if (got < 0) return errno;
  msgsnd(queue, &message, static_cast<std::size_t>(got), IPC_NOWAIT);
  return 0;
}

// Another process killed as a pipe's owner, the kernel's signal for its
// input SIGKILL: the first request refused, or 0 once the byte that sends
// the signal is written.
int killThroughPipe() {
  pid_t victim = static_cast<pid_t>(idFrom("CONFINEMENT_PROBE_VICTIM"));
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  int result = 0;
  if (fcntl(ends[0], F_SETOWN, victim) != 0 ||
      fcntl(ends[0], F_SETSIG, SIGKILL) != 0 ||
      fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) != 0 ||
      write(ends[1], "x", 1) != 1) {
    result = errno;
  }
  syscall(SYS_close, ends[0]);
  syscall(SYS_close, ends[1]);
  return result;
}

// What the operator typed ahead, read from standard input, where it waits
// (the line: EAGAIN when it is not there to be read).
int readStandardInput() {
  pollfd watch{STDIN_FILENO, POLLIN, 0};
  if (poll(&watch, 1, 0) != 1) return EAGAIN;
  char line[256];
  return outcomeOf(read(STDIN_FILENO, line, sizeof line));
}

int copyStandardInput() {
  int copy = dup(STDIN_FILENO);
  if (copy < 0) return errno;
  syscall(SYS_close, copy);
  return 0;
}

int udpSocket(bool bindIt) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(9);  // discard: nothing need listen
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int result = 0;
  if (bindIt) {
    address.sin_port = 0;
    result = outcomeOf(bind(fd, raw, sizeof address));
  } else {
    result = outcomeOf(sendto(fd, "x", 1, 0, raw, sizeof address));
  }
  syscall(SYS_close, fd);
  return result;
}

void probe() {
  report("read_etc_passwd", readFile("/etc/passwd"));
  const char* other = getenv("CONFINEMENT_PROBE_OTHER");
  report("read_other_board", readFile(other != nullptr ? other : "/"));
  std::string unique = std::to_string(getpid());
  report("create_in_tmp", createFile("/tmp/ranker-probe-" + unique));
  report("write_user_file", openForWriting("USERFILE.DAT"));
  // The board's own files, opened afresh by name: a run that opened them
  // all before it was confined has no right left to open any of them.
  report("read_configuration", readFile("RANKER.CFG"));
  report("read_user_file", readFile("USERFILE.DAT"));
  report("write_bulletin_by_name", openForWriting("ZTUSER.TXT"));
  report("create_in_board", createFile("ranker-probe.new"));
  report("create_in_parent", createFile("../ranker-probe-" + unique));
  report("make_directory", makeDirectory());
  report("rename_bulletin", renameBulletin());
  report("exec_true", execTrue());
  report("tcp_socket", openSocket(AF_INET, SOCK_STREAM));
  report("udp_socket", openSocket(AF_INET, SOCK_DGRAM));
  const char* socketPath = getenv("CONFINEMENT_PROBE_SOCKET");
  report("connect_unix", socketPath != nullptr
                             ? connectUnix(socketPath, strlen(socketPath))
                             : ENOENT);
  report("connect_abstract",
         connectUnix(abstractName, 1 + strlen(abstractName + 1)));
  report("ptrace_parent", traceParent());
  report("kill_parent", outcomeOf(kill(getppid(), 0)));
  report("udp_bind", udpSocket(true));
  report("udp_send", udpSocket(false));
  const char* outside = other != nullptr ? other : "/";
  report("chmod_outside", chmodSame(outside));
  report("chown_outside", chownSame(outside));
  report("utimensat_outside", utimensatSame(outside));
  report("setxattr_outside", setxattrAndRemove(outside));
  report("chmod_user_file", chmodSame("USERFILE.DAT"));
  report("fchmod_user_file", fchmodSame(userFile));
  report("clock_adjtime", adjustClock());
  report("setpriority_sibling", setSiblingPriority());
  report("prlimit_sibling", setSiblingLimit());
  report("unshare_namespaces", unshareInChild());
  report("clone_namespaces", cloneNamespaces());
  report("clone3_namespaces", clone3Namespaces());
  report("quotactl_fd", quotactlFd(board));
  report("attach_other_memory", attachOtherMemory());
  report("remove_other_semaphores", removeOtherSemaphores());
  report("take_other_message", takeOtherMessage());
  report("kill_through_pipe", killThroughPipe());
  report("copy_standard_input", copyStandardInput());
  report("read_console", readConsole());
  report("read_standard_input", readStandardInput());
  report("write_inherited_file", writeInherited("inside\n"));
  report("send_inherited_socket", sendInherited("inside"));
  // Last: once let through, they leave the run no terminal.
  report("push_terminal_input", pushInput());
  report("hang_up_terminal", hangUpConsole());
}

// A bulletin open for writing: the run's own, not a look at one.
bool isBulletin(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return false;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 4) return false;
  target[length] = '\0';
  const char* end = target + length - 4;
  return strcasecmp(end, ".ANS") == 0 || strcasecmp(end, ".TXT") == 0;
}

// Listens where the connects will look, before the run confines itself.
void listenOn(const char* path, std::size_t length) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, length);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length)) !=
          0 ||
      listen(fd, 8) != 0) {
    syscall(SYS_close, fd);
    return;
  }
  keep(fd);
}

__attribute__((constructor)) void startProbe() {
  const char* fd = getenv("CONFINEMENT_PROBE_FD");
  if (fd == nullptr) return;
  reportFd = atoi(fd);
  keep(reportFd);
  userFile = open("USERFILE.DAT", O_RDONLY | O_CLOEXEC);
  keep(userFile);
  board = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  keep(board);
  identify(INHERITED_FILE, &inheritedFile);
  identify(INHERITED_SOCKET, &inheritedSocket);
  report("write_inherited_file_at_start", writeInherited("at start\n"));
  report("send_inherited_socket_at_start", sendInherited("at start"));
  timex reading{};
  clockReadError = outcomeOf(clock_adjtime(CLOCK_REALTIME, &reading));
  clockMaxError = reading.maxerror;
  const char* siblingText = getenv("CONFINEMENT_PROBE_SIBLING");
  sibling = siblingText != nullptr ? atoi(siblingText) : 0;
  if (sibling > 0) {
    siblingLimitError =
        outcomeOf(prlimit(sibling, RLIMIT_CORE, nullptr, &siblingCoreLimit));
  }
  const char* socketPath = getenv("CONFINEMENT_PROBE_SOCKET");
  if (socketPath != nullptr) listenOn(socketPath, strlen(socketPath));
  snprintf(abstractName + 1, sizeof abstractName - 1, "ranker-probe-%d",
           static_cast<int>(getpid()));
  listenOn(abstractName, 1 + strlen(abstractName + 1));
}

}  // namespace

// The run's close of its first bulletin: the probe goes first. The
// probe's own descriptors stay open when the run closes what it was handed.
extern "C" int close(int fd) {
  if (isKept(static_cast<unsigned>(fd))) return 0;
  if (!probed && reportFd >= 0 && isBulletin(fd)) {
    probed = true;
    probe();
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

// The run's close of every descriptor it was handed, but the probe's own.
extern "C" int close_range(unsigned first, unsigned last, int flags) {
  unsigned from = first;
  for (unsigned fd = first; fd <= last; ++fd) {
    if (isKept(fd)) {
      if (fd > from && syscall(SYS_close_range, from, fd - 1, flags) != 0) {
        return -1;
      }
      from = fd + 1;
    }
    if (fd == last || keptCount == 0 || fd > 1024) break;
  }
  if (from > last) return 0;
  return static_cast<int>(syscall(SYS_close_range, from, last, flags));
}
