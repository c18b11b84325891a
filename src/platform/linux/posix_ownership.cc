// The POSIX platform's owners: who owns the board, what a run as root
// does with the bulletins it makes, and the next step a refusal at a file
// names. A sysop who once runs ranker by hand as root in a board kept by
// a service account must not leave it bulletins that account cannot
// write: each bulletin such a run makes in the board directory is given
// to the directory's owner and group, the one change of owner the
// confined run's system-call filter lets through.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/posix_platform.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

constexpr std::uint32_t CAP_CHOWN_BIT = 1U << CAP_CHOWN;
constexpr std::uint32_t CAP_DAC_OVERRIDE_BIT = 1U << CAP_DAC_OVERRIDE;

// Learnt once, before the run is confined: the account lists cannot be
// read afterwards.
struct Owners {
  bool learnt = false;
  bool boardKnown = false;
  uid_t boardUser = 0;
  gid_t boardGroup = 0;
  std::string boardAccount;  // "bbs:bbs", or the numbers
  std::string boardUserName;
  bool root = false;                 // the effective user is root
  std::uint32_t capabilities = ~0U;  // effective, the low word
  bool warnedOfRootsBulletins = false;
};

Owners owners;

// A group's name in /etc/group by its number, read before the run is
// confined (learnWhoOwnsTheBoard); empty when the list cannot be read or
// does not name it. A user's is the decisions' (accountUserName).
std::string accountName(const char* list, unsigned id) {
  std::FILE* accounts = std::fopen(list, "re");
  if (accounts == nullptr) return {};
  std::string number = std::to_string(id);
  char line[1024];
  std::string name;
  while (name.empty() && std::fgets(line, sizeof line, accounts) != nullptr) {
    const char* first = std::strchr(line, ':');
    const char* second = first ? std::strchr(first + 1, ':') : nullptr;
    const char* third = second ? std::strchr(second + 1, ':') : nullptr;
    if (third != nullptr && std::string(second + 1, third) == number) {
      name.assign(line, static_cast<std::size_t>(first - line));
    }
  }
  std::fclose(accounts);
  return name;
}

std::string userShown(uid_t user) {
  std::string name = accountUserName(user);
  return name.empty() ? std::to_string(user) : name;
}

std::string groupShown(gid_t group) {
  std::string name = accountName("/etc/group", group);
  return name.empty() ? std::to_string(group) : name;
}

std::uint32_t effectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return ~0U;
  return data[0].effective;
}

bool rootWithout(std::uint32_t capability) {
  learnWhoOwnsTheBoard();
  return owners.root && (owners.capabilities & capability) == 0;
}

// A run as root gives what it makes to the board's owner, unless that is
// root itself.
bool boardBelongsToAnother() {
  learnWhoOwnsTheBoard();
  return owners.root && owners.boardKnown &&
         (owners.boardUser != 0 || owners.boardGroup != 0);
}

void warnOnce(const std::string& text) {
  if (owners.warnedOfRootsBulletins) return;
  owners.warnedOfRootsBulletins = true;
  writeStandardError("ranker: warning: " + text + "\n");
}

}  // namespace

void posix::learnWhoOwnsTheBoard() {
  if (owners.learnt) return;
  owners.learnt = true;
  owners.root = geteuid() == 0;
  owners.capabilities = effectiveCapabilities();
  struct stat board;
  if (resumed([&] { return stat(".", &board); }) != 0) return;
  owners.boardKnown = true;
  owners.boardUser = board.st_uid;
  owners.boardGroup = board.st_gid;
  owners.boardUserName = userShown(board.st_uid);
  owners.boardAccount = owners.boardUserName + ":" + groupShown(board.st_gid);
}

NewFileOwner posix::ownerOfNewBulletins() {
  learnWhoOwnsTheBoard();
  if (!owners.boardKnown) {
    return {static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  }
  return {owners.boardUser, owners.boardGroup};
}

bool posix::givesNewBulletinsAway() {
  return boardBelongsToAnother() && !rootWithout(CAP_CHOWN_BIT);
}

void posix::warnBeforeMakingAsRoot(const char* name) {
  if (!boardBelongsToAnother() || givesNewBulletinsAway()) return;
  warnOnce(
      "this run as root may not give a file away (it has no "
      "CAP_CHOWN), so " +
      std::string(name) +
      " and every other bulletin it makes will belong to root, and "
      "runs as " +
      owners.boardUserName + " cannot replace them; run ranker as " +
      owners.boardUserName + ", the board's owner");
}

void posix::giveNewBulletinAway(int fd, const char* name) {
  NewFileOwner owner = ownerOfNewBulletins();
  if (resumed([&] { return fchown(fd, owner.user, owner.group); }) == 0) {
    return;
  }
  warnOnce(std::string(name) +
           ", made as root, could not be given to the "
           "board's owner: " +
           std::strerror(errno) + "; chown " + owners.boardAccount + " " +
           name);
}

void posix::nameNextStepOfRefusal(const char* name, const struct stat* status,
                                  bool writing) {
  if (std::strcmp(lastFailureReason(), std::strerror(EACCES)) != 0) return;
  learnWhoOwnsTheBoard();
  std::string step;
  if (rootWithout(CAP_DAC_OVERRIDE_BIT)) {
    step =
        "this run is root without CAP_DAC_OVERRIDE, as a service unit "
        "with no User= is: set User= to the board's owner";
    if (owners.boardKnown) step += ", " + owners.boardUserName;
  } else if (status == nullptr) {
    return;
  } else if (status->st_uid != geteuid()) {
    std::string belongs = "it belongs to " + userShown(status->st_uid);
    if (owners.boardKnown && owners.boardUser != status->st_uid) {
      step = belongs + "; chown " + owners.boardAccount + " " + name;
    } else {
      step = belongs + "; run ranker as " + userShown(status->st_uid) +
             ", the board's owner";
    }
  } else {
    step = std::string(writing ? "it is read-only; chmod u+w "
                               : "it is unreadable; chmod u+r ") +
           name;
  }
  setFailureReason(std::string(lastFailureReason()) + " (" + step + ")");
}

void posix::nameLinkOfRefusal(const BulletinDecision& decision) {
  if (!decision.link || std::strncmp(lastFailureReason(), "-> ", 3) == 0) {
    return;
  }
  std::string reason =
      "-> " + std::string(decision.target) + ": " + lastFailureReason();
  // A service manager's sandbox that lets the run write only the board's
  // directory makes the folder outside it read-only.
  const char* unit = std::getenv("INVOCATION_ID");
  if (std::strcmp(lastFailureReason(), std::strerror(EROFS)) == 0 &&
      unit != nullptr && unit[0] != '\0') {
    std::string folder = decision.place == BulletinPlace::Missing
                             ? std::string(decision.folder)
                             : std::string(decision.target);
    if (decision.place != BulletinPlace::Missing) {
      std::size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    char resolved[PATH_CAPACITY];
    if (realpath(folder.c_str(), resolved) != nullptr) folder = resolved;
    reason +=
        " (the service may write only the board's directory: add "
        "ReadWritePaths=" +
        folder + " to it in a drop-in, systemctl edit on its unit)";
  }
  setFailureReason(reason);
}

void posix::warnOfOtherSpellings(const BulletinDecision& decision) {
  if (decision.others[0] == '\0') return;
  std::string others = decision.others;
  // The listing's own advice is an input's; a bulletin is made anyway.
  std::size_t advice = others.find("; keep the one meant");
  if (advice != std::string::npos) others.erase(advice);
  writeStandardError("ranker: warning: " + std::string(decision.entry) + ": " +
                     others + "; it is made as " + decision.entry +
                     " beside them: remove those the host does not show\n");
}
