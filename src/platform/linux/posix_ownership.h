// The POSIX platform's owners (posix_ownership.cc): the accounts, the
// overflow id, the board's owner and what a run as root may give away,
// learnt before the run is confined, and the refusals' next steps that name
// them. Private to src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace posix {

struct BulletinDecision;  // posix_bulletin.h

// Learns, before the run is confined, what the decisions and the refusals
// need to know of owners and could not ask once confined: the accounts'
// names, the overflow id, the board directory's owner and group, and what
// this run may do as root. Before it, each is asked afresh.
void learnOwnersAhead();

// A user's account name, from the list learnOwnersAhead kept; empty where
// the list does not name it.
std::string accountUserName(uid_t user);

// The id an owner this user namespace cannot map reads as
// (/proc/sys/kernel/overflowuid).
long long overflowUser();

// The board directory's owner, or -1 where it cannot be learnt.
long long boardOwner();

// The owner and group the bulletins a run as root makes are given: the
// board directory's, or -1 and -1 (no change) when it cannot be learnt.
// The system-call filter lets fchown through with these alone.
struct NewFileOwner {
  std::uint32_t user;
  std::uint32_t group;
};
NewFileOwner ownerOfNewBulletins();

// A run as root in a board another account owns, which may give files
// away: each bulletin it makes in the board directory is given to the
// board's owner (giveNewBulletinAway).
bool givesNewBulletinsAway();
void giveNewBulletinAway(int fd, const char* name);

// Before a run as root that cannot give files away makes a bulletin in a
// board another account owns: says once on standard error that the
// bulletin will belong to root.
void warnBeforeMakingAsRoot(const char* name);

// A bare "Permission denied" at `name` (an open for writing when
// `writing`) gets the next step: set User= (a root run without
// CAP_DAC_OVERRIDE), the chown to the board's owner (a file another
// account owns, its status known), or the chmod of the run's own file.
void nameNextStepOfRefusal(const char* name, const struct stat* status,
                           bool writing);

// A refusal at a linked bulletin's target names the target too: the
// failure reason becomes "-> TARGET: " and the reason (platform.h), and
// under a service manager a read-only folder gets the drop-in's
// ReadWritePaths=. Nothing for a bulletin that is no link.
void nameLinkOfRefusal(const BulletinDecision& decision);

// A bulletin made beside several files that match its name in other
// letter cases: says so on standard error, naming them.
void warnOfOtherSpellings(const BulletinDecision& decision);

}  // namespace posix
