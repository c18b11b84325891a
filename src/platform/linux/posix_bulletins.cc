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

// The flags of a decided bulletin's open: the judged link's target, or
// the entry itself following no link, so that nothing put in its place
// since the decision is followed.
int decidedFlags(const BulletinDecision& decision) {
  return OUTPUT_FLAGS | (decision.link ? 0 : O_NOFOLLOW);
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
  int error =
      openWaitingOutLeases(decision.target, decision.entry,
                           decidedFlags(decision) | O_CREAT | O_EXCL, 0666, fd);
  if (error != 0) return errno == EEXIST ? -1 : error;
  giveNewBulletinAway(*fd, decision.entry);
  return 0;
}

// The open of a decided bulletin at its step: a missing file is made, and
// another process's lease is waited out.
int openDecided(const BulletinDecision& decision, int* fd) {
  if (decision.error != 0) {
    setFailureReason(decision.reason);
    return decision.error;
  }
  if (decision.place == BulletinPlace::Missing) warnOfOtherSpellings(decision);
  int made = makeGivenAway(decision, fd);
  if (made >= 0) return made;
  int error = openWaitingOutLeases(decision.target, decision.entry,
                                   decidedFlags(decision) | O_CREAT, 0666, fd);
  if (error != 0 && decision.place == BulletinPlace::Regular) {
    nameNextStepOfRefusal(decision.entry, &decision.status, true);
  }
  if (error != 0) nameLinkOfRefusal(decision);
  return error;
}

// A link put in the entry's place since the decision is judged afresh.
int openAtStep(const char* name, BulletinDecision& decision, FileHandle* file) {
  int fd = -1;
  int error = openDecided(decision, &fd);
  if (error != 0 && errno == ELOOP && !decision.link) {
    decideBulletin(name, &decision);
    error = openDecided(decision, &fd);
  }
  if (error != 0) return error;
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
// Before the run is confined each bulletin is opened as its step would open
// it, but nothing is made and nothing is cut: a run that stops early leaves
// every bulletin's bytes and times as they were. The step then takes what
// this open met, the descriptor or the failure with its reason, so every
// error still comes at its own step and in its order; a descriptor keeps
// the rights it was opened with, so the confined run needs no rule for it.
// An open that would wait is not waited for here (a lease, a FIFO with no
// reader), and one that finds no descriptor left is not kept: each is made
// again at its step, as in an unconfined run.

// Small, so that a run whose bulletins are all there touches little
// memory: the decisions and looks, large, lie apart and are touched only
// for a bulletin that needs one.
struct BulletinAhead {
  const char* name = nullptr;  // as the run asks for it (kept to its end)
  int fd = -1;                 // opened ahead
  int error = 0;               // or the failure met ahead
  bool decided = false;        // its decision is kept for the step's open
  bool looked = false;         // ranker --check: the look, made ahead
  int lookError = 0;
  char reason[512];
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

bool opensLater(int systemError) {
  return systemError == EWOULDBLOCK || systemError == ENXIO ||
         systemError == EMFILE || systemError == ENFILE;
}

// What the step's open still needs once the decision is made: none when
// the decision refuses, else the file there or the folder to make it in.
BulletinNeed needOf(const BulletinDecision& decision, const char** path) {
  if (decision.error != 0 || decision.place == BulletinPlace::Directory) {
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) {
    *path = decision.folder;
    return BulletinNeed::MakeInFolder;
  }
  *path = decision.target;
  return BulletinNeed::OpenThere;
}

BulletinNeed openDecidedAhead(BulletinAhead& bulletin, const char** path) {
  BulletinDecision& decision = decisionOf(bulletin);
  bulletin.decided = true;
  if (decideBulletin(bulletin.name, &decision) != 0) {
    bulletin.decided = false;
    if (decision.error == ERROR_NO_FILE_HANDLE) return BulletinNeed::Unkept;
    keepFailure(bulletin, decision.error);
    return BulletinNeed::Nothing;
  }
  if (decision.place == BulletinPlace::Missing) return needOf(decision, path);
  int fd =
      resumed([&] { return open(decision.target, decidedFlags(decision)); });
  if (fd >= 0) {
    bulletin.fd = fd;
    bulletin.decided = false;
    return BulletinNeed::Nothing;
  }
  if (opensLater(errno) || errno == ENOENT || errno == ELOOP) {
    return needOf(decision, path);
  }
  int error = mapSystemError(errno);
  nameNextStepOfRefusal(decision.entry, &decision.status, true);
  nameLinkOfRefusal(decision);
  keepFailure(bulletin, error);
  bulletin.decided = false;
  return BulletinNeed::Nothing;
}

}  // namespace

namespace {

// --- Looking at a bulletin's name --------------------------------------------

// Every existing spelling of the name, in byte order, so the same
// directory always reads the same; none when it cannot be listed. A
// listing that fails is the run's failure too.
int listSpellings(const char* name, BulletinNameLook* look) {
  std::vector<std::string> names;
  Listing listing = namesIgnoringCase(name, names);
  if (listing == Listing::Failed) return mapSystemError(errno);
  if (listing == Listing::Unopened) names.clear();
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& found : names) {
    if (!list.empty()) list += ", ";
    list += found;
  }
  look->spellings = static_cast<int>(names.size());
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                list.c_str());
  return 0;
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
// beyond it, as far as can be told without writing.
int lookNow(const char* name, BulletinNameLook* look,
            BulletinDecision& decision) {
  *look = BulletinNameLook{};
  decision = BulletinDecision{};
  decision.error = ERROR_OTHER_FAILURE;  // not decided
  int error = listSpellings(name, look);
  if (error != 0) return error;
  decideBulletin(name, &decision);
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", decision.entry);
  noteFolderOutside(decision, look);
  return predictOpen(decision);
}

// ranker --check looks ahead instead, and is confined as the run would
// be: what the run opens ahead needs no rule, the rest what the run's step
// would need. A look that finds no descriptor left is made again at its
// step, once the inputs are closed, as the run's open would be made then.
BulletinNeed lookAhead(BulletinAhead& bulletin, const char** path) {
  bulletin.looked = true;
  bulletin.lookError =
      lookNow(bulletin.name, &lookOf(bulletin), decisionOf(bulletin));
  std::snprintf(bulletin.reason, sizeof bulletin.reason, "%s",
                lastFailureReason());
  if (bulletin.lookError == ERROR_NO_FILE_HANDLE) {
    release(bulletin);
    return BulletinNeed::Unkept;
  }
  if (decisionOf(bulletin).place == BulletinPlace::Regular) {
    return BulletinNeed::Nothing;
  }
  return needOf(decisionOf(bulletin), path);
}

}  // namespace

BulletinNeed posix::openBulletinAhead(const char* name, const char** path) {
  BulletinAhead* bulletin = aheadFor(name);
  for (BulletinAhead& free : ahead) {
    if (bulletin == nullptr && free.name == nullptr) bulletin = &free;
  }
  if (bulletin == nullptr) return BulletinNeed::Unkept;
  release(*bulletin);
  bulletin->name = name;
  if (openingToLookOnly()) return lookAhead(*bulletin, path);
  int fd = openPlain(name);
  if (fd >= 0) {
    bulletin->fd = fd;
    return BulletinNeed::Nothing;
  }
  // No descriptor left even to decide: its step decides and opens it, once
  // the bulletins before it have given theirs back.
  if (errno == EMFILE || errno == ENFILE) {
    release(*bulletin);
    return BulletinNeed::Unkept;
  }
  return openDecidedAhead(*bulletin, path);
}

int createOrTruncate(const char* name, FileHandle* file) {
  int error = lockBoardOnce();
  if (error != 0) return error;
  BulletinAhead* kept = aheadFor(name);
  BulletinAhead none;
  BulletinAhead& taken = kept != nullptr ? *kept : none;
  if (taken.error != 0) {
    setFailureReason(taken.reason);
    error = taken.error;
    release(taken);
    return error;
  }
  int fd = taken.fd >= 0 || taken.decided ? taken.fd : openPlain(name);
  if (fd >= 0) {
    release(taken);
    return takeOutput(fd, name, file);
  }
  static BulletinDecision decidedNow;
  BulletinDecision& decision = taken.decided ? decisionOf(taken) : decidedNow;
  if (!taken.decided) decideBulletin(name, &decision);
  release(taken);
  return openAtStep(name, decision, file);
}

int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  BulletinAhead* kept = aheadFor(name);
  if (kept == nullptr || !kept->looked) {
    static BulletinDecision decision;
    return lookNow(name, look, decision);
  }
  *look = lookOf(*kept);
  setFailureReason(kept->reason);
  int error = kept->lookError;
  release(*kept);
  return error;
}
