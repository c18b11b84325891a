#include "support/fake_platform.h"

#include <strings.h>

#include <cstdio>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

FakePlatform platform;
std::string failureReason = "no failure";

struct OpenFile {
  std::string name;
  std::size_t position = 0;  // where the next read starts
  bool open = false;
  bool writing = false;     // a bulletin, rewritten from its start
  std::size_t written = 0;  // the bytes this run has written to it
};

std::vector<OpenFile> handles;

// The inputs opened in this run, as the real platforms keep them to its
// end: the name asked for, and the file it resolved to.
std::map<std::string, std::string> inputsOpened;

// Logs the operation; returns the injected code when it is to fail.
int fileOperation(const std::string& what, const std::string& name) {
  platform.operations.push_back(what + " " + name);
  int number = static_cast<int>(platform.operations.size());
  bool fails = platform.failAt > 0 &&
               (number == platform.failAt ||
                (platform.persistent && number > platform.failAt));
  if (!fails) return 0;
  ++platform.faultsInjected;
  failureReason = "injected fault";
  return platform.failCode;
}

OpenFile* handleFor(FileHandle file) {
  if (file < 0 || file >= static_cast<int>(handles.size())) return nullptr;
  return handles[file].open ? &handles[file] : nullptr;
}

std::string handleName(FileHandle file) {
  OpenFile* handle = handleFor(file);
  return handle != nullptr ? handle->name : "<bad handle>";
}

FileHandle newHandle(const std::string& name, bool writing) {
  handles.push_back({name, 0, true, writing, 0});
  ++platform.openFiles;
  if (platform.openFiles > platform.mostOpenFiles) {
    platform.mostOpenFiles = platform.openFiles;
  }
  return static_cast<FileHandle>(handles.size() - 1);
}

// Every file whose name matches `name` without regard to letter case,
// itself included, in byte order.
std::vector<std::string> spellingsOf(const char* name) {
  std::vector<std::string> names;
  for (const auto& [existing, file] : platform.files) {
    if (strcasecmp(existing.c_str(), name) == 0) names.push_back(existing);
  }
  return names;
}

// As the real platforms resolve a name: the file as spelt when it exists,
// else the one file that matches it without regard to case. Several such
// files resolve to nothing, and `several` says so.
std::string resolvedName(const char* name, bool* several) {
  *several = false;
  if (platform.files.count(name) > 0) return name;
  const std::vector<std::string> others = spellingsOf(name);
  if (others.size() == 1) return others.front();
  *several = others.size() > 1;
  return {};
}

// The POSIX platform's reason for a name that matches several files.
std::string severalFilesReason(const char* name) {
  std::string reason = "several files match this name without regard to case:";
  const char* separator = " ";
  for (const std::string& other : spellingsOf(name)) {
    reason += separator + other;
    separator = ", ";
  }
  return reason;
}

int openExisting(const char* what, const char* name, bool write,
                 FileHandle* file) {
  if (int error = fileOperation(what, name)) return error;
  bool several = false;
  const std::string target = resolvedName(name, &several);
  if (target.empty()) {
    failureReason = several ? severalFilesReason(name)
                            : std::string("No such file or directory");
    return ERROR_FILE_NOT_FOUND;
  }
  const FakeFile& found = platform.files[target];
  if (found.isDirectory || (write && found.readOnly)) {
    failureReason = found.isDirectory ? "Is a directory" : "Permission denied";
    return ERROR_ACCESS_DENIED;
  }
  inputsOpened[name] = target;
  *file = newHandle(target, false);
  return 0;
}

// What a bulletin's name comes to, for openBulletinToRewrite and
// lookAtBulletinName alike, as on POSIX: the file as spelt, else the one
// file in another letter case, else (none or several such files) the name
// as spelt, to be made; and the refusal of a directory, a read-only file
// or an input there, with its reason set. The fake has no links: a
// bulletin is an input only by resolving to the same name.
struct BulletinTarget {
  std::string name;
  int refusal = 0;
};

BulletinTarget bulletinTarget(const char* name) {
  bool several = false;
  BulletinTarget target{resolvedName(name, &several)};
  if (target.name.empty()) target.name = name;
  auto found = platform.files.find(target.name);
  if (found == platform.files.end()) return target;
  if (found->second.isDirectory) {
    failureReason = "Is a directory";
    target.refusal = ERROR_ACCESS_DENIED;
  } else if (found->second.readOnly) {
    failureReason = "Permission denied";
    target.refusal = ERROR_ACCESS_DENIED;
  }
  for (const auto& [asked, opened] : inputsOpened) {
    if (target.refusal != 0 || opened != target.name) continue;
    failureReason = sameFileAsInputReason(asked);
    target.refusal = ERROR_ACCESS_DENIED;
  }
  return target;
}

void consoleOutput(std::string_view text) {
  if (!platform.consoleQuiet) platform.console += text;
  if (platform.breakAfterConsoleOutputs < 0) return;
  if (platform.breakAfterConsoleOutputs-- == 0) {
    if (!platform.consoleQuiet) platform.console += "^C\n";
    exitProcess(BREAK_EXIT_STATUS);
  }
}

}  // namespace

FakePlatform& fakePlatform() { return platform; }

void resetFakePlatform() {
  platform = FakePlatform{};
  handles.clear();
  inputsOpened.clear();
  failureReason = "no failure";
}

void addFakeFile(const std::string& name, const std::string& bytes) {
  FakeFile& file = platform.files[name];
  file.bytes = bytes;
  file.modified = platform.clock++;
}

int openForReading(const char* name, FileHandle* file) {
  return openExisting("open-read", name, false, file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  return openExisting("open-rw", name, true, file);
}

// The fake has no leases and no access times: looking is opening.
void startLookingOnly() {}

// As the POSIX platform does: the file is rewritten from its start, and the
// earlier bytes behind what this run has written stay until the cut.
int openBulletinToRewrite(const char* name, FileHandle* file) {
  if (int error = fileOperation("create", name)) return error;
  const BulletinTarget target = bulletinTarget(name);
  if (target.refusal != 0) return target.refusal;
  if (platform.files.count(target.name) == 0) {
    platform.files[target.name].modified = platform.clock++;
  }
  *file = newHandle(target.name, true);
  return 0;
}

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  if (int error = fileOperation("read", handleName(file))) return error;
  OpenFile* handle = handleFor(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  const std::string& bytes = platform.files[handle->name].bytes;
  std::size_t left =
      handle->position < bytes.size() ? bytes.size() - handle->position : 0;
  std::size_t count = wanted < left ? wanted : left;
  if (count > platform.readLimit) count = platform.readLimit;
  if (count > 0)
    bytes.copy(static_cast<char*>(buffer), count, handle->position);
  platform.reads.push_back(
      {handle->name, handle->position, buffer, wanted, count});
  handle->position += count;
  *got = count;
  return 0;
}

int fileSize(FileHandle file, std::uint64_t* size) {
  if (int error = fileOperation("size", handleName(file))) return error;
  OpenFile* handle = handleFor(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  *size = platform.files[handle->name].bytes.size();
  return 0;
}

// Cuts the file a handle writes to at what this run has written, as a
// close, or a failed write, does on the real platforms.
void cutAtWritten(const OpenFile& handle) {
  FakeFile& target = platform.files[handle.name];
  if (target.bytes.size() <= handle.written) return;
  target.bytes.resize(handle.written);
  target.modified = platform.clock++;
}

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  OpenFile* handle = handleFor(file);
  if (int error = fileOperation("write", handleName(file))) {
    // Nothing written yet leaves the earlier file whole.
    if (handle != nullptr && handle->writing && handle->written > 0) {
      cutAtWritten(*handle);
    }
    return error;
  }
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  FakeFile& target = platform.files[handle->name];
  target.bytes.replace(handle->written, count, static_cast<const char*>(bytes),
                       count);
  handle->written += count;
  target.modified = platform.clock++;
  return 0;
}

int closeFile(FileHandle file) {
  std::string name = handleName(file);
  OpenFile* handle = handleFor(file);
  // The handle is released even when the close reports a failure, and a
  // bulletin is cut either way: a failed close is one whose cut was made.
  if (handle != nullptr) {
    if (handle->writing) cutAtWritten(*handle);
    handle->open = false;
    --platform.openFiles;
  }
  if (int error = fileOperation("close", name)) return error;
  return handle != nullptr ? 0 : ERROR_INVALID_HANDLE;
}

// As the POSIX platform looks: the spellings are the files whose names
// match without regard to case, and the name written and the refusal are
// openBulletinToRewrite's own (bulletinTarget).
int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  if (int error = fileOperation("look", name)) return error;
  std::string list;
  for (const std::string& existing : spellingsOf(name)) {
    if (look->spellings++ > 0) list += ", ";
    list += existing;
  }
  const BulletinTarget target = bulletinTarget(name);
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                list.c_str());
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s",
                target.name.c_str());
  return target.refusal;
}

int enterDirectory(const char* path) {
  platform.directoriesEntered.push_back(path);
  return 0;
}

bool boardLockHeldNow() { return false; }

// Both are logged and can fail as the file operations can: a failed path
// is one that cannot be learnt, a failed search one that cannot be made.
const char* workingDirectoryPath() {
  return fileOperation("path", ".") == 0 ? "/board" : nullptr;
}

bool holdsName(const char* name) {
  if (fileOperation("holds", name) != 0) return true;
  for (const auto& [existing, file] : platform.files) {
    if (strcasecmp(existing.c_str(), name) == 0) return true;
  }
  return false;
}

const char* lastFailureReason() { return failureReason.c_str(); }

void startConsole() { platform.consoleStarted = true; }

void quietConsole() { platform.consoleQuiet = true; }

void confineRun(const RunFiles& files) {
  ConfinementRequest& request = platform.confinement;
  request.made = true;
  request.afterConsoleStart = platform.consoleStarted;
  request.operationsBefore = platform.operations.size();
  request.files = {files.readOnlyInput, files.readWriteInput};
  request.files.insert(request.files.end(), files.bulletins,
                       files.bulletins + files.bulletinCount);
}

const char* confinementSummary() { return "none (the in-memory platform)"; }

void clearScreen() { consoleOutput("<clear>"); }

void setTextColour(int colour) {
  if (platform.consoleQuiet) return;
  platform.console += "<colour " + std::to_string(colour) + ">";
}

void consoleWrite(std::string_view text) { consoleOutput(text); }

void consoleWriteLine(std::string_view text) {
  consoleOutput(std::string(text) + "\n");
}

void writeStandardOutput(std::string_view text) {
  platform.standardOutput += text;
}

void writeStandardError(std::string_view text) {
  platform.standardError += text;
}

const char* standardOutputFailure() { return nullptr; }

void exitProcess(int status) { throw RunStopped{status}; }

// The fake models the POSIX platform, usage included.
const SystemUsage& SYSTEM_USAGE = POSIX_USAGE;
