// The POSIX platform's bulletins: the decision of what a bulletin's open
// will meet (posix_bulletin_decision.cc), ranker --check's look at it
// (posix_bulletin_look.cc), and its life from the open ahead of the
// confinement to its close (posix_bulletin.cc). Private to src/platform.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/linux/posix_names.h"
#include "platform/platform.h"

namespace posix {

// --- What a bulletin's open will meet (posix_bulletin_decision.cc) ----------

constexpr std::size_t PATH_CAPACITY = 4096;

// What lies where a bulletin's open leads.
enum class BulletinPlace { Missing, Regular, Directory, Fifo, Device, Other };

// The one answer to "which file will this bulletin's open write, and what
// is there?", which the run's open, ranker --check's look and the
// confinement's rules all take.
//
// The way there is walked one name at a time through path-only
// descriptors that follow no link, so each symbolic link met (the
// bulletin's own, one in its target's path, one that leads on) is judged
// by its owner through the very descriptor it is then read from: the link
// judged is the link followed. The walk ends in a folder reached so, and
// the file's name there, which is no link. A regular file under the name
// itself, no link, is decided by one look that follows none instead, and
// its open then follows none either.
struct BulletinDecision {
  // Every field is zero until decideBulletin makes the decision, so that
  // a table of them costs no memory until a bulletin is decided; the
  // descriptors mean something only once `decided`. The fields every
  // decision writes come first: a plain file's decision touches the
  // decision's first bytes only.
  bool decided = false;
  // The entry is a symbolic link, judged.
  bool link = false;
  BulletinPlace place = BulletinPlace::Missing;
  // The refusal (a link not trusted, a listing that failed, a path that
  // cannot lead anywhere), 0 when the open may be made; `reason` says why.
  int error = 0;
  // The walk's end: the folder (-1: the board directory) and the name in
  // it, and, when something is there, that file as a path-only descriptor
  // (-1 for a regular file decided by one look). Held until forgetDecision.
  int folderFd = 0;
  int fileFd = 0;
  struct stat status {};  // of what is there
  // The directory entry the open goes through: the name as spelt, or the
  // one existing file in another letter case.
  char entry[NAME_CAPACITY] = {};
  char leaf[NAME_CAPACITY] = {};
  // Several files in other letter cases, none spelt as asked: the
  // bulletin is made beside them, and this names them; else empty.
  char others[256] = {};
  // Where the walk ends, as the sysop would spell it: the entry itself,
  // or the file the links lead to.
  char target[PATH_CAPACITY] = {};
  // Where a missing bulletin will be made: "." or a link's folder; only
  // for a missing bulletin.
  char folder[PATH_CAPACITY] = {};
  // Only for a refusal.
  char reason[1024] = {};
};

// Decides for a bulletin's name. Looks only: nothing is opened for writing,
// created or stamped. An earlier decision in `decision` is forgotten first.
// Returns decision->error.
int decideBulletin(const char* name, BulletinDecision* decision);

// Closes the descriptors a decision holds; its words stay.
void forgetDecision(BulletinDecision* decision);

// Opens the file a decision leads to, by its name in the folder reached,
// following no link: a link put there since is refused (ELOOP). A system
// call's result: the descriptor, or -1 with errno.
int openDecidedFile(const BulletinDecision& decision, int flags, mode_t mode);

// The same file, the decision's `status` of it and `now` alike.
bool sameFile(const struct stat& decided, const struct stat& now);

// Whether the directory entry `entry` still leads to the file `opened`
// describes: is it, or through trusted links leads to it. 1 it does, with
// the file's status now in `*now` (when not null); 0 it does not
// (renamed, removed, another file put in its place); -1, with errno, when
// the look itself failed.
int entryLeadsTo(const char* entry, const struct stat& opened,
                 struct stat* now);

// ranker --check's look (posix_bulletin_look.cc): what the open of a
// decided bulletin would meet beyond the decision, as far as it can be told
// without opening it: a file or folder this user may not write, a
// directory in its place, an input, a socket, the terminal with none to be
// had. 0 or the code, the failure reason then saying why; `note`, when not
// null, gets (NOTE_CAPACITY bytes) what a run will do that cannot be told
// ahead.
constexpr std::size_t NOTE_CAPACITY = 256;
int predictOpen(const BulletinDecision& decision, char* note);

// The whole look at a bulletin's name: its spellings, its decision (in
// `decision`, held until forgotten) and the prediction.
int lookAtBulletin(const char* name, BulletinNameLook* look,
                   BulletinDecision* decision);

// --- A bulletin's life (posix_bulletin.cc) ----------------------------------

// What the confinement's rules must still allow for one bulletin: nothing
// (opened ahead, or refused), a file to open at its own step (a FIFO, a
// device, a lease met ahead), a file to make in a folder, or, with no room
// left to keep its outcome, anything its step may meet: the rules cannot
// then be made whole.
enum class BulletinNeed { Nothing, OpenThere, MakeInFolder, Unkept };

// Opens the bulletin ahead as its step would, if it is a regular file,
// without creating or cutting anything, and keeps the outcome, descriptor
// or failure, for that step; anything else in its place is opened at its
// step only. For ranker --check only its look is made and kept. Returns
// what the rules must still allow, and in `*fd` the judged descriptor of
// the file or folder that is (-1 for a file to make in the board
// directory), held until the bulletin's step.
BulletinNeed openBulletinAhead(const char* name, int* fd);

// The signals a bulletin's write held, kept held past its close for the
// next bulletin, are let go: at every point where a run may wait or show
// something (honourBreak, standard error, the exit) and before any open
// but the hand-over of a bulletin opened ahead.
void letLingeringHoldGo();

}  // namespace posix
