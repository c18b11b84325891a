// The POSIX platform's bulletins until they are open: the open, ahead of
// the confinement or at the bulletin's step, and the look at a bulletin's
// name for --check. What the open will meet is decided in
// posix_bulletin_decision.cc; what follows the open (the lock, the write
// and the cut with the signal hold) is posix_output.cc's.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/linux/posix_platform.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

// --- Opening a bulletin ------------------------------------------------------

// The failure of a bulletin's open once its name was found to lead
// elsewhere than the file opened ahead: the run decided again, and what
// its name leads to now cannot be written.
int sayReplaced(int error) {
  setFailureReason(
      std::string("was replaced during the run (its name no longer leads "
                  "to the file the run opened first), and what is there "
                  "now: ") +
      lastFailureReason());
  return error;
}

// A bulletin a run as root makes in the board directory is given to the
// board's owner: made with O_EXCL, so that only a file this very open
// made is given away, never one put there meanwhile. 0 with `*fd`, -1
// when the file is not to be (or was not) made so, or the open's code.
int makeGivenAway(const BulletinDecision& decision, int* fd) {
  bool inBoard = decision.place == BulletinPlace::Missing && !decision.link;
  if (!inBoard) return -1;
  warnBeforeMakingAsRoot(decision.entry);
  if (!givesNewBulletinsAway()) return -1;
  int error = openWaitingOutLeasesAt(
      decision.folderFd, decision.leaf, decision.entry,
      OUTPUT_FLAGS | O_NOFOLLOW | O_CREAT | O_EXCL, 0666, fd);
  if (error != 0) return errno == EEXIST ? -1 : error;
  giveNewBulletinAway(*fd, decision.entry);
  return 0;
}

// The open of a decided bulletin at its step: a missing file is made in
// the folder the walk reached, and another process's lease is waited out.
// A link put in the file's place since the decision is decided afresh.
int openDecided(const char* name, BulletinDecision& decision,
                FileHandle* file) {
  int fd = -1;
  for (int tries = 0;; ++tries) {
    if (decision.error != 0) {
      setFailureReason(decision.reason);
      return decision.error;
    }
    if (tries == 0 && decision.place == BulletinPlace::Missing) {
      warnOfOtherSpellings(decision);
    }
    int error = makeGivenAway(decision, &fd);
    if (error < 0) {
      error = openWaitingOutLeasesAt(
          decision.folderFd, decision.leaf, decision.entry,
          OUTPUT_FLAGS | O_NOFOLLOW | O_CREAT, 0666, &fd);
    }
    if (error == 0) break;
    if (errno != ELOOP || tries > 0) {
      if (decision.place == BulletinPlace::Regular) {
        nameNextStepOfRefusal(decision.entry, &decision.status, true);
      }
      nameLinkOfRefusal(decision);
      forgetDecision(&decision);
      return error;
    }
    decideBulletin(name, &decision);
  }
  forgetDecision(&decision);
  return takeOutput(fd, decision.entry, file);
}

// Nearly every run finds each bulletin as the run before left it: there,
// under its name, and no symbolic link. An open that follows no link takes
// such a file at once, with no look at the name first, and no link can be
// put in its place between a look and the open: the decision's first
// question, answered by the open itself. -1 when it cannot be had so,
// whatever the reason (missing, a link, a lease, a failure): the name is
// then decided on, which meets that reason again and answers it.
int openPlain(const char* name) {
  return resumed([&] { return open(name, OUTPUT_FLAGS | O_NOFOLLOW); });
}

// --- Bulletins opened ahead of the confinement -------------------------------
//
// Before the run is confined each bulletin that is a regular file is
// opened as its step would open it, but nothing is made and nothing is
// cut: a run that stops early leaves every bulletin's bytes and times as
// they were (though closing what was opened for writing still raises a
// close-after-write event). The step then takes what this open met, the
// descriptor or the failure with its reason, so every error still comes at
// its own step and in its order; a descriptor keeps the rights it was
// opened with, so the confined run needs no rule for it. Anything else in
// a bulletin's place (a FIFO, a device, a socket) is not opened ahead: a
// FIFO's reader would see an end of file, a device's driver would act. It
// is opened at its own step, under a rule made from the descriptor its
// decision judged. An open that would wait is not waited for here (a
// lease), and one that finds no descriptor left is not kept: each is made
// again at its step, as in an unconfined run.
//
// At its step a bulletin opened ahead is looked at again: if its name no
// longer leads to that file (it was renamed, or another put in its place),
// the run decides again and opens what is there now, where the confinement
// lets it; where not, it stops and says the bulletin was replaced.

// Small, so that a run whose bulletins are all there touches little
// memory: the decisions and looks, large, lie apart and are touched only
// for a bulletin that needs one.
struct BulletinAhead {
  const char* name = nullptr;  // as the run asks for it (kept to its end)
  int fd = -1;                 // opened ahead
  int error = 0;               // or the failure met ahead
  bool decided = false;        // its decision is kept for the step
  bool looked = false;         // ranker --check: the look, made ahead
  int lookError = 0;
  char reason[1024];
};

BulletinAhead ahead[MAX_RUN_BULLETINS];
BulletinDecision decisions[MAX_RUN_BULLETINS];  // each of ahead[i]
BulletinNameLook looks[MAX_RUN_BULLETINS];

BulletinDecision& decisionOf(const BulletinAhead& bulletin) {
  return decisions[&bulletin - ahead];
}

BulletinNameLook& lookOf(const BulletinAhead& bulletin) {
  return looks[&bulletin - ahead];
}

BulletinAhead* aheadFor(const char* name) {
  for (BulletinAhead& bulletin : ahead) {
    if (bulletin.name != nullptr && std::strcmp(bulletin.name, name) == 0) {
      return &bulletin;
    }
  }
  return nullptr;
}

// Handed over, the slot keeps nothing: a later open of the name is made
// afresh.
void release(BulletinAhead& bulletin) {
  if (bulletin.name != nullptr) forgetDecision(&decisionOf(bulletin));
  bulletin.name = nullptr;
  bulletin.fd = -1;
  bulletin.error = 0;
  bulletin.decided = false;
  bulletin.looked = false;
  bulletin.lookError = 0;
}

void keepFailure(BulletinAhead& bulletin, int error) {
  bulletin.error = error;
  std::snprintf(bulletin.reason, sizeof bulletin.reason, "%s",
                lastFailureReason());
}

// What the step's open still needs once the decision is made: none when
// the decision refuses, else the file there or the folder to make it in,
// each by the descriptor the decision judged. Anything not needed for a
// rule is let go at once.
BulletinNeed needOf(BulletinDecision& decision, int* fd) {
  if (decision.error != 0 || decision.place == BulletinPlace::Directory ||
      decision.place == BulletinPlace::Regular) {
    forgetDecision(&decision);
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) {
    *fd = decision.folderFd;
    return BulletinNeed::MakeInFolder;
  }
  *fd = decision.fileFd;
  return BulletinNeed::OpenThere;
}

// A regular file, opened for writing through the judged descriptor, so
// the file opened is the one whose type was looked at; without /proc by
// its name in the folder reached, accepted only if it is still that file.
int openRegularAhead(const BulletinDecision& decision) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", decision.fileFd);
  int fd = resumed([&] { return open(path, OUTPUT_FLAGS); });
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) {
    return fd;
  }
  fd = openDecidedFile(decision, OUTPUT_FLAGS, 0);
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || !sameFile(decision.status, now))) {
    close(fd);
    errno = EWOULDBLOCK;  // opened again at the step
    return -1;
  }
  return fd;
}

bool opensLater(int systemError) { return systemError == EWOULDBLOCK; }

BulletinNeed openDecidedAhead(BulletinAhead& bulletin, int* need) {
  BulletinDecision& decision = decisionOf(bulletin);
  if (decideBulletin(bulletin.name, &decision) != 0) {
    if (decision.error == ERROR_NO_FILE_HANDLE) {
      release(bulletin);
      return BulletinNeed::Unkept;
    }
    keepFailure(bulletin, decision.error);
    return BulletinNeed::Nothing;
  }
  bulletin.decided = true;
  if (decision.place != BulletinPlace::Regular) return needOf(decision, need);
  int fd = openRegularAhead(decision);
  if (fd >= 0) {
    // The decision's words stay, for the step's look at the name.
    bulletin.fd = fd;
    forgetDecision(&decision);
    return BulletinNeed::Nothing;
  }
  if (errno == EMFILE || errno == ENFILE) {
    release(bulletin);
    return BulletinNeed::Unkept;
  }
  if (opensLater(errno)) {
    *need = decision.fileFd;
    return BulletinNeed::OpenThere;
  }
  int error = mapSystemError(errno);
  nameNextStepOfRefusal(decision.entry, &decision.status, true);
  nameLinkOfRefusal(decision);
  keepFailure(bulletin, error);
  bulletin.decided = false;
  forgetDecision(&decision);
  return BulletinNeed::Nothing;
}

// The same place: the same file, or the same folder to make it in.
bool samePlace(const BulletinDecision& was, const BulletinDecision& now) {
  if (was.place != now.place || now.error != 0) return false;
  if (now.place != BulletinPlace::Missing) {
    return sameFile(was.status, now.status);
  }
  struct stat wasFolder;
  struct stat nowFolder;
  return std::strcmp(was.leaf, now.leaf) == 0 &&
         fstatat(was.folderFd >= 0 ? was.folderFd : AT_FDCWD, ".", &wasFolder,
                 0) == 0 &&
         fstatat(now.folderFd >= 0 ? now.folderFd : AT_FDCWD, ".", &nowFolder,
                 0) == 0 &&
         sameFile(wasFolder, nowFolder);
}

// The step's open of a bulletin that was decided ahead but not opened: it
// is decided again, and where it now leads elsewhere than the confinement
// was told, a failure says it was replaced.
int openDecidedAgain(const char* name, BulletinDecision& was,
                     FileHandle* file) {
  static BulletinDecision now;
  decideBulletin(name, &now);
  bool same = samePlace(was, now);
  // Confined, the run may no longer list the board: the other spellings
  // met ahead are still the ones beside the file it makes.
  if (same && now.others[0] == '\0') {
    std::memcpy(now.others, was.others, sizeof now.others);
  }
  forgetDecision(&was);
  int error = openDecided(name, now, file);
  return error != 0 && !same ? sayReplaced(error) : error;
}

// The step's open of a bulletin opened ahead: the file opened, if its
// name still leads there; else what the name leads to now.
int takeOpenedAhead(const char* name, BulletinAhead& taken, FileHandle* file) {
  const BulletinDecision& was = decisionOf(taken);
  int fd = taken.fd;
  int same = entryLeadsTo(was.entry, was.status);
  int lookError = errno;
  std::string entry = was.entry;
  release(taken);
  if (same == 1) return takeOutput(fd, entry.c_str(), file);
  close(fd);
  if (same < 0) return mapSystemError(lookError);
  static BulletinDecision now;
  decideBulletin(name, &now);
  int error = openDecided(name, now, file);
  return error != 0 ? sayReplaced(error) : error;
}

}  // namespace

namespace {

// --- Looking at a bulletin's name --------------------------------------------

// Every existing spelling of the name, in byte order, so the same
// directory always reads the same; none when it cannot be listed. A
// listing that fails costs only this note: the decision lists the
// directory itself where the run would, and meets the failure there.
void listSpellings(const char* name, BulletinNameLook* look) {
  std::vector<std::string> names;
  if (namesIgnoringCase(name, names) != Listing::Complete) names.clear();
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& found : names) {
    if (!list.empty()) list += ", ";
    list += found;
  }
  look->spellings = static_cast<int>(names.size());
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                list.c_str());
}

// The folder a linked bulletin is written in, when it lies outside the
// working directory and everything beneath it.
void noteFolderOutside(const BulletinDecision& decision,
                       BulletinNameLook* look) {
  if (!decision.link) return;
  char board[PATH_CAPACITY];
  char folder[PATH_CAPACITY];
  const char* written = decision.place == BulletinPlace::Missing
                            ? decision.folder
                            : decision.target;
  if (realpath(".", board) == nullptr || realpath(written, folder) == nullptr) {
    return;
  }
  if (decision.place != BulletinPlace::Missing) {
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) *(slash == folder ? slash + 1 : slash) = '\0';
  }
  std::size_t length = std::strlen(board);
  bool inside =
      std::strncmp(folder, board, length) == 0 &&
      (folder[length] == '\0' || folder[length] == '/' || length == 1);
  if (inside) return;
  std::size_t kept =
      std::min(std::strlen(folder), sizeof look->outsideFolder - 1);
  std::memcpy(look->outsideFolder, folder, kept);
  look->outsideFolder[kept] = '\0';
}

// The look of ranker --check: the decision, and what the open would meet
// beyond it, as far as can be told without opening it.
int lookNow(const char* name, BulletinNameLook* look,
            BulletinDecision& decision) {
  *look = BulletinNameLook{};
  listSpellings(name, look);
  decideBulletin(name, &decision);
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", decision.entry);
  noteFolderOutside(decision, look);
  return predictOpen(decision, look->note);
}

// ranker --check looks ahead instead, and is confined as the run would
// be: what the run opens ahead needs no rule, the rest what the run's step
// would need. A look that finds no descriptor left is made again at its
// step, once the inputs are closed, as the run's open would be made then.
BulletinNeed lookAhead(BulletinAhead& bulletin, int* fd) {
  bulletin.looked = true;
  BulletinDecision& decision = decisionOf(bulletin);
  bulletin.lookError = lookNow(bulletin.name, &lookOf(bulletin), decision);
  std::snprintf(bulletin.reason, sizeof bulletin.reason, "%s",
                lastFailureReason());
  if (bulletin.lookError == ERROR_NO_FILE_HANDLE) {
    release(bulletin);
    return BulletinNeed::Unkept;
  }
  return needOf(decision, fd);
}

}  // namespace

BulletinNeed posix::openBulletinAhead(const char* name, int* fd) {
  *fd = -1;
  BulletinAhead* bulletin = aheadFor(name);
  for (BulletinAhead& free : ahead) {
    if (bulletin == nullptr && free.name == nullptr) bulletin = &free;
  }
  if (bulletin == nullptr) return BulletinNeed::Unkept;
  release(*bulletin);
  bulletin->name = name;
  if (openingToLookOnly()) return lookAhead(*bulletin, fd);
  return openDecidedAhead(*bulletin, fd);
}

int createOrTruncate(const char* name, FileHandle* file) {
  int error = lockBoardOnce();
  if (error != 0) return error;
  BulletinAhead* taken = aheadFor(name);
  if (taken != nullptr && taken->error != 0) {
    setFailureReason(taken->reason);
    error = taken->error;
    release(*taken);
    return error;
  }
  if (taken != nullptr && taken->fd >= 0) {
    return takeOpenedAhead(name, *taken, file);
  }
  if (taken != nullptr && taken->decided) {
    static BulletinDecision was;
    forgetDecision(&was);
    was = decisionOf(*taken);
    decisionOf(*taken) = BulletinDecision{};  // its descriptors, now was's
    release(*taken);
    return openDecidedAgain(name, was, file);
  }
  if (taken != nullptr) release(*taken);
  int fd = openPlain(name);
  if (fd >= 0) return takeOutput(fd, name, file);
  static BulletinDecision decidedNow;
  decideBulletin(name, &decidedNow);
  return openDecided(name, decidedNow, file);
}

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  BulletinAhead* kept = aheadFor(name);
  if (kept == nullptr || !kept->looked) {
    static BulletinDecision decision;
    int error = lookNow(name, look, decision);
    forgetDecision(&decision);
    return error;
  }
  *look = lookOf(*kept);
  setFailureReason(kept->reason);
  int error = kept->lookError;
  release(*kept);
  return error;
}
