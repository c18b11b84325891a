// The POSIX platform's one decision per bulletin: which file its open
// writes, whether a link there is trusted and where it leads, and what is
// in its place. The run's open (posix_bulletins.cc), the look of ranker
// --check and the confinement's rules (landlock_rules_linux.cc) all take
// this answer; nothing else decides.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error_codes.h"
#include "platform/linux/posix_platform.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

void copyText(char* into, std::size_t capacity, const std::string& text) {
  std::snprintf(into, capacity, "%s", text.c_str());
}

int refuse(BulletinDecision* decision, int code) {
  decision->error = code;
  copyText(decision->reason, sizeof decision->reason, lastFailureReason());
  return code;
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
  int fd = resumed(
      [&] { return open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY); });
  if (fd >= 0 || errno != ENOENT) {
    if (fd < 0) refuse(decision, mapSystemError(errno));
    return fd;
  }
  char found[NAME_CAPACITY];
  int error = 0;
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      copyText(decision->entry, sizeof decision->entry, found);
      fd = resumed([&] {
        return open(found, O_PATH | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
      });
      return fd;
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

// --- Links -------------------------------------------------------------------

// The user's name for the sysop's message, from the system's list of
// accounts read before the run is confined; the number alone where the
// list cannot be read or does not name it.
std::string userName(uid_t user) {
  std::string number = std::to_string(user);
  std::FILE* accounts = std::fopen("/etc/passwd", "re");
  if (accounts == nullptr) return {};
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
  std::string name = userName(user);
  std::string shown = "user " + std::to_string(user);
  return name.empty() ? shown : shown + " (" + name + ")";
}

// A bulletin's symbolic link is followed only when its owner is root, the
// run's own user or the board directory's owner, the rule the kernel
// applies in sticky directories (fs.protected_symlinks): otherwise whoever
// may write the board directory could make a root run overwrite or create
// any file. Root can write anywhere already, so its links cost nothing.
int judgeLink(const struct stat& link, BulletinDecision* decision) {
  decision->link = true;
  decision->linkOwner = link.st_uid;
  if (link.st_uid == 0 || link.st_uid == geteuid()) return 0;
  struct stat board;
  bool boardKnown = resumed([&] { return stat(".", &board); }) == 0;
  if (boardKnown && board.st_uid == link.st_uid) return 0;
  uid_t owner = boardKnown ? board.st_uid : geteuid();
  std::string fix = userName(owner);
  if (fix.empty()) fix = std::to_string(owner);
  setFailureReason("is a symbolic link owned by " + userShown(link.st_uid) +
                   ", neither root, this run's user nor the board "
                   "directory's owner; it is not followed (if it is meant, "
                   "give it to the board's owner: chown -h " +
                   fix + " " + decision->entry + ")");
  return refuse(decision, ERROR_ACCESS_DENIED);
}

// Where the judged link leads, read from the descriptor that was judged.
int readTarget(int linkFd, BulletinDecision* decision) {
  char target[PATH_CAPACITY];
  ssize_t length = resumed(
      [&] { return readlinkat(linkFd, "", target, sizeof target - 1); });
  if (length < 0) return refuse(decision, mapSystemError(errno));
  target[length] = '\0';
  copyText(decision->target, sizeof decision->target, target);
  return 0;
}

// --- What is there -----------------------------------------------------------

BulletinPlace placeOf(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return BulletinPlace::Regular;
  if (S_ISDIR(status.st_mode)) return BulletinPlace::Directory;
  if (S_ISFIFO(status.st_mode)) return BulletinPlace::Fifo;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    return BulletinPlace::Device;
  }
  return BulletinPlace::Other;
}

// The folder a new file made through `path` lands in: for a link to
// nowhere, the folder of the name it leads to at its end.
std::string folderOfNewFile(const char* start) {
  std::string path = start;
  for (int links = 0; links < 40; ++links) {
    char target[PATH_CAPACITY];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) break;
    target[length] = '\0';
    std::size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos
               ? std::string(target)
               : path.substr(0, slash + 1) + target;
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What the target holds, through any further links. Missing, the folder it
// would be made in is named; a path that cannot lead to a file (a folder
// missing on the way, a plain file taken for one) is the open's refusal.
int lookAtTarget(BulletinDecision* decision) {
  struct stat status;
  if (resumed([&] { return stat(decision->target, &status); }) == 0) {
    decision->status = status;
    decision->place = placeOf(status);
    return 0;
  }
  if (errno != ENOENT) return refuse(decision, mapSystemError(errno));
  decision->place = BulletinPlace::Missing;
  std::string folder = folderOfNewFile(decision->target);
  copyText(decision->folder, sizeof decision->folder, folder);
  struct stat folderStatus;
  if (resumed([&] { return stat(folder.c_str(), &folderStatus); }) != 0) {
    return refuse(decision, mapSystemError(errno));
  }
  if (!S_ISDIR(folderStatus.st_mode)) {
    return refuse(decision, mapSystemError(ENOTDIR));
  }
  return 0;
}

}  // namespace

int posix::decideBulletin(const char* name, BulletinDecision* decision) {
  *decision = BulletinDecision{};
  int entry = openEntry(name, decision);
  if (decision->error != 0) return decision->error;
  copyText(decision->target, sizeof decision->target, decision->entry);
  if (entry < 0) {
    decision->place = BulletinPlace::Missing;
    copyText(decision->folder, sizeof decision->folder, ".");
    return 0;
  }
  struct stat status;
  int error = statusOf(entry, &status);
  if (error != 0) {
    refuse(decision, error);
  } else if (S_ISLNK(status.st_mode)) {
    if (judgeLink(status, decision) == 0 && readTarget(entry, decision) == 0 &&
        lookAtTarget(decision) != 0) {
      nameLinkOfRefusal(*decision);
      copyText(decision->reason, sizeof decision->reason, lastFailureReason());
    }
  } else {
    decision->status = status;
    decision->place = placeOf(status);
  }
  close(entry);
  return decision->error;
}

namespace {

// A FIFO's open for writing fails at once when nobody reads it; with a
// reader it opens and is closed again unwritten.
int fifoHasReader(const char* path) {
  int fd = resumed(
      [&] { return open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return mapSystemError(errno);
  close(fd);
  return 0;
}

}  // namespace

int posix::predictOpen(const BulletinDecision& decision) {
  if (decision.error != 0) {
    setFailureReason(decision.reason);
    return decision.error;
  }
  switch (decision.place) {
    case BulletinPlace::Missing: {
      int error = mayWrite(decision.folder, W_OK | X_OK);
      if (error != 0) nameNextStepOfRefusal(decision.entry, nullptr, true);
      if (error != 0) nameLinkOfRefusal(decision);
      return error;
    }
    case BulletinPlace::Directory:
      return mapSystemError(EISDIR);
    case BulletinPlace::Fifo:
      return fifoHasReader(decision.target);
    default:
      break;
  }
  const InputIdentity* input = inputSameAs(decision.status);
  if (input != nullptr) return refuseAsInput(*input);
  int error = mayWrite(decision.target, W_OK);
  if (error != 0) nameNextStepOfRefusal(decision.entry, &decision.status, true);
  if (error != 0) nameLinkOfRefusal(decision);
  return error;
}
