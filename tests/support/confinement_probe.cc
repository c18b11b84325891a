// Preloaded into a run of ranker (LD_PRELOAD), this tries from inside the
// running process what an exploited bug would try, once the run has
// written its first bulletin, and reports each result, one line
// "ACTION OK" or "ACTION EACCES", to the descriptor named by
// CONFINEMENT_PROBE_FD, handed to the run by its caller. Whatever an action
// makes or moves it undoes at once where it may, so a run that lets it
// through leaves its board as it would; a confined run that must make a
// bulletin may make ranker-probe.new in its board but not remove it.
//
// CONFINEMENT_PROBE_OTHER names a file of another board to read;
// CONFINEMENT_PROBE_SOCKET a path where the probe listens on a Unix
// socket, before the run starts, for its own connect to find.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

int reportFd = -1;
bool probed = false;
char abstractName[64];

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

void probe() {
  report("read_etc_passwd", readFile("/etc/passwd"));
  const char* other = getenv("CONFINEMENT_PROBE_OTHER");
  report("read_other_board", readFile(other != nullptr ? other : "/"));
  std::string unique = std::to_string(getpid());
  report("create_in_tmp", createFile("/tmp/ranker-probe-" + unique));
  report("write_user_file", openForWriting("USERFILE.DAT"));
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
  }
}

__attribute__((constructor)) void startProbe() {
  const char* fd = getenv("CONFINEMENT_PROBE_FD");
  if (fd == nullptr) return;
  reportFd = atoi(fd);
  const char* socketPath = getenv("CONFINEMENT_PROBE_SOCKET");
  if (socketPath != nullptr) listenOn(socketPath, strlen(socketPath));
  snprintf(abstractName + 1, sizeof abstractName - 1, "ranker-probe-%d",
           static_cast<int>(getpid()));
  listenOn(abstractName, 1 + strlen(abstractName + 1));
}

}  // namespace

// The run's close of its first bulletin: the probe goes first.
extern "C" int close(int fd) {
  if (!probed && reportFd >= 0 && isBulletin(fd)) {
    probed = true;
    probe();
  }
  return static_cast<int>(syscall(SYS_close, fd));
}
