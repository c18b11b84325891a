// Confinement on Linux: Landlock keeps the run to its board's files, and a
// small system-call filter (syscall_filter_linux.cc) refuses what Landlock
// does not cover.
//
// The inputs are opened before the process is confined (posix_platform.h),
// so no open of the confined run asks for more than reading, listing the
// working directory and writing a bulletin. Whatever the kernel refuses is
// left out; the run itself never fails for it.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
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

#include "platform/platform.h"
#include "platform/posix_platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define RANKER_LEAK_CHECK_BEFORE_CONFINING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RANKER_LEAK_CHECK_BEFORE_CONFINING 1
#endif
#endif
#ifdef RANKER_LEAK_CHECK_BEFORE_CONFINING
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// --- Landlock, as the kernel's interface defines it --------------------------
// Written out here: the system's own header may be older than the kernel
// the run meets, and the newer rights are asked for only where the
// kernel's version (its ABI number) has them.

constexpr long LANDLOCK_CREATE_RULESET_CALL = 444;  // the same on every
constexpr long LANDLOCK_ADD_RULE_CALL = 445;        // architecture
constexpr long LANDLOCK_RESTRICT_SELF_CALL = 446;
constexpr unsigned ASK_VERSION = 1U << 0;
constexpr int RULE_PATH_BENEATH = 1;

struct RulesetAttributes {
  std::uint64_t handledFileAccess;
  std::uint64_t handledNetworkAccess;  // version 4
  std::uint64_t scoped;                // version 6
};

struct __attribute__((packed)) PathBeneathRule {
  std::uint64_t allowedAccess;
  std::int32_t parentFd;
};

constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t FS_MAKE_REG = 1ULL << 8;
constexpr std::uint64_t FS_MAKE_SYM = 1ULL << 12;   // the last of version 1
constexpr std::uint64_t FS_REFER = 1ULL << 13;      // version 2
constexpr std::uint64_t FS_TRUNCATE = 1ULL << 14;   // version 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ULL << 15;  // version 5
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;   // version 4
constexpr std::uint64_t NET_CONNECT_TCP = 1ULL << 1;
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;  // version 6
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;

// Version 1's thirteen rights, from executing a file to making a link.
constexpr std::uint64_t FS_VERSION_1 = (FS_MAKE_SYM << 1) - 1;

// Every right of the kernel's version is handled: what no rule grants is
// refused.
std::uint64_t handledFileAccess(int version) {
  std::uint64_t access = FS_VERSION_1;
  if (version >= 2) access |= FS_REFER;
  if (version >= 3) access |= FS_TRUNCATE;
  if (version >= 5) access |= FS_IOCTL_DEV;
  return access;
}

// What a bulletin's file may be opened for: writing, and being cut at the
// length written.
std::uint64_t bulletinAccess(int version) {
  return FS_WRITE_FILE | (version >= 3 ? FS_TRUNCATE : 0);
}

long createRuleset(const RulesetAttributes* attributes, std::size_t size,
                   unsigned flags) {
  return syscall(LANDLOCK_CREATE_RULESET_CALL, attributes, size, flags);
}

// --- What was achieved -------------------------------------------------------

char summary[256] = "none (the run was not confined)";

struct Outcome {
  int landlockVersion = 0;  // 0: no Landlock
  bool systemCalls = false;
  std::string why;  // what was left out, and the kernel's reason
};

void addReason(Outcome& outcome, const std::string& reason) {
  if (!outcome.why.empty()) outcome.why += "; ";
  outcome.why += reason;
}

void writeSummary(const Outcome& outcome) {
  std::string text;
  auto add = [&text](const char* part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (outcome.landlockVersion > 0) {
    text = "files (Landlock " + std::to_string(outcome.landlockVersion) + ")";
    if (outcome.landlockVersion >= 4) add("network");
    if (outcome.landlockVersion >= 6) add("signals");
  }
  if (outcome.systemCalls) add("system calls");
  if (text.empty()) text = "none";
  if (!outcome.why.empty()) text += " (" + outcome.why + ")";
  std::snprintf(summary, sizeof summary, "%s", text.c_str());
}

std::string landlockRefusal(int error) {
  if (error == ENOSYS) return "this kernel has no Landlock";
  if (error == EOPNOTSUPP) return "Landlock is turned off in this kernel";
  return std::string("Landlock refused: ") + std::strerror(error);
}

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

void confineFiles(const RunFiles& files, Outcome& outcome) {
  long version = createRuleset(nullptr, 0, ASK_VERSION);
  if (version <= 0) {
    addReason(outcome, landlockRefusal(version < 0 ? errno : ENOSYS));
    return;
  }
  RulesetAttributes attributes{};
  attributes.handledFileAccess = handledFileAccess(static_cast<int>(version));
  std::size_t size = sizeof attributes.handledFileAccess;
  if (version >= 4) {
    attributes.handledNetworkAccess = NET_BIND_TCP | NET_CONNECT_TCP;
    size += sizeof attributes.handledNetworkAccess;
  }
  if (version >= 6) {
    attributes.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
    size += sizeof attributes.scoped;
  }
  long fd = createRuleset(&attributes, size, 0);
  if (fd < 0) {
    addReason(outcome, landlockRefusal(errno));
    return;
  }
  Ruleset ruleset{static_cast<int>(fd), static_cast<int>(version)};
  addRules(ruleset, files);
  if (syscall(LANDLOCK_RESTRICT_SELF_CALL, ruleset.fd, 0) == 0) {
    outcome.landlockVersion = ruleset.version;
  } else {
    addReason(outcome, landlockRefusal(errno));
  }
  close(ruleset.fd);
}

void filterSystemCalls(Outcome& outcome) {
  std::string refusal;
  outcome.systemCalls = posix::installSystemCallFilter(&refusal);
  if (!outcome.systemCalls) addReason(outcome, refusal);
}

// LeakSanitizer's check at exit stops the process's threads with ptrace
// and reads /proc/self, which the confined run may not. In a sanitized
// build the leaks are therefore looked for here, once, before confining;
// later allocations are not checked.
void checkLeaksBeforeConfining() {
#ifdef RANKER_LEAK_CHECK_BEFORE_CONFINING
  __lsan_do_leak_check();
#endif
}

}  // namespace

void confineRun(const RunFiles& files) {
  posix::openInputAhead(files.readOnlyInput, false);
  posix::openInputAhead(files.readWriteInput, true);
  checkLeaksBeforeConfining();
  Outcome outcome;
  // Both Landlock and the filter need it: the run and anything it could
  // start never gain privileges again.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    addReason(outcome, std::string("the kernel refused confinement: ") +
                           std::strerror(errno));
    writeSummary(outcome);
    return;
  }
  confineFiles(files, outcome);
  filterSystemCalls(outcome);
  writeSummary(outcome);
}

const char* confinementSummary() { return summary; }
