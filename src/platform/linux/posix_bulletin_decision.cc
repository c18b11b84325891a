// The POSIX platform's one decision per bulletin: which file its open
// writes, whether the links on the way there are trusted and where they
// lead, and what is in its place. The run's open (posix_bulletin.cc), the
// look of ranker --check and the confinement's rules
// (landlock_rules_linux.cc) all take this answer; nothing else decides.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/linux/posix_bulletin.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_names.h"
#include "platform/linux/posix_opening.h"
#include "platform/linux/posix_ownership.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

constexpr int PATH_ONLY = O_PATH | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
constexpr int MAX_LINKS = 40;  // as the kernel's own walk allows

void copyText(char* into, std::size_t capacity, const std::string& text) {
  std::snprintf(into, capacity, "%s", text.c_str());
}

int refuse(BulletinDecision* decision, int code) {
  decision->error = code;
  copyText(decision->reason, sizeof decision->reason, lastFailureReason());
  return code;
}

// --- Owners ------------------------------------------------------------------

// An owner as a refusal names it, the account's name beside its number.
std::string userShown(uid_t user) {
  std::string name = accountUserName(user);
  std::string shown = "user " + std::to_string(user);
  if (!name.empty()) shown += " (" + name + ")";
  if (static_cast<long long>(user) == overflowUser()) {
    shown += ", the overflow id: an owner this user namespace cannot map";
  }
  return shown;
}

// A link is followed only when its owner is root, the run's own user or
// the board directory's owner, the rule the kernel applies in sticky
// directories (fs.protected_symlinks), and here on every link of the way:
// otherwise whoever may write the board directory, or a folder a link
// leads through, could make a root run overwrite or create any file. Root
// can write anywhere already, so its links cost nothing. The overflow id
// is nobody's: in a user namespace every owner it cannot map reads so.
bool trustedOwner(uid_t owner) {
  long long id = owner;  // wider than uid_t on every system, as -1 needs
  if (id == overflowUser()) return false;
  return owner == 0 || owner == geteuid() || id == boardOwner();
}

// `shown` is the link as the sysop spells it; `own` says it is the
// bulletin's own entry.
int judgeLink(const struct stat& link, const std::string& shown, bool own,
              BulletinDecision* decision) {
  if (own) decision->link = true;
  if (trustedOwner(link.st_uid)) return 0;
  long long owner = boardOwner() >= 0 ? boardOwner() : geteuid();
  std::string fix = accountUserName(static_cast<uid_t>(owner));
  if (fix.empty()) fix = std::to_string(owner);
  std::string what = own ? "is a symbolic link"
                         : "leads through " + shown + ", a symbolic link";
  setFailureReason(what + " owned by " + userShown(link.st_uid) +
                   ", neither root, this run's user nor the board "
                   "directory's owner; it is not followed (if it is meant, "
                   "give it to the board's owner: chown -h " +
                   fix + " " + shown + ")");
  return refuse(decision, ERROR_ACCESS_DENIED);
}

// --- The entry ---------------------------------------------------------------

// The entry the open goes through, opened as a path only and following no
// link, so that what is judged below is that very entry. An earlier
// bulletin under another letter case is replaced under its own name, so
// there are never two copies; with several such files, or none, the
// bulletin is made under the name as the host spells it. A listing that
// fails says nothing of the copies: the run stops. -1 with nothing there.
int openEntry(const char* name, BulletinDecision* decision) {
  copyText(decision->entry, sizeof decision->entry, name);
  int fd = resumed([&] { return open(name, PATH_ONLY); });
  if (fd >= 0 || errno != ENOENT) {
    if (fd < 0) refuse(decision, mapSystemError(errno));
    return fd;
  }
  char found[NAME_CAPACITY];
  int error = 0;
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      copyText(decision->entry, sizeof decision->entry, found);
      return resumed([&] { return open(found, PATH_ONLY); });
    case NameMatch::Failed:
      refuse(decision, error);
      return -1;
    case NameMatch::Several:
      copyText(decision->others, sizeof decision->others, lastFailureReason());
      return -1;
    default:
      return -1;
  }
}

// --- The walk ----------------------------------------------------------------

BulletinPlace placeOf(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return BulletinPlace::Regular;
  if (S_ISDIR(status.st_mode)) return BulletinPlace::Directory;
  if (S_ISFIFO(status.st_mode)) return BulletinPlace::Fifo;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return BulletinPlace::Device;
  }
  return BulletinPlace::Other;
}

std::string shownIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where the walk has come: a folder reached through judged steps (-1, the
// board directory, at the start), as a path-only descriptor it owns, and
// what is still to go, the next name last.
struct Walk {
  int at = -1;
  std::string atShown;  // the folder as the sysop spells it, "" for "."
  std::vector<std::string> ahead;
  int links = 0;
  bool linkRefused = false;  // a link on the way is not to be followed
  // At the root directory, not yet opened: the next name is opened by its
  // absolute path. The root is never a link, and a run under an emulator
  // whose own root is a prefix (qemu-user's -L) still meets the system's.
  bool atRoot = false;
};

int atOf(const Walk& walk) { return walk.at >= 0 ? walk.at : AT_FDCWD; }

void moveTo(Walk& walk, int fd, const std::string& shown) {
  if (walk.at >= 0) close(walk.at);
  walk.at = fd;
  walk.atRoot = false;
  walk.atShown = shown;
}

// The names of a link's target, put in front of what is still to go.
void putAhead(Walk& walk, const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (*name != ".") walk.ahead.push_back(*name);
  }
}

// Follows the judged link `fd`: its target is read from that descriptor.
int followLink(int fd, Walk& walk, BulletinDecision* decision) {
  char target[PATH_CAPACITY];
  ssize_t length =
      resumed([&] { return readlinkat(fd, "", target, sizeof target - 1); });
  if (length < 0) return refuse(decision, mapSystemError(errno));
  target[length] = '\0';
  if (++walk.links > MAX_LINKS) return refuse(decision, mapSystemError(ELOOP));
  // The bulletin's own link's target, as the sysop wrote it, names where
  // it leads in a refusal met on the way (nameLinkOfRefusal); the walk's
  // end replaces it.
  if (walk.links == 1 && decision->link) {
    copyText(decision->target, sizeof decision->target, target);
  }
  if (target[0] == '\0') return refuse(decision, mapSystemError(ENOENT));
  if (target[0] == '/') {
    moveTo(walk, -1, "/");
    walk.atRoot = true;
  }
  putAhead(walk, target);
  return 0;
}

// The walk's end: the folder reached and the name in it, and what is
// there (`fd`, or -1 with nothing there).
void arrive(Walk& walk, const std::string& name, int fd,
            const struct stat* status, BulletinDecision* decision) {
  if (walk.atRoot) {
    int root = resumed([] { return open("/", PATH_ONLY | O_DIRECTORY); });
    if (root < 0) {
      if (fd >= 0) close(fd);
      refuse(decision, mapSystemError(errno));
      return;
    }
    moveTo(walk, root, "/");
  }
  decision->folderFd = walk.at;
  walk.at = -1;
  copyText(decision->leaf, sizeof decision->leaf, name);
  copyText(decision->target, sizeof decision->target,
           shownIn(walk.atShown, name));
  decision->fileFd = fd;
  if (fd < 0) {
    decision->place = BulletinPlace::Missing;
    copyText(decision->folder, sizeof decision->folder,
             walk.atShown.empty() ? "." : walk.atShown);
    return;
  }
  decision->status = *status;
  decision->place = placeOf(*status);
}

// One step: the next name, opened from the folder reached. `fd` is the
// entry's descriptor on the first step, -1 after it.
int step(Walk& walk, int fd, bool own, BulletinDecision* decision) {
  std::string name = walk.ahead.back();
  walk.ahead.pop_back();
  bool last = walk.ahead.empty();
  if (!own) {
    std::string path = walk.atRoot ? "/" + name : name;
    fd = resumed([&] { return openat(atOf(walk), path.c_str(), PATH_ONLY); });
  }
  if (fd < 0) {
    if (errno == ENOENT && last) {
      arrive(walk, name, -1, nullptr, decision);
      return 0;
    }
    return refuse(decision, mapSystemError(errno));
  }
  struct stat status;
  int error = statusOf(fd, &status);
  if (error != 0) {
    close(fd);
    return refuse(decision, error);
  }
  std::string shown =
      own ? std::string(decision->entry) : shownIn(walk.atShown, name);
  if (S_ISLNK(status.st_mode)) {
    error = judgeLink(status, shown, own, decision);
    walk.linkRefused = error != 0;
    if (error == 0) error = followLink(fd, walk, decision);
    close(fd);
    return error;
  }
  if (last) {
    arrive(walk, name, fd, &status, decision);
    return 0;
  }
  if (!S_ISDIR(status.st_mode)) {
    close(fd);
    return refuse(decision, mapSystemError(ENOTDIR));
  }
  moveTo(walk, fd, shown);
  return 0;
}

// A walk whose links end in a folder itself ("/", "..").
void arriveAtFolder(Walk& walk, BulletinDecision* decision) {
  struct stat status;
  const char* here = walk.atRoot ? "/" : ".";
  int fd = resumed([&] { return openat(atOf(walk), here, PATH_ONLY); });
  if (fd < 0 || statusOf(fd, &status) != 0) {
    if (fd >= 0) close(fd);
    refuse(decision, mapSystemError(EISDIR));
    return;
  }
  arrive(walk, ".", fd, &status, decision);
}

}  // namespace

void posix::forgetDecision(BulletinDecision* decision) {
  if (!decision->decided) return;
  if (decision->folderFd >= 0) close(decision->folderFd);
  if (decision->fileFd >= 0) close(decision->fileFd);
  decision->folderFd = -1;
  decision->fileFd = -1;
}

namespace {

// A decision begun afresh. Only the fields every decision writes are
// cleared: the texts that only a missing file or a refusal fill are read
// only for one, and a table of decisions is touched no further than a
// plain file's needs.
void beginDecision(BulletinDecision* decision) {
  decision->decided = true;
  decision->link = false;
  decision->place = BulletinPlace::Missing;
  decision->error = 0;
  decision->folderFd = -1;
  decision->fileFd = -1;
  decision->status = {};
  decision->entry[0] = '\0';
  decision->leaf[0] = '\0';
  decision->others[0] = '\0';
  decision->target[0] = '\0';
}

// Nearly every run finds each bulletin as the run before left it: a
// regular file under its own name, no link. One look that follows no
// link decides such a file, as the walk would, without a descriptor: its
// open, by the name and following no link, then compares what it opened
// with this look (openAsDecided). False for anything else, which
// the walk decides.
bool decidedAsPlainFile(const char* name, BulletinDecision* decision) {
  struct stat status;
  if (std::strlen(name) >= NAME_CAPACITY ||
      resumed([&] {
        return fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW);
      }) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  copyText(decision->entry, sizeof decision->entry, name);
  copyText(decision->leaf, sizeof decision->leaf, name);
  copyText(decision->target, sizeof decision->target, name);
  decision->status = status;
  decision->place = BulletinPlace::Regular;
  return true;
}

}  // namespace

int posix::decideBulletin(const char* name, BulletinDecision* decision) {
  forgetDecision(decision);
  beginDecision(decision);
  if (decidedAsPlainFile(name, decision)) return 0;
  int entry = openEntry(name, decision);
  if (decision->error != 0) return decision->error;
  Walk walk;
  walk.ahead.push_back(decision->entry);
  if (entry < 0) {
    arrive(walk, decision->entry, -1, nullptr, decision);
    return 0;
  }
  bool own = true;
  while (!walk.ahead.empty() && decision->error == 0 &&
         decision->leaf[0] == '\0') {
    step(walk, own ? entry : -1, own, decision);
    own = false;
  }
  if (decision->error == 0 && decision->leaf[0] == '\0') {
    arriveAtFolder(walk, decision);
  }
  if (walk.at >= 0) close(walk.at);
  if (decision->error != 0 && decision->link && !walk.linkRefused) {
    setFailureReason(decision->reason);
    nameLinkOfRefusal(*decision);
    copyText(decision->reason, sizeof decision->reason, lastFailureReason());
  }
  if (decision->error != 0) forgetDecision(decision);
  return decision->error;
}

int posix::openDecidedFile(const BulletinDecision& decision, int flags,
                           mode_t mode) {
  int at = decision.folderFd >= 0 ? decision.folderFd : AT_FDCWD;
  return resumed(
      [&] { return openat(at, decision.leaf, flags | O_NOFOLLOW, mode); });
}

bool posix::sameFile(const struct stat& decided, const struct stat& now) {
  return decided.st_dev == now.st_dev && decided.st_ino == now.st_ino;
}

int posix::entryLeadsTo(const char* entry, const struct stat& opened,
                        struct stat* now) {
  struct stat there;
  int looked = resumed(
      [&] { return fstatat(AT_FDCWD, entry, &there, AT_SYMLINK_NOFOLLOW); });
  if (looked != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISLNK(there.st_mode)) {
    if (!sameFile(opened, there)) return 0;
    if (now != nullptr) *now = there;
    return 1;
  }
  static BulletinDecision again;
  decideBulletin(entry, &again);
  bool same = again.error == 0 && again.place != BulletinPlace::Missing &&
              sameFile(opened, again.status);
  if (same && now != nullptr) *now = again.status;
  forgetDecision(&again);
  return same ? 1 : 0;
}
