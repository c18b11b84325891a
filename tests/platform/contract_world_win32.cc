// The contract's world on the real Windows platform, under wine on the
// build host: a temporary folder the test process works in. The file
// system matches names without regard to case, so one name is one file
// whatever its letter case.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/contract_world.h"

namespace {

std::string folder;
char previous[MAX_PATH + 1];

// The names in the working folder as the file system spells them.
std::vector<std::string> names() {
  std::vector<std::string> found;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA("*", &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") found.push_back(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "contract world: %s %s failed: %lu\n", what,
               name.c_str(), static_cast<unsigned long>(GetLastError()));
  std::abort();
}

}  // namespace

namespace contract {

const char* worldName() { return "the Windows platform"; }

void enterEmptyDirectory() {
  char temporary[MAX_PATH];
  if (GetTempPathA(MAX_PATH, temporary) == 0) fail("GetTempPath", "");
  // Under wine, test programs run side by side can have the same process
  // number: the next free name is taken.
  const std::string stem = std::string(temporary) + "ranker-contract-" +
                           std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0;; ++attempt) {
    folder =
        stem + std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
    if (CreateDirectoryA(folder.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      fail("CreateDirectory", folder);
    }
  }
  if (GetCurrentDirectoryA(sizeof previous, previous) == 0) {
    fail("GetCurrentDirectory", "");
  }
  if (!SetCurrentDirectoryA(folder.c_str()))
    fail("SetCurrentDirectory", folder);
}

std::string directoryPath() { return folder; }

void leaveDirectory() {
  for (const std::string& name : names()) {
    SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(name.c_str())) RemoveDirectoryA(name.c_str());
  }
  SetCurrentDirectoryA(previous);
  RemoveDirectoryA(folder.c_str());
}

void putFile(const std::string& name, const std::string& bytes) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFile", name);
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr) ||
      written != bytes.size()) {
    fail("WriteFile", name);
  }
  CloseHandle(file);
}

Refusal putReadOnlyFile(const std::string& name, const std::string& bytes) {
  putFile(name, bytes);
  if (!SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY)) {
    fail("SetFileAttributes", name);
  }
  // Wine run by root passes over the attribute, as root passes over modes.
  HANDLE writable =
      CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writable != INVALID_HANDLE_VALUE) {
    CloseHandle(writable);
    return "a read-only file can be written here (wine run by root)";
  }
  return {};
}

void putDirectory(const std::string& name) {
  if (!CreateDirectoryA(name.c_str(), nullptr)) fail("CreateDirectory", name);
}

Refusal putFifo(const std::string&) {
  return "a Windows folder holds no FIFOs";
}

Entries entries() {
  Entries found;
  for (const std::string& name : names()) {
    Entry& entry = found[name];
    DWORD attributes = GetFileAttributesA(name.c_str());
    entry.isDirectory = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (entry.isDirectory) continue;
    HANDLE file =
        CreateFileA(name.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("CreateFile", name);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      entry.bytes.append(chunk, got);
    }
    CloseHandle(file);
  }
  return found;
}

bool distinguishesLetterCase() { return false; }

Refusal failWritesPast(std::size_t) {
  return "the Windows world has no way to make a write fail part way";
}

void writesMayPassAgain() {}

}  // namespace contract
