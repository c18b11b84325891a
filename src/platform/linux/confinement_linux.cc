// Confinement on Linux: Landlock keeps the run to its board's files (the
// rules: landlock_rules_linux.cc), and a small system-call filter
// (syscall_filter_linux.cc) refuses what Landlock does not cover.
//
// Everything the run will touch that exists is opened before the process
// is confined (posix_inputs.h, posix_bulletin.h, posix_waits.h): both
// inputs, every bulletin that is a regular file and the board directory for
// its lock; and what a decision at a bulletin's step may need to know is
// learnt (the owners' names). Each part of the setup that cannot be made (a
// kernel that refuses, a rule refused, no descriptor or memory left) is left
// out and named in the summary; the run itself never fails for it.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/landlock_linux.h"
#include "platform/linux/posix_bulletin.h"
#include "platform/linux/posix_inputs.h"
#include "platform/linux/posix_ownership.h"
#include "platform/linux/posix_waits.h"
#include "platform/linux/syscall_filter_linux.h"
#include "platform/platform.h"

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

using namespace landlock;

namespace {

long createRuleset(const RulesetAttributes* attributes, std::size_t size,
                   unsigned flags) {
  return syscall(LANDLOCK_CREATE_RULESET_CALL, attributes, size, flags);
}

// --- What was achieved -------------------------------------------------------

char summary[256] = "none (the run was not confined)";

struct Outcome {
  int landlockVersion = 0;  // 0: no Landlock
  bool files = false;       // the file rules are enforced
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
  if (outcome.landlockVersion > 0 && outcome.files) {
    text = "files (Landlock " + std::to_string(outcome.landlockVersion) + ")";
  }
  if (outcome.landlockVersion > 0) {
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

// The rights newer than version 6, in the order they are given up on a
// kernel that refuses them: that a kernel of version 7 or later knows one
// is learnt from the kernel, which refuses a right it does not know
// (EINVAL). On a kernel that knows them all, the first ruleset is made.
struct NewerRights {
  std::uint64_t files;
  std::uint64_t network;
};
constexpr NewerRights NEWER_RIGHTS[] = {
    {FS_RESOLVE_UNIX, NET_BIND_UDP | NET_CONNECT_SEND_UDP},
    {FS_RESOLVE_UNIX, 0},
    {0, NET_BIND_UDP | NET_CONNECT_SEND_UDP},
    {0, 0},
};

// A ruleset that handles every right the kernel knows, file system (unless
// `files` is false), network and scopes, so that none is left open: what
// no rule grants is refused. A Unix socket's path is handled even in a
// ruleset without the file rights: the run connects to none, so it needs
// no rule.
long newRuleset(int version, bool files) {
  RulesetAttributes attributes{};
  std::size_t size = sizeof attributes.handledFileAccess;
  if (version >= 4) size += sizeof attributes.handledNetworkAccess;
  if (version >= 6) {
    attributes.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
    size += sizeof attributes.scoped;
  }
  long fd = -1;
  for (const NewerRights& newer : NEWER_RIGHTS) {
    if (version < 7 && (newer.files | newer.network) != 0) continue;
    attributes.handledFileAccess =
        (files ? handledFileAccess(version) : 0) | newer.files;
    if (version >= 4) {
      attributes.handledNetworkAccess =
          NET_BIND_TCP | NET_CONNECT_TCP | newer.network;
    }
    fd = createRuleset(&attributes, size, 0);
    if (fd >= 0 || errno != EINVAL) break;
  }
  return fd;
}

// A ruleset is enforced whole or not at all: one whose file rules cannot
// all be made would refuse the run a bulletin it may write. The network
// and signals are then still confined by a ruleset of their own, where the
// kernel's version has them.
void confineFiles(const BoardRules& rules, Outcome& outcome) {
  long version = createRuleset(nullptr, 0, ASK_VERSION);
  if (version <= 0) {
    addReason(outcome, landlockRefusal(version < 0 ? errno : ENOSYS));
    return;
  }
  int abi = static_cast<int>(version);
  long fd = newRuleset(abi, true);
  if (fd < 0) {
    addReason(outcome, landlockRefusal(errno));
    return;
  }
  std::string missing;
  outcome.files = addBoardRules(static_cast<int>(fd), abi, rules, &missing);
  if (!outcome.files) {
    close(static_cast<int>(fd));
    addReason(outcome, "files left out: " + missing);
    fd = abi >= 4 ? newRuleset(abi, false) : -1;
    if (fd < 0) return;
  }
  if (syscall(LANDLOCK_RESTRICT_SELF_CALL, fd, 0) == 0) {
    outcome.landlockVersion = abi;
  } else {
    outcome.files = false;
    addReason(outcome, landlockRefusal(errno));
  }
  close(static_cast<int>(fd));
}

// Each bulletin opened ahead, and what its step's open still needs.
void openBulletinsAhead(const RunFiles& files, BoardRules& rules) {
  for (int i = 0; i < files.bulletinCount; ++i) {
    if (i >= MAX_RUN_BULLETINS) {
      rules.complete = false;
      return;
    }
    BulletinRule& rule = rules.bulletins[rules.bulletinCount++];
    rule.name = files.bulletins[i];
    rule.need = posix::openBulletinAhead(files.bulletins[i], &rule.fd);
  }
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
  posix::learnOwnersAhead();
  posix::openInputAhead(files.readOnlyInput, false);
  posix::openInputAhead(files.readWriteInput, true);
  if (!posix::lookingOnly()) posix::openBoardAhead();
  if (posix::lookingOnly()) posix::lookAtBoardLock();
  BoardRules rules;
  openBulletinsAhead(files, rules);
  // A stop at an input says whether the directory holds it in any case.
  rules.listWorkingDirectory =
      posix::inputOpenedAhead(files.readOnlyInput) < 0 ||
      posix::inputOpenedAhead(files.readWriteInput) < 0;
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
  confineFiles(rules, outcome);
  filterSystemCalls(outcome);
  writeSummary(outcome);
}

const char* confinementSummary() { return summary; }
