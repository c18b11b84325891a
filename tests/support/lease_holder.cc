// lease_holder FILE yield|hold
//
// Holds a kernel lease on FILE, as Samba's oplocks or the NFS server do,
// for the tests of a run that meets one. It prints "leased" once the lease
// is taken. When another process opens the file, the kernel asks the holder
// to give the lease up (SIGIO) and makes that open wait. The holder prints
// "asked", then gives the lease up at once (yield), or only once a line or
// the end arrives on its standard input (hold), so a test can act while the
// other process waits; then it prints "released" and exits 0. With no lease
// to be had here it prints the reason and exits 77.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t asked = 0;

void recordAsked(int) { asked = 1; }

void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool hold = argc == 3 && std::strcmp(argv[2], "hold") == 0;
  if (argc != 3 || (!hold && std::strcmp(argv[2], "yield") != 0)) {
    std::fprintf(stderr, "usage: lease_holder FILE yield|hold\n");
    return 2;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGIO);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  struct sigaction action {};
  action.sa_handler = recordAsked;
  sigaction(SIGIO, &action, nullptr);

  // A write lease wants the file open for reading only, and by no one else.
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) < 0) {
    std::printf("cannot lease %s: %s\n", argv[1], std::strerror(errno));
    return 77;
  }
  say("leased");

  sigset_t waiting;
  sigprocmask(SIG_SETMASK, nullptr, &waiting);
  sigdelset(&waiting, SIGIO);
  while (!asked) sigsuspend(&waiting);
  say("asked");
  if (hold) {
    char line;
    while (read(STDIN_FILENO, &line, 1) < 0 && errno == EINTR) {
    }
  }
  if (fcntl(fd, F_SETLEASE, F_UNLCK) < 0) {
    std::printf("cannot give the lease up: %s\n", std::strerror(errno));
    return 1;
  }
  say("released");
  return 0;
}
