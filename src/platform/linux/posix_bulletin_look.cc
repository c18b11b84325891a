// The POSIX platform's look at a bulletin for ranker --check: the
// bulletin's decision (posix_bulletin_decision.cc), and what its open
// would meet beyond it, told without opening anything for writing.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/linux/posix_bulletin.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_inputs.h"
#include "platform/linux/posix_names.h"
#include "platform/linux/posix_opening.h"
#include "platform/linux/posix_ownership.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

// --- What an open would meet -------------------------------------------------

// A FIFO's open for writing fails at once when nobody reads it, and hands
// a reader waiting in its own open an end of file when it is closed
// unwritten. So it is not opened: whether a reader will be there is told
// only by the run's open at its step.
int predictFifo(char* note) {
  if (note != nullptr) {
    std::snprintf(note, NOTE_CAPACITY, "%s",
                  "is a FIFO: a run writes the bulletin to its reader, or "
                  "stops here with code 152 if none reads it at that moment");
  }
  return 0;
}

// The terminal's own device, /dev/tty, opens only for a process that has
// a controlling terminal (cron's jobs have none).
bool withoutTerminal() {
  std::FILE* stat = std::fopen("/proc/self/stat", "re");
  if (stat == nullptr) return false;
  char text[1024] = {};
  std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[got] = '\0';
  const char* after = std::strrchr(text, ')');
  int terminal = -1;
  if (after == nullptr ||
      std::sscanf(after, ") %*c %*d %*d %*d %d", &terminal) != 1) {
    return false;
  }
  return terminal == 0;
}

int predictDevice(const BulletinDecision& decision, char* note) {
  if (S_ISCHR(decision.status.st_mode) &&
      decision.status.st_rdev == makedev(5, 0) && withoutTerminal()) {
    return mapSystemError(ENXIO);
  }
  if (note != nullptr) {
    std::snprintf(note, NOTE_CAPACITY, "%s",
                  "is a device: whether its driver takes the open is told "
                  "only by the run's open itself");
  }
  return mayWriteAt(decision.folderFd, decision.leaf, W_OK);
}

}  // namespace

int posix::predictOpen(const BulletinDecision& decision, char* note) {
  if (decision.error != 0) {
    setFailureReason(decision.reason);
    return decision.error;
  }
  switch (decision.place) {
    case BulletinPlace::Missing: {
      int error = mayWriteAt(decision.folderFd, ".", W_OK | X_OK);
      if (error != 0) nameNextStepOfRefusal(decision.entry, nullptr, true);
      if (error != 0) nameLinkOfRefusal(decision);
      return error;
    }
    case BulletinPlace::Directory:
      return mapSystemError(EISDIR);
    case BulletinPlace::Fifo:
      return predictFifo(note);
    case BulletinPlace::Device:
      return predictDevice(decision, note);
    case BulletinPlace::Other:
      // A socket's open fails at once.
      return mapSystemError(ENXIO);
    case BulletinPlace::Regular:
      break;
  }
  const InputIdentity* input = inputSameAs(decision.status);
  if (input != nullptr) return refuseAsInput(*input);
  int error = mayWriteAt(decision.folderFd, decision.leaf, W_OK);
  if (error != 0) nameNextStepOfRefusal(decision.entry, &decision.status, true);
  if (error != 0) nameLinkOfRefusal(decision);
  return error;
}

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

}  // namespace

int posix::lookAtBulletin(const char* name, BulletinNameLook* look,
                          BulletinDecision* decision) {
  *look = BulletinNameLook{};
  listSpellings(name, look);
  decideBulletin(name, decision);
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", decision->entry);
  noteFolderOutside(*decision, look);
  return predictOpen(*decision, look->note);
}
