// The platform layer on Windows, its files: the error mapping, handles,
// inputs and their same-file registry, bulletins. The console, the break
// key and the exit are platform_win32_console.cc's.

// windows.h and its error numbers come before every other header.
// clang-format off
#include "platform/windows/windows_api.h"
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/windows/windows_errors.h"

// The system's own text for the error, without its closing line end and
// full stop: the diagnostic line goes on behind it (" in FOLDER"), one
// sentence as on POSIX.
void describeSystemError(DWORD systemError, char (&text)[256]) {
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, systemError, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "system error %lu",
                  static_cast<unsigned long>(systemError));
    return;
  }
  text[length] = '\0';
}

namespace {

// --- Error codes -------------------------------------------------------------

// The numbers the error mapping counts on, as windows.h has them.
static_assert(WINDOWS_WRITE_PROTECT == ERROR_WRITE_PROTECT &&
              WINDOWS_GEN_FAILURE == ERROR_GEN_FAILURE &&
              WINDOWS_HANDLE_DISK_FULL == ERROR_HANDLE_DISK_FULL &&
              WINDOWS_DISK_FULL == SYSTEM_DISK_FULL);

void setSystemReason(DWORD systemError) {
  char text[256];
  describeSystemError(systemError, text);
  setFailureReason(text);
}

int mapSystemError(DWORD systemError) {
  setSystemReason(systemError);
  return codeForWindowsError(systemError);
}

int lastSystemError() { return mapSystemError(GetLastError()); }

// --- Handles -----------------------------------------------------------------

// FileHandle is a slot number in this table; the program never sees a HANDLE.
// It keeps one file open at a time, so a few slots are plenty.
constexpr int HANDLE_SLOTS = 8;
HANDLE openHandles[HANDLE_SLOTS] = {};

int keepHandle(HANDLE handle, FileHandle* file) {
  for (int slot = 0; slot < HANDLE_SLOTS; ++slot) {
    if (openHandles[slot] != nullptr) continue;
    openHandles[slot] = handle;
    *file = slot;
    return 0;
  }
  CloseHandle(handle);
  setFailureReason("too many open files");
  return ERROR_NO_FILE_HANDLE;
}

// The HANDLE behind a FileHandle, or nullptr (with the reason set) when the
// number stands for no open file.
HANDLE handleOf(FileHandle file) {
  if (file < 0 || file >= HANDLE_SLOTS || openHandles[file] == nullptr) {
    setSystemReason(SYSTEM_INVALID_HANDLE);
    return nullptr;
  }
  return openHandles[file];
}

// --- Files -------------------------------------------------------------------

bool isDirectory(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only a file on disk is an input: not a directory, device or pipe.
int checkRegularFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    setFailureReason("not a regular file");
    return ERROR_ACCESS_DENIED;
  }
  if (!GetFileInformationByHandle(handle, &information)) {
    return lastSystemError();
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    setFailureReason("is a directory");
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// --- Inputs and bulletins ---------------------------------------------------
// The inputs opened, by volume and file index: no bulletin may be the same
// file as one of them, whatever hard link joins them. Each input is first
// opened for its attributes only, sharing everything, and that handle stays
// open to the end of the run: it reads nothing and stands in no one's way,
// but it keeps the file's index from being given to another file, so a
// match on volume and index alone is the input.
struct InputIdentity {
  const char* name = nullptr;
  HANDLE held = INVALID_HANDLE_VALUE;
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

constexpr int MAX_INPUTS = 2;
InputIdentity inputs[MAX_INPUTS];

// ranker --check: inputs are opened for reading only.
bool lookingOnly = false;

constexpr DWORD SHARE_EVERYTHING =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identityOf(HANDLE handle, InputIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->indexHigh = information.nFileIndexHigh;
  identity->indexLow = information.nFileIndexLow;
  return true;
}

bool sameFile(const InputIdentity& a, const InputIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh &&
         a.indexLow == b.indexLow;
}

void rememberInput(const char* name, HANDLE held) {
  InputIdentity identity;
  identity.name = name;
  identity.held = held;
  if (!identityOf(held, &identity)) identity.name = nullptr;
  for (InputIdentity& input : inputs) {
    if (input.name == nullptr || std::strcmp(input.name, name) == 0) {
      if (input.held != INVALID_HANDLE_VALUE) CloseHandle(input.held);
      input = identity;
      return;
    }
  }
  CloseHandle(held);
}

// The input a bulletin's open file is, or null.
const InputIdentity* inputSameAs(HANDLE bulletin) {
  InputIdentity identity;
  if (!identityOf(bulletin, &identity)) return nullptr;
  for (const InputIdentity& input : inputs) {
    if (input.name != nullptr && sameFile(input, identity)) return &input;
  }
  return nullptr;
}

int refuseInputAsBulletin(const InputIdentity& input) {
  setFailureReason(sameFileAsInputReason(input.name));
  return ERROR_ACCESS_DENIED;
}

int openFailure(const char* name) {
  DWORD systemError = GetLastError();
  int code = mapSystemError(systemError);
  // Windows refuses a directory as access denied; say why.
  if (systemError == SYSTEM_ACCESS_DENIED && isDirectory(name)) {
    setFailureReason("is a directory");
  }
  return code;
}

// Whether the file's permission list grants this process `access`, asked
// of the system's access check with the process's own token: nothing is
// opened. True where the list cannot be read, so that the run's open
// decides, as it does for everything the check cannot see.
bool permissionsGrant(const char* name, DWORD access) {
  constexpr SECURITY_INFORMATION ASKED = OWNER_SECURITY_INFORMATION |
                                         GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION;
  alignas(8) static unsigned char descriptor[8192];
  DWORD needed = 0;
  if (!GetFileSecurityA(name, ASKED, descriptor, sizeof descriptor, &needed)) {
    return true;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
                        &token)) {
    return true;
  }
  HANDLE asThisUser = nullptr;
  BOOL duplicated = DuplicateToken(token, SecurityImpersonation, &asThisUser);
  CloseHandle(token);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges;
  DWORD privilegesLength = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  BOOL checked =
      AccessCheck(descriptor, asThisUser, access, &mapping, &privileges,
                  &privilegesLength, &granted, &allowed);
  CloseHandle(asThisUser);
  return !checked || allowed;
}

// What the run's open for writing would meet, for ranker --check, as far
// as the file's attributes and permission list tell: a read-only file and
// one this user may not write refuse it. Another program's sharing is not
// asked, so a run can still be refused what this passed.
int writeAccess(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastSystemError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
      permissionsGrant(name, GENERIC_WRITE)) {
    return 0;
  }
  return mapSystemError(SYSTEM_ACCESS_DENIED);
}

// The type is looked at through the attributes-only handle first, so a
// device or pipe in the file's place is never opened for reading or
// writing.
int openExisting(const char* name, DWORD access, DWORD sharing,
                 FileHandle* file) {
  HANDLE held =
      CreateFileA(name, FILE_READ_ATTRIBUTES, SHARE_EVERYTHING, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return openFailure(name);
  int error = checkRegularFile(held);
  if (error == 0 && lookingOnly && (access & GENERIC_WRITE) != 0) {
    error = writeAccess(name);
    access = GENERIC_READ;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (error == 0) {
    handle = CreateFileA(name, access, sharing, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) error = openFailure(name);
  }
  if (error != 0) {
    CloseHandle(held);
    return error;
  }
  rememberInput(name, held);
  return keepHandle(handle, file);
}

}  // namespace

int openForReading(const char* name, FileHandle* file) {
  return openExisting(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      file);
}

int openForReadWrite(const char* name, FileHandle* file) {
  // The host may hold its user file open, even for writing, while we read.
  return openExisting(name, GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      file);
}

void startLookingOnly() { lookingOnly = true; }

const SystemUsage& SYSTEM_USAGE = WINDOWS_USAGE;

int openBulletinToRewrite(const char* name, FileHandle* file) {
  // Windows matches names without regard to case and keeps the existing
  // file's spelling. The file is opened as it is, looked at, and only then
  // truncated, so that a bulletin that is an input is refused untouched.
  HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastSystemError();
  const InputIdentity* input = inputSameAs(handle);
  int error = input != nullptr ? refuseInputAsBulletin(*input) : 0;
  if (error == 0 && !SetEndOfFile(handle)) error = lastSystemError();
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  return keepHandle(handle, file);
}

// Whether the working folder's volume takes no writes (a write-protected
// disk, a read-only share), as the volume says of itself.
bool volumeIsReadOnly() {
  HANDLE folder = CreateFileA(".", 0, SHARE_EVERYTHING, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  BOOL known = GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr,
                                             nullptr, &flags, nullptr, 0);
  CloseHandle(folder);
  return known && (flags & FILE_READ_ONLY_VOLUME) != 0;
}

// What openBulletinToRewrite's open would meet, found without opening anything
// for writing: a read-only volume refuses it as write-protected; a
// directory, a read-only file and one whose permission list denies this
// user writing are refused as that open refuses them; a missing bulletin
// needs the folder's right to add a file. Another
// program's sharing is known only to an open: one for reading, sharing
// everything, finds a holder that lets nobody else in, and the note says a
// run would then stop with 32; a holder that lets others read but not write
// is not seen.
int writeOpenForeseen(const char* name, BulletinNameLook* look) {
  DWORD attributes = GetFileAttributesA(name);
  DWORD systemError =
      attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  if (systemError != 0 && systemError != SYSTEM_FILE_NOT_FOUND) {
    return mapSystemError(systemError);
  }
  if (volumeIsReadOnly()) return mapSystemError(ERROR_WRITE_PROTECT);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return permissionsGrant(".", FILE_ADD_FILE)
               ? 0
               : mapSystemError(SYSTEM_ACCESS_DENIED);
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) !=
          0 ||
      !permissionsGrant(name, GENERIC_WRITE)) {
    return mapSystemError(SYSTEM_ACCESS_DENIED);
  }
  HANDLE reading = CreateFileA(name, GENERIC_READ, SHARE_EVERYTHING, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reading != INVALID_HANDLE_VALUE) {
    CloseHandle(reading);
  } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
    std::snprintf(look->note, sizeof look->note,
                  "is held open now by another program that shares it with "
                  "none: a run would stop here with code 32 unless it is "
                  "let go first");
  }
  return 0;
}

// Windows matches names without regard to case, so one file answers to
// every spelling, and openBulletinToRewrite writes under the spelling that file
// has on disk: that is the name written, and the one spelling listed.
int lookAtBulletinName(const char* name, BulletinNameLook* look) {
  *look = BulletinNameLook{};
  const char* onDisk = name;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    onDisk = found.cFileName;
    look->spellings = 1;
  }
  std::snprintf(look->spellingList, sizeof look->spellingList, "%s",
                look->spellings > 0 ? onDisk : "");
  std::snprintf(look->writtenAs, sizeof look->writtenAs, "%s", onDisk);
  HANDLE existing = CreateFileA(name, 0, SHARE_EVERYTHING, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    const InputIdentity* input = inputSameAs(existing);
    CloseHandle(existing);
    if (input != nullptr) return refuseInputAsBulletin(*input);
  }
  return writeOpenForeseen(name, look);
}

int enterDirectory(const char* path) {
  return SetCurrentDirectoryA(path) ? 0 : lastSystemError();
}

// Windows keeps two runs apart by the files' sharing: no board lock.
bool boardLockHeldNow() { return false; }

const char* workingDirectoryPath() {
  static char path[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof path, path);
  return length > 0 && length < sizeof path ? path : nullptr;
}

bool holdsName(const char* name) {
  return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES ||
         GetLastError() != SYSTEM_FILE_NOT_FOUND;
}

int readBytes(FileHandle file, void* buffer, std::size_t wanted,
              std::size_t* got) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  DWORD chunk = wanted < (1u << 30) ? static_cast<DWORD>(wanted) : 1u << 30;
  DWORD count = 0;
  if (!ReadFile(handle, buffer, chunk, &count, nullptr)) {
    return lastSystemError();
  }
  *got = count;
  return 0;
}

int fileSize(FileHandle file, std::uint64_t* size) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle, &bytes)) return lastSystemError();
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return 0;
}

int writeBytes(FileHandle file, const void* bytes, std::size_t count) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD chunk = count < (1u << 30) ? static_cast<DWORD>(count) : 1u << 30;
    DWORD written = 0;
    if (!WriteFile(handle, next, chunk, &written, nullptr)) {
      return lastSystemError();
    }
    if (written < chunk) {
      setFailureReason("the file took fewer bytes than were written");
      return ERROR_DISK_FULL;
    }
    next += written;
    count -= written;
  }
  return 0;
}

int closeFile(FileHandle file) {
  HANDLE handle = handleOf(file);
  if (handle == nullptr) return ERROR_INVALID_HANDLE;
  // The slot is free whatever CloseHandle says: the handle is gone either way.
  openHandles[file] = nullptr;
  if (!CloseHandle(handle)) return lastSystemError();
  return 0;
}
