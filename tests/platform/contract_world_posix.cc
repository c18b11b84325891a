// The contract's world on the real POSIX platform: a temporary directory
// the test process works in. Run as root, the process gives up its right
// to pass over file modes while it is there (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, from its effective set only), so that a read-only
// file refuses it as it refuses a sysop's run; it takes them back on
// leaving.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/contract_world.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TemporaryDirectory> directory;
fs::path previous;
rlimit savedFileSizeLimit{};
bool fileSizeLimited = false;

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

Capabilities savedCapabilities;
bool capabilitiesLowered = false;

void lowerModeOverrides() {
  if (geteuid() != 0) return;
  if (syscall(SYS_capget, &savedCapabilities.header, savedCapabilities.data) !=
      0) {
    std::abort();
  }
  Capabilities lowered = savedCapabilities;
  lowered.data[0].effective &=
      ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  if (syscall(SYS_capset, &lowered.header, lowered.data) != 0) std::abort();
  capabilitiesLowered = true;
}

void restoreModeOverrides() {
  if (!capabilitiesLowered) return;
  if (syscall(SYS_capset, &savedCapabilities.header, savedCapabilities.data) !=
      0) {
    std::abort();
  }
  capabilitiesLowered = false;
}

}  // namespace

namespace contract {

const char* worldName() { return "the POSIX platform"; }

void enterEmptyDirectory() {
  directory = std::make_unique<TemporaryDirectory>();
  previous = fs::current_path();
  fs::current_path(directory->path());
  lowerModeOverrides();
}

// The temporary directory's path with every link in it resolved, as the
// kernel gives a working directory's.
std::string directoryPath() { return fs::canonical(directory->path()); }

void leaveDirectory() {
  restoreModeOverrides();
  fs::current_path(previous);
  directory.reset();
}

void putFile(const std::string& name, const std::string& bytes) {
  writeWholeFile(name, bytes);
}

Refusal putReadOnlyFile(const std::string& name, const std::string& bytes) {
  writeWholeFile(name, bytes);
  fs::permissions(name, fs::perms::owner_read | fs::perms::group_read |
                            fs::perms::others_read);
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0) {
    return "this process may write a read-only file here";
  }
  return {};
}

void putDirectory(const std::string& name) { fs::create_directory(name); }

Refusal putFifo(const std::string& name) {
  if (mkfifo(name.c_str(), 0666) != 0) return "mkfifo is refused here";
  return {};
}

Entries entries() {
  Entries found;
  for (const std::string& name : listDirectory(".")) {
    Entry& entry = found[name];
    entry.isDirectory = fs::is_directory(name);
    entry.isFifo = fs::is_fifo(name);
    if (fs::is_regular_file(name)) entry.bytes = readWholeFile(name);
  }
  return found;
}

bool distinguishesLetterCase() { return true; }

// The file size limit: a write at or past it fails with EFBIG, and the
// signal it would raise is ignored.
Refusal failWritesPast(std::size_t size) {
  if (getrlimit(RLIMIT_FSIZE, &savedFileSizeLimit) != 0) {
    return "the file size limit cannot be read";
  }
  rlimit limited = savedFileSizeLimit;
  limited.rlim_cur = static_cast<rlim_t>(size);
  signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) {
    return "the file size limit cannot be lowered";
  }
  fileSizeLimited = true;
  return {};
}

void writesMayPassAgain() {
  if (!fileSizeLimited) return;
  setrlimit(RLIMIT_FSIZE, &savedFileSizeLimit);
  signal(SIGXFSZ, SIG_DFL);
  fileSizeLimited = false;
}

}  // namespace contract
