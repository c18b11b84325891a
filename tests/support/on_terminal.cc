// on_terminal REPORT_FD SOCKET_FD COMMAND [ARGUMENT...]
//
// Runs COMMAND on a new pseudo-terminal, as a sysop's shell runs it: a
// session leader of its own holds the terminal as its controlling one and
// waits for COMMAND, which runs in the foreground with the terminal as its
// standard input; standard output and error stay as they were given. The
// command is also handed, as descriptor SOCKET_FD, one end of a datagram
// socket pair whose other end stays here.
//
// Before COMMAND starts, the line "typed ahead" is typed on the terminal,
// as a sysop types the next command while a run goes on.
//
// When COMMAND has ended, lines go to descriptor REPORT_FD:
//   terminal_input_queued N  bytes left in the terminal's input queue, or
//                            EIO once the terminal was hung up
//   shell_read TEXT          the line the shell then reads, or "nothing"
//   shell_hangup yes|no      whether the session leader got SIGHUP
//   inherited_socket_received TEXT   each datagram that reached this end
// and this program exits with COMMAND's status (128 + the signal that
// ended it). Whatever COMMAND writes to the terminal is read and dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

volatile sig_atomic_t hangups = 0;

void countHangup(int) { hangups = hangups + 1; }

[[noreturn]] void fail(const char* what) {
  perror(what);
  exit(125);
}

void report(int fd, const std::string& line) {
  std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) fail("write the report");
}

int statusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr char TYPED_AHEAD[] = "typed ahead\n";

// The line waiting in the terminal's input, without its line end, or
// "nothing"; never waits.
std::string lineTyped(int terminal) {
  fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  char line[256];
  ssize_t got = read(terminal, line, sizeof line);
  if (got <= 0) return "nothing";
  std::string text(line, static_cast<std::size_t>(got));
  if (text.back() == '\n') text.pop_back();
  return text;
}

// In the session leader: runs the command and reports on the terminal.
[[noreturn]] void lead(const char* terminalName, int reportFd, int socketFd,
                       int socketEnd, char** command) {
  if (setsid() < 0) fail("setsid");
  int terminal = open(terminalName, O_RDWR);  // the controlling terminal
  if (terminal < 0) fail("open the terminal");
  struct sigaction action {};
  action.sa_handler = countHangup;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    signal(SIGHUP, SIG_DFL);
    if (dup2(terminal, STDIN_FILENO) < 0 || dup2(socketEnd, socketFd) < 0) {
      fail("dup2");
    }
    if (terminal != STDIN_FILENO) close(terminal);
    if (socketEnd != socketFd) close(socketEnd);
    execvp(command[0], command);
    fail(command[0]);
  }
  close(socketEnd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  int queued = 0;
  if (ioctl(terminal, FIONREAD, &queued) == 0) {
    report(reportFd, "terminal_input_queued " + std::to_string(queued));
  } else {
    report(reportFd, std::string("terminal_input_queued ") +
                         (errno == EIO ? "EIO" : strerror(errno)));
  }
  report(reportFd, "shell_read " + lineTyped(terminal));
  report(reportFd, std::string("shell_hangup ") + (hangups > 0 ? "yes" : "no"));
  _exit(statusOf(status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: on_terminal REPORT_FD SOCKET_FD COMMAND...\n");
    return 2;
  }
  int reportFd = atoi(argv[1]);
  int socketFd = atoi(argv[2]);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    fail("posix_openpt");
  }
  const char* terminalName = ptsname(master);
  if (terminalName == nullptr) fail("ptsname");
  // Typed while the terminal is open here, so that it waits in the input
  // queue for whoever reads the terminal next.
  int typing = open(terminalName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (typing < 0 || write(master, TYPED_AHEAD, sizeof TYPED_AHEAD - 1) !=
                        static_cast<ssize_t>(sizeof TYPED_AHEAD - 1)) {
    fail("type ahead");
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) fail("socketpair");
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  pid_t leader = fork();
  if (leader < 0) fail("fork");
  if (leader == 0) {
    close(master);
    lead(terminalName, reportFd, socketFd, pair[1], argv + 3);
  }
  close(pair[1]);
  close(typing);
  // The terminal's output is drained until the session leader ends.
  int status = 0;
  for (;;) {
    pid_t ended = waitpid(leader, &status, WNOHANG);
    if (ended == leader) break;
    if (ended < 0 && errno != EINTR) fail("waitpid");
    pollfd watch{master, POLLIN, 0};
    if (poll(&watch, 1, 50) > 0) {
      char discarded[4096];
      if (read(master, discarded, sizeof discarded) < 0) usleep(50000);
    }
  }
  char datagram[256];
  for (ssize_t got;
       (got = recv(pair[0], datagram, sizeof datagram, MSG_DONTWAIT)) >= 0;) {
    report(reportFd, "inherited_socket_received " +
                         std::string(datagram, static_cast<std::size_t>(got)));
  }
  return statusOf(status);
}
