// The POSIX platform's owners: who owns the board, what a run as root
// does with the bulletins it makes, and the next step a refusal at a file
// names. A sysop who once runs ranker by hand as root in a board kept by
// a service account must not leave it bulletins that account cannot
// write: each bulletin such a run makes in the board directory is given
// to the directory's owner and group, the one change of owner the
// confined run's system-call filter lets through.
#include "platform/linux/posix_ownership.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/posix_bulletin.h"
#include "platform/linux/posix_errors.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

constexpr std::uint32_t CAP_CHOWN_BIT = 1U << CAP_CHOWN;
constexpr std::uint32_t CAP_DAC_OVERRIDE_BIT = 1U << CAP_DAC_OVERRIDE;

// What refusals and a root run's bulletins need to know of owners, which
// the run cannot ask once confined. Learnt by learnOwnersAhead; before it,
// asked afresh.
struct Owners {
  bool boardKnown = false;
  uid_t boardUser = 0;
  gid_t boardGroup = 0;
  bool root = false;                 // the effective user is root
  std::uint32_t capabilities = ~0U;  // effective, the low word
};

Owners kept;
bool ownersKept = false;
bool warnedOfRootsBulletins = false;

// A list the refusals take names from, or the overflow id: read only where
// a name or a link's owner is first asked for, which nearly no run does.
// Confined, the run can no longer open it (/etc/passwd and /etc/group are
// out of its reach), so learnOwnersAhead opens it, and it is read through
// that descriptor.
struct ListFile {
  const char* path;
  int fd = -1;
  bool read = false;  // `text` holds it
  std::string text;
};

ListFile accountList{"/etc/passwd", -1, false, {}};
ListFile groupList{"/etc/group", -1, false, {}};
// The id the kernel shows for an owner that the user namespace the run is
// in cannot map (systemd's PrivateUsers=, a container): every such owner
// reads as this one, so it is nobody's.
ListFile overflowList{"/proc/sys/kernel/overflowuid", -1, false, {}};

std::string readWhole(int fd) {
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t got = resumed([&] {
      return pread(fd, block, sizeof block, static_cast<off_t>(text.size()));
    });
    if (got <= 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

int openList(const char* path) {
  return resumed([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
}

// The list's text: from its descriptor, once, after learnOwnersAhead;
// before it, read afresh. Empty where it cannot be read.
std::string textOf(ListFile& list) {
  if (ownersKept) {
    if (!list.read) {
      list.read = true;
      if (list.fd >= 0) list.text = readWhole(list.fd);
    }
    return list.text;
  }
  int fd = openList(list.path);
  if (fd < 0) return {};
  std::string text = readWhole(fd);
  close(fd);
  return text;
}

// The name on the line of a list (/etc/passwd, /etc/group) whose third
// field is `id`; empty where the list does not name it.
std::string nameIn(const std::string& list, unsigned id) {
  std::string number = std::to_string(id);
  for (std::size_t line = 0; line < list.size();) {
    std::size_t end = list.find('\n', line);
    if (end == std::string::npos) end = list.size();
    std::size_t first = list.find(':', line);
    std::size_t second =
        first < end ? list.find(':', first + 1) : std::string::npos;
    std::size_t third =
        second < end ? list.find(':', second + 1) : std::string::npos;
    if (third < end &&
        list.compare(second + 1, third - second - 1, number) == 0) {
      return list.substr(line, first - line);
    }
    line = end + 1;
  }
  return {};
}

std::string shownOrNumber(const std::string& name, unsigned id) {
  return name.empty() ? std::to_string(id) : name;
}

std::uint32_t effectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return ~0U;
  return data[0].effective;
}

Owners readOwners() {
  Owners now;
  now.root = geteuid() == 0;
  now.capabilities = effectiveCapabilities();
  struct stat board;
  if (resumed([&] { return stat(".", &board); }) != 0) return now;
  now.boardKnown = true;
  now.boardUser = board.st_uid;
  now.boardGroup = board.st_gid;
  return now;
}

// The owners as learnt ahead, or, before that, as they are now.
const Owners& owners() {
  if (ownersKept) return kept;
  static Owners now;
  now = readOwners();
  return now;
}

std::string userShown(uid_t user) {
  return shownOrNumber(accountUserName(user), user);
}

// The board's owner as a chown names it: "bbs", or the number.
std::string boardUserName() { return userShown(owners().boardUser); }

// "bbs:bbs", or the numbers.
std::string boardAccount() {
  gid_t group = owners().boardGroup;
  return boardUserName() + ":" +
         shownOrNumber(nameIn(textOf(groupList), group), group);
}

bool rootWithout(std::uint32_t capability) {
  return owners().root && (owners().capabilities & capability) == 0;
}

// A run as root gives what it makes to the board's owner, unless that is
// root itself.
bool boardBelongsToAnother() {
  const Owners& known = owners();
  return known.root && known.boardKnown &&
         (known.boardUser != 0 || known.boardGroup != 0);
}

void warnOnce(const std::string& text) {
  if (warnedOfRootsBulletins) return;
  warnedOfRootsBulletins = true;
  writeStandardError("ranker: warning: " + text + "\n");
}

}  // namespace

void posix::learnOwnersAhead() {
  kept = readOwners();
  for (ListFile* list : {&accountList, &groupList, &overflowList}) {
    if (list->fd < 0) list->fd = openList(list->path);
  }
  ownersKept = true;
}

std::string posix::accountUserName(uid_t user) {
  return nameIn(textOf(accountList), user);
}

long long posix::overflowUser() {
  std::string text = textOf(overflowList);
  char* end = nullptr;
  long long id = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? 65534 : id;  // the kernel's default
}

long long posix::boardOwner() {
  return owners().boardKnown ? static_cast<long long>(owners().boardUser) : -1;
}

NewFileOwner posix::ownerOfNewBulletins() {
  const Owners& known = owners();
  if (!known.boardKnown) {
    return {static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
  }
  return {known.boardUser, known.boardGroup};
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
      boardUserName() + " cannot replace them; run ranker as " +
      boardUserName() + ", the board's owner");
}

void posix::giveNewBulletinAway(int fd, const char* name) {
  NewFileOwner owner = ownerOfNewBulletins();
  if (resumed([&] { return fchown(fd, owner.user, owner.group); }) == 0) {
    return;
  }
  std::string why = std::strerror(errno);
  warnOnce(std::string(name) +
           ", made as root, could not be given to the board's owner: " + why +
           "; chown " + boardAccount() + " " + name);
}

void posix::nameNextStepOfRefusal(const char* name, const struct stat* status,
                                  bool writing) {
  if (std::strcmp(lastFailureReason(), std::strerror(EACCES)) != 0) return;
  const Owners& known = owners();
  std::string step;
  if (rootWithout(CAP_DAC_OVERRIDE_BIT)) {
    step =
        "this run is root without CAP_DAC_OVERRIDE, as a service unit "
        "with no User= is: set User= to the board's owner";
    if (known.boardKnown) step += ", " + boardUserName();
  } else if (status == nullptr) {
    return;
  } else if (status->st_uid != geteuid()) {
    std::string belongs = "it belongs to " + userShown(status->st_uid);
    if (known.boardKnown && known.boardUser != status->st_uid) {
      step = belongs + "; chown " + boardAccount() + " " + name;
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
