// The POSIX platform's names without regard to letter case: the listing of
// the working directory that finds a name's other spellings, for the inputs
// (posix_inputs.cc), the bulletins (posix_bulletin_decision.cc) and the
// diagnostics; and the working directory itself, entered and named.
#include "platform/linux/posix_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/posix_errors.h"
#include "platform/linux/posix_inputs.h"
#include "platform/platform.h"
#include "platform/platform_common.h"

using namespace posix;

// For ranker --check the board, like the inputs, is read without stamping
// the directory's access time, where the kernel allows that (the
// directory's owner, or root).
int posix::openBoardToRead() {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
  if (lookingOnly()) {
    fd = resumed([&] { return open(".", flags | O_NOATIME); });
  }
  if (fd < 0) fd = resumed([&] { return open(".", flags); });
  return fd;
}

namespace {

DIR* openWorkingDirectory() {
  int fd = openBoardToRead();
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) close(fd);
  return directory;
}

}  // namespace

// The exact spelling is collected too if present. After Unopened or Failed, errno holds the cause,
// and after Failed the names may be only part of the list.
Listing posix::namesIgnoringCase(const char* name,
                                 std::vector<std::string>& names) {
  names.clear();
  DIR* directory = openWorkingDirectory();
  if (directory == nullptr) return Listing::Unopened;
  for (;;) {
    // readdir returns null both at the end and on an error, and only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = readdir(directory);
    if (entry == nullptr && errno == EINTR) {
      // The listing starts over, so the names gathered so far are dropped lest they appear twice.
      rewinddir(directory);
      names.clear();
      continue;
    }
    if (entry == nullptr) break;
    if (strcasecmp(entry->d_name, name) == 0) names.emplace_back(entry->d_name);
  }
  // closedir may change errno, which the callers still read.
  int listingError = errno;
  closedir(directory);
  errno = listingError;
  return listingError == 0 ? Listing::Complete : Listing::Failed;
}

NameMatch posix::findNameIgnoringCase(const char* name, char* found,
                                      int* error) {
  std::vector<std::string> names;
  Listing listing = namesIgnoringCase(name, names);
  if (listing == Listing::Failed) {
    int code = mapSystemError(errno);
    setFailureReason(std::string(lastFailureReason()) +
                     ", listing the directory to find the name in other "
                     "letter cases");
    *error = code;
    return NameMatch::Failed;
  }
  if (listing == Listing::Unopened) {
    std::string reason = std::strerror(ENOENT);
    reason +=
        ", and the directory could not be searched for it in other "
        "letter cases: ";
    reason += std::strerror(errno);
    setFailureReason(reason);
    return NameMatch::Unsearchable;
  }
  int matches = 0;
  std::string several = "several files match this name without regard to case:";
  for (const std::string& other : names) {
    if (other == name) continue;
    if (++matches == 1) {
      std::snprintf(found, NAME_CAPACITY, "%s", other.c_str());
    }
    several += matches == 1 ? " " : ", ";
    several += other;
  }
  // An input is then not found; the sysop keeps the one meant.
  several += std::string("; keep the one meant as ") + name +
             " and move the others away";
  if (matches > 1) setFailureReason(several);
  return matches == 0   ? NameMatch::None
         : matches == 1 ? NameMatch::One
                        : NameMatch::Several;
}

// lstat does not follow links, so a dangling link also counts as holding the name.
bool holdsName(const char* name) {
  struct stat status;
  if (resumed([&] { return lstat(name, &status); }) == 0) return true;
  std::vector<std::string> names;
  // A directory that cannot be listed may well hold it.
  return namesIgnoringCase(name, names) != Listing::Complete || !names.empty();
}

// --- The working directory ---------------------------------------------------

int enterDirectory(const char* path) {
  return resumed([&] { return chdir(path); }) == 0 ? 0 : mapSystemError(errno);
}

const char* workingDirectoryPath() {
  static char path[4096];
  return getcwd(path, sizeof path);
}
