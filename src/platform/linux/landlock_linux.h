// Landlock as the kernel's interface defines it, for the confinement
// (confinement_linux.cc) and its rules (landlock_rules_linux.cc). Written
// out here: the system's own header may be older than the kernel the run
// meets, and the newer rights are asked for only where the kernel's
// version (its ABI number) has them. Private to src/platform.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/posix_bulletin.h"
#include "platform/platform.h"

namespace landlock {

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
// Newer than version 6: connecting to a Unix socket by its path, and
// binding, connecting and sending UDP sockets (a send to an address needs
// its bind too, for the port the kernel picks).
constexpr std::uint64_t FS_RESOLVE_UNIX = 1ULL << 16;
constexpr std::uint64_t NET_BIND_UDP = 1ULL << 2;
constexpr std::uint64_t NET_CONNECT_SEND_UDP = 1ULL << 3;

// Version 1's thirteen rights, from executing a file to making a link.
constexpr std::uint64_t FS_VERSION_1 = (FS_MAKE_SYM << 1) - 1;

// Every right of the kernel's version is handled: what no rule grants is
// refused. The file system's rights up to version 6; the newer ones are
// asked of the kernel itself (confinement_linux.cc).
inline std::uint64_t handledFileAccess(int version) {
  std::uint64_t access = FS_VERSION_1;
  if (version >= 2) access |= FS_REFER;
  if (version >= 3) access |= FS_TRUNCATE;
  if (version >= 5) access |= FS_IOCTL_DEV;
  return access;
}

// What a bulletin's file may be opened for: writing, and being cut at the
// length written.
inline std::uint64_t bulletinAccess(int version) {
  return FS_WRITE_FILE | (version >= 3 ? FS_TRUNCATE : 0);
}

// What a confined run must still be allowed once everything that exists
// is open: each bulletin's need as its open ahead left it
// (posix::openBulletinAhead), and the listing of the working directory
// where a stop's message must look for the inputs.
struct BulletinRule {
  posix::BulletinNeed need;
  // The decision's descriptor of the file, or of the folder to make it in
  // (-1: the board directory), held until the bulletin's step.
  int fd;
  const char* name;  // the bulletin's name, for the sysop
};

struct BoardRules {
  BulletinRule bulletins[MAX_RUN_BULLETINS];
  int bulletinCount = 0;
  bool complete = true;  // false: more bulletins than rules can be kept for
  bool listWorkingDirectory = false;
};

// Adds the rules to the ruleset `rulesetFd`, of Landlock `version`. False
// when one cannot be made, with which and why in `*missing`: the ruleset is
// then not whole, and must not be enforced.
bool addBoardRules(int rulesetFd, int version, const BoardRules& rules,
                   std::string* missing);

}  // namespace landlock
