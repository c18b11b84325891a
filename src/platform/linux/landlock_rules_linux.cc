// The rules a confined run gets from Landlock on Linux. Everything that
// exists is opened before the run is confined (posix_files.cc,
// posix_bulletins.cc, posix_locks.cc), and a descriptor keeps the rights it
// was opened with, so the rules only cover what is still to be opened: a
// bulletin still to be made, in the one folder where the decision says it
// will be made, and a bulletin whose open waits for its step (a FIFO, a
// device, a lease). A bulletin the decision refuses gets no rule. On a run
// whose bulletins are all there, the confined run may open no file at all.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/landlock_linux.h"
#include "platform/linux/posix_platform.h"

using namespace landlock;
using posix::BulletinNeed;

namespace {

// One rule, made from a descriptor that is closed as soon as the rule is
// made. False, with the reason in `*missing`, when it cannot be.
bool addRuleAt(int rulesetFd, const char* path, int flags, std::uint64_t access,
               const char* what, std::string* missing) {
  int fd = open(path, O_PATH | O_CLOEXEC | flags);
  if (fd >= 0) {
    PathBeneathRule rule{access, fd};
    long made =
        syscall(LANDLOCK_ADD_RULE_CALL, rulesetFd, RULE_PATH_BENEATH, &rule, 0);
    int error = errno;
    close(fd);
    if (made == 0) return true;
    errno = error;
  }
  *missing = std::string("the rule for ") + what + ": " + std::strerror(errno);
  return false;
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
        !addRuleAt(rulesetFd, bulletin.path, 0, write, bulletin.name,
                   missing)) {
      return false;
    }
    if (bulletin.need != BulletinNeed::MakeInFolder) continue;
    // The working directory's rule is made once, below, for them all.
    if (std::strcmp(bulletin.path, ".") == 0) {
      here |= FS_MAKE_REG | write;
    } else if (!addRuleAt(rulesetFd, bulletin.path, O_DIRECTORY,
                          FS_MAKE_REG | write, bulletin.name, missing)) {
      return false;
    }
  }
  return here == 0 || addRuleAt(rulesetFd, ".", O_DIRECTORY, here,
                                "the board directory", missing);
}
