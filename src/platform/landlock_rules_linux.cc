// The rules a confined run gets from Landlock on Linux: its inputs read,
// its working directory listed, and each bulletin written wherever it
// lies or will be made; nothing else (confinement_linux.cc applies them).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/landlock_linux.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

using namespace landlock;

namespace {

// --- Where each bulletin is written ------------------------------------------

constexpr std::size_t PATH_CAPACITY = 4096;
constexpr int MAX_BULLETINS = 32;
constexpr unsigned char NOT_THERE = 255;  // no entry of that name

// A bulletin's name as createOrTruncate will meet it: the name itself when
// the directory holds it, else the one other letter case that it holds,
// and the entry's type as the listing gives it (DT_UNKNOWN where the file
// system does not say).
struct BulletinEntry {
  char name[256] = {};
  unsigned char type = NOT_THERE;
  int otherCases = 0;  // -1 once the name itself is found
};

// One listing of the working directory serves all the names not there as
// spelt: their types and their other letter cases. False when it cannot be
// listed.
bool listBulletins(const RunFiles& files, BulletinEntry* entries, int count) {
  DIR* directory = opendir(".");
  if (directory == nullptr) return false;
  bool firstLetters[256] = {};
  for (int i = 0; i < count; ++i) {
    auto first = static_cast<unsigned char>(files.bulletins[i][0]);
    firstLetters[std::tolower(first) & 0xFF] = true;
  }
  while (const dirent* entry = readdir(directory)) {
    auto first = static_cast<unsigned char>(entry->d_name[0]);
    if (!firstLetters[std::tolower(first) & 0xFF]) continue;
    for (int i = 0; i < count; ++i) {
      BulletinEntry& bulletin = entries[i];
      if (std::strcmp(entry->d_name, files.bulletins[i]) == 0) {
        std::snprintf(bulletin.name, sizeof bulletin.name, "%s", entry->d_name);
        bulletin.type = entry->d_type;
        bulletin.otherCases = -1;
      } else if (bulletin.otherCases >= 0 &&
                 strcasecmp(entry->d_name, files.bulletins[i]) == 0 &&
                 ++bulletin.otherCases == 1) {
        std::snprintf(bulletin.name, sizeof bulletin.name, "%s", entry->d_name);
        bulletin.type = entry->d_type;
      }
    }
  }
  closedir(directory);
  // Missing, or there only in several other cases: made under the name.
  for (int i = 0; i < count; ++i) {
    BulletinEntry& bulletin = entries[i];
    if (bulletin.otherCases > 1 || bulletin.type == NOT_THERE) {
      std::snprintf(bulletin.name, sizeof bulletin.name, "%s",
                    files.bulletins[i]);
      bulletin.type = NOT_THERE;
    }
  }
  return true;
}

// The directory a new file made through `name` lands in: the working
// directory, or, for a symbolic link to nowhere, the folder of the name
// it leads to at its end.
std::string directoryOfNewFile(const char* name) {
  std::string path = name;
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

// --- The rules ---------------------------------------------------------------

struct Ruleset {
  int fd;
  int version;
  bool newFilesHere = false;  // a bulletin is made in the working directory
  // The descriptors the rules were made from, closed once all are made.
  int held[MAX_BULLETINS + 2] = {};
  int heldCount = 0;
};

bool addRule(const Ruleset& ruleset, int fd, std::uint64_t access) {
  PathBeneathRule rule{access, fd};
  return syscall(LANDLOCK_ADD_RULE_CALL, ruleset.fd, RULE_PATH_BENEATH, &rule,
                 0) == 0;
}

void addRuleAt(Ruleset& ruleset, const char* path, int flags,
               std::uint64_t access) {
  int fd = open(path, O_PATH | O_CLOEXEC | flags);
  if (fd < 0) return;
  addRule(ruleset, fd, access);
  ruleset.held[ruleset.heldCount++] = fd;
}

// In one call where they are numbered one after another, as they are
// unless the run began with gaps among its descriptors: every call counts
// in a run this short.
void closeHeld(Ruleset& ruleset) {
  if (ruleset.heldCount == 0) return;
  int lowest = ruleset.held[0];
  int highest = ruleset.held[0];
  for (int i = 0; i < ruleset.heldCount; ++i) {
    lowest = ruleset.held[i] < lowest ? ruleset.held[i] : lowest;
    highest = ruleset.held[i] > highest ? ruleset.held[i] : highest;
  }
  if (highest - lowest + 1 == ruleset.heldCount &&
      syscall(SYS_close_range, lowest, highest, 0) == 0) {
    return;
  }
  for (int i = 0; i < ruleset.heldCount; ++i) close(ruleset.held[i]);
}

// An existing bulletin may be written where its links lead; a missing one
// made in the folder it will be made in. A directory in a bulletin's place
// gets no rule: its open fails, as ever, before any rule is asked.
void allowBulletin(Ruleset& ruleset, const BulletinEntry& bulletin) {
  if (bulletin.type == DT_DIR) return;
  std::uint64_t access = bulletinAccess(ruleset.version);
  int fd =
      bulletin.type == NOT_THERE ? -1 : open(bulletin.name, O_PATH | O_CLOEXEC);
  int openError = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ruleset.held[ruleset.heldCount++] = fd;
    // Only behind a link, or where the file system gives no types, may a
    // directory still hide.
    struct stat status;
    bool unsure = bulletin.type == DT_LNK || bulletin.type == DT_UNKNOWN;
    if (unsure && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      return;
    }
    if (addRule(ruleset, fd, access)) return;
  }
  bool dangling = (bulletin.type == DT_LNK || bulletin.type == DT_UNKNOWN) &&
                  openError == ENOENT;
  std::string folder =
      dangling ? directoryOfNewFile(bulletin.name) : std::string(".");
  if (folder == ".") {
    // Made in the working directory, or a failure the real open will
    // meet again: the working directory's rule covers either.
    ruleset.newFilesHere = true;
    return;
  }
  addRuleAt(ruleset, folder.c_str(), O_DIRECTORY, FS_MAKE_REG | access);
}

// A bulletin there under its own name, wherever its link leads, may be
// written; a directory in its place gets no rule (its open fails, as ever,
// before any rule is asked), and a failure other than its absence is one
// the real open will meet again, which the working directory's rule
// covers. False when the name is not there: a listing must say what then.
bool allowBulletinThere(Ruleset& ruleset, const char* name) {
  int fd = open(name, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ruleset.newFilesHere = true;
    return true;
  }
  ruleset.held[ruleset.heldCount++] = fd;
  // A status that cannot be had must not cost the bulletin its rule: the
  // run's own open would then fail where it never did. Were it a
  // directory, the rule would only let files beneath it be written, which
  // the run never opens.
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) return true;
  if (!addRule(ruleset, fd, bulletinAccess(ruleset.version))) {
    ruleset.newFilesHere = true;
  }
  return true;
}

// Each bulletin's own name is tried first: on every run after the first
// they are all there, and then the directory is not listed at all, which
// cost a small board's run more than all the names' opens. A name that is
// not there is looked for in the listing: another letter case, a link to
// nowhere, or a bulletin still to be made.
void addRules(Ruleset& ruleset, const RunFiles& files) {
  for (const char* input : {files.readOnlyInput, files.readWriteInput}) {
    int fd = posix::inputOpenedAhead(input);
    if (fd >= 0) addRule(ruleset, fd, FS_READ_FILE);
  }
  int count =
      files.bulletinCount < MAX_BULLETINS ? files.bulletinCount : MAX_BULLETINS;
  bool notThere[MAX_BULLETINS] = {};
  bool anyNotThere = false;
  for (int i = 0; i < count; ++i) {
    notThere[i] = !allowBulletinThere(ruleset, files.bulletins[i]);
    anyNotThere = anyNotThere || notThere[i];
  }
  if (anyNotThere) {
    BulletinEntry entries[MAX_BULLETINS];
    if (!listBulletins(files, entries, count)) {
      // Unlisted, each name is taken as spelt, its type found by opening
      // it.
      for (int i = 0; i < count; ++i) {
        std::snprintf(entries[i].name, sizeof entries[i].name, "%s",
                      files.bulletins[i]);
        entries[i].type = DT_UNKNOWN;
      }
    }
    for (int i = 0; i < count; ++i) {
      if (notThere[i]) allowBulletin(ruleset, entries[i]);
    }
  }
  std::uint64_t here = FS_READ_DIR;
  if (ruleset.newFilesHere) {
    here |= FS_MAKE_REG | bulletinAccess(ruleset.version);
  }
  addRuleAt(ruleset, ".", O_DIRECTORY, here);
  closeHeld(ruleset);
}

}  // namespace

void landlock::addBoardRules(int rulesetFd, int version,
                             const RunFiles& files) {
  Ruleset ruleset{rulesetFd, version};
  addRules(ruleset, files);
}
