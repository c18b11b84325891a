// The rules a confined run gets from Landlock on Linux. Every regular file
// that exists is opened before the run is confined (posix_inputs.cc,
// posix_bulletin.cc, posix_locks.cc), and a descriptor keeps the rights it
// was opened with, so the rules only cover what is still to be opened: a
// bulletin still to be made, in the one folder where the decision says it
// will be made (a rule on a folder covers the folders beneath it too), and
// a bulletin opened at its step (a FIFO, a device, a lease). Each rule is
// made from the descriptor the decision judged, never from a name looked
// up again, so a link put in the way since cannot widen it. A bulletin the
// decision refuses gets no rule. On a run whose bulletins are all regular
// files there, the confined run may open no file at all.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/landlock_linux.h"
#include "platform/linux/posix_bulletin.h"

using namespace landlock;
using posix::BulletinNeed;

namespace {

// One rule, made from the decision's own descriptor. False, with the
// reason in `*missing`, when it cannot be.
bool addRuleFor(int rulesetFd, int fd, std::uint64_t access, const char* what,
                std::string* missing) {
  PathBeneathRule rule{access, fd};
  if (fd >= 0 && syscall(LANDLOCK_ADD_RULE_CALL, rulesetFd, RULE_PATH_BENEATH,
                         &rule, 0) == 0) {
    return true;
  }
  if (fd < 0) errno = EBADF;
  *missing = std::string("the rule for ") + what + ": " + std::strerror(errno);
  return false;
}

// The board directory's rule, from the working directory itself.
bool addBoardRule(int rulesetFd, std::uint64_t access, std::string* missing) {
  int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool made = addRuleFor(rulesetFd, fd, access, "the board directory", missing);
  if (fd >= 0) close(fd);
  return made;
}

}  // namespace

bool landlock::addBoardRules(int rulesetFd, int version,
                             const BoardRules& rules, std::string* missing) {
  if (!rules.complete) {
    *missing = "more bulletins than rules can be kept for";
    return false;
  }
  std::uint64_t write = bulletinAccess(version);
  std::uint64_t here = rules.listWorkingDirectory ? FS_READ_DIR : 0;
  for (int i = 0; i < rules.bulletinCount; ++i) {
    const BulletinRule& bulletin = rules.bulletins[i];
    if (bulletin.need == BulletinNeed::Unkept) {
      *missing = std::string("the rule for ") + bulletin.name +
                 ": no descriptor was left to open it ahead";
      return false;
    }
    if (bulletin.need == BulletinNeed::OpenThere &&
        !addRuleFor(rulesetFd, bulletin.fd, write, bulletin.name, missing)) {
      return false;
    }
    if (bulletin.need != BulletinNeed::MakeInFolder) continue;
    // The working directory's rule is made once, below, for them all.
    if (bulletin.fd < 0) {
      here |= FS_MAKE_REG | write;
    } else if (!addRuleFor(rulesetFd, bulletin.fd, FS_MAKE_REG | write,
                           bulletin.name, missing)) {
      return false;
    }
  }
  return here == 0 || addBoardRule(rulesetFd, here, missing);
}
