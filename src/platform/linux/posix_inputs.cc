// The POSIX platform's inputs: their opens, each type-checked through a held
// descriptor, the same-file registry that keeps a bulletin from being one
// of them, their opens ahead of the confinement, and their reads.
#include "platform/linux/posix_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_names.h"
#include "platform/linux/posix_opening.h"
#include "platform/linux/posix_ownership.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

namespace {

int clearNonBlocking(int fd) {
  int flags = resumed([&] { return fcntl(fd, F_GETFL); });
  if (flags < 0 ||
      resumed([&] { return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) < 0) {
    return mapSystemError(errno);
  }
  return 0;
}

// A file of the working directory that must be a regular file to be used:
// a directory is EISDIR (5), anything else "not a regular file" (5).
int requireRegular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return mapSystemError(EISDIR);
  if (S_ISREG(status.st_mode)) return 0;
  setFailureReason("not a regular file");
  return ERROR_ACCESS_DENIED;
}

// The files opened as inputs: no bulletin may be the same file as one of
// them, whatever links join them. Each input's O_PATH descriptor stays open
// to the end of the run: it reads nothing and holds no lease, but it keeps
// the input's inode from being given to another file, so a match on device
// and inode alone is the input, wherever its name has gone meanwhile.
constexpr int MAX_INPUTS = 2;
InputIdentity inputs[MAX_INPUTS];

// ranker --check: inputs are opened read-only (startLookingOnly).
bool onlyLooking = false;

void rememberInput(const char* asked, const char* name, int held,
                   const struct stat& status) {
  for (InputIdentity& input : inputs) {
    if (input.asked == nullptr || std::strcmp(input.asked, asked) == 0) {
      if (input.held >= 0) close(input.held);
      input = {asked, held, status.st_dev, status.st_ino, {}};
      std::snprintf(input.opened, sizeof input.opened, "%s", name);
      return;
    }
  }
  close(held);
}

// Opens the regular file `held` (an O_PATH descriptor) stands for, by its
// name again, and accepts it only if it is still that file: only in the
// instant between the look at its type and this open could another file
// be put there and be opened, and it is closed unread. (Through /proc the
// held descriptor itself could be reopened, but a process's first look
// at /proc costs more than the whole of a small board's reads.)
int reopenHeld(const char* name, const struct stat& status, int flags,
               int* fd) {
  int error = openWaitingOutLeases(name, name, flags, 0, fd);
  struct stat now;
  if (error == 0) error = statusOf(*fd, &now);
  if (error == 0 &&
      (now.st_dev != status.st_dev || now.st_ino != status.st_ino)) {
    setFailureReason("was replaced by another file while it was opened");
    error = ERROR_ACCESS_DENIED;
  }
  if (error != 0 && *fd >= 0) {
    close(*fd);
    *fd = -1;
  }
  return error;
}

// The open flags of an input, and for ranker --check its write access:
// looking only, the file is opened read-only and, where the kernel allows
// it, without stamping its access time.
int inputFlags(const char* name, int flags, int* opened) {
  *opened = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!onlyLooking) return 0;
  if ((flags & O_ACCMODE) == O_RDWR) {
    int error = mayWrite(name, W_OK);
    if (error != 0) return error;
  }
  *opened = (*opened & ~O_ACCMODE) | O_RDONLY | O_NOATIME;
  return 0;
}

// Opens an existing input. Its type is checked through an O_PATH
// descriptor first, so a device or a FIFO in the file's place is not
// opened (but for one put there in the instant before the open, which is
// closed unread); O_NONBLOCK keeps a lease from holding the run unbounded.
int openExistingRegular(const char* name, const char* asked, int flags,
                        FileHandle* file) {
  int held = resumed([&] { return open(name, O_PATH | O_CLOEXEC); });
  if (held < 0) {
    int error = mapSystemError(errno);
    nameNextStepOfRefusal(name, nullptr, (flags & O_ACCMODE) == O_RDWR);
    return error;
  }
  struct stat status {};
  int error = statusOf(held, &status);
  if (error == 0) error = requireRegular(status);
  int opened = 0;
  if (error == 0) error = inputFlags(name, flags, &opened);
  int fd = -1;
  if (error == 0) error = reopenHeld(name, status, opened, &fd);
  // O_NOATIME is for the file's owner (or root) only.
  if (error == ERROR_ACCESS_DENIED && (opened & O_NOATIME) != 0) {
    error = reopenHeld(name, status, opened & ~O_NOATIME, &fd);
  }
  if (error == 0) error = clearNonBlocking(fd);
  if (error != 0) {
    nameNextStepOfRefusal(name, &status, (flags & O_ACCMODE) == O_RDWR);
    if (fd >= 0) close(fd);
    close(held);
    return error;
  }
  rememberInput(asked, name, held, status);
  *file = fd;
  return 0;
}

int openInputNow(const char* name, int flags, FileHandle* file) {
  int error = openExistingRegular(name, name, flags, file);
  if (error != ERROR_FILE_NOT_FOUND) return error;
  char found[NAME_CAPACITY];
  switch (findNameIgnoringCase(name, found, &error)) {
    case NameMatch::One:
      return openExistingRegular(found, name, flags, file);
    case NameMatch::Failed:
      return error;
    case NameMatch::Several:
    case NameMatch::Unsearchable:
      return ERROR_FILE_NOT_FOUND;
    case NameMatch::None:
      break;
  }
  return mapSystemError(ENOENT);
}

// --- Inputs opened ahead of the confinement ----------------------------------
//
// Confined, the run may no longer open the user file with write access
// asked, and should not: the kernel would then let it write there. So the
// confinement opens each input first, just as its own step would, and that
// step takes what this open met, the descriptor or the failure with its
// reason. A user file opened read-write is then reopened read-only through
// its held descriptor, so no descriptor of the run can write to it.

struct InputOpenedAhead {
  const char* name = nullptr;
  int flags = 0;
  int error = 0;
  int fd = -1;
  char reason[256] = {};
};

InputOpenedAhead inputsOpenedAhead[MAX_INPUTS];

// The same file again, read-only, by the name it was opened by and only
// if it is still the input's file; the read-write descriptor when that
// cannot be had. O_NONBLOCK stays: a regular file's reads ignore it.
int readOnlyCopy(int fd, const char* asked) {
  for (const InputIdentity& input : inputs) {
    if (input.asked == nullptr || std::strcmp(input.asked, asked) != 0) {
      continue;
    }
    struct stat status {};
    status.st_dev = input.device;
    status.st_ino = input.inode;
    int copy = -1;
    if (reopenHeld(input.opened, status,
                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, &copy) == 0) {
      close(fd);
      return copy;
    }
  }
  return fd;
}

// The outcome kept for this open, handed over once.
bool takeInputOpenedAhead(const char* name, int flags, FileHandle* file,
                          int* error) {
  for (InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name == nullptr || std::strcmp(ahead.name, name) != 0 ||
        ahead.flags != flags) {
      continue;
    }
    *error = ahead.error;
    if (ahead.error == 0) *file = ahead.fd;
    setFailureReason(ahead.reason);
    ahead = InputOpenedAhead{};
    return true;
  }
  return false;
}

int openInput(const char* name, int flags, FileHandle* file) {
  int error = 0;
  if (takeInputOpenedAhead(name, flags, file, &error)) return error;
  return openInputNow(name, flags, file);
}

}  // namespace

void posix::openInputAhead(const char* name, bool readWrite) {
  for (InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name != nullptr) continue;
    int flags = readWrite ? O_RDWR : O_RDONLY;
    FileHandle fd = NO_FILE;
    int error = openInputNow(name, flags, &fd);
    // Looking only, the open was made read-only already.
    if (error == 0 && readWrite && !onlyLooking) fd = readOnlyCopy(fd, name);
    ahead = {name, flags, error, fd, {}};
    std::snprintf(ahead.reason, sizeof ahead.reason, "%s", lastFailureReason());
    return;
  }
}

int posix::inputOpenedAhead(const char* name) {
  for (const InputOpenedAhead& ahead : inputsOpenedAhead) {
    if (ahead.name != nullptr && std::strcmp(ahead.name, name) == 0 &&
        ahead.error == 0) {
      return ahead.fd;
    }
  }
  return -1;
}

const InputIdentity* posix::inputSameAs(const struct stat& status) {
  for (const InputIdentity& input : inputs) {
    if (input.asked != nullptr && input.device == status.st_dev &&
        input.inode == status.st_ino) {
      return &input;
    }
  }
  return nullptr;
}

int posix::refuseAsInput(const InputIdentity& input) {
  setFailureReason(sameFileAsInputReason(input.asked));
  return ERROR_ACCESS_DENIED;
}

// --- Reading -----------------------------------------------------------------

int openForReading(const char* name, FileHandle* file) {
  return openInput(name, O_RDONLY, file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  return openInput(name, O_RDWR, file);
}

void startLookingOnly() { onlyLooking = true; }

bool posix::lookingOnly() { return onlyLooking; }

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  ssize_t count = resumed([&] { return read(file, buffer, wanted); });
  if (count < 0) return mapSystemError(errno);
  *got = static_cast<std::size_t>(count);
  return 0;
}

int fileSize(FileHandle file, std::uint64_t* size) {
  struct stat status;
  int error = statusOf(file, &status);
  if (error == 0) *size = static_cast<std::uint64_t>(status.st_size);
  return error;
}
