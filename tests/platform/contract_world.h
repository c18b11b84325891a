// The world a platform's file contract is checked in: an empty working
// directory of the test's own, and the means to put files there and look at
// them without going through platform.h. One adapter per implementation
// (contract_world_posix.cc, contract_world_fake.cc, contract_world_win32.cc)
// is linked with the one contract test (platform_contract_test.cc).
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace contract {

// What the adapter cannot make says why; empty when it can.
using Refusal = std::string;

// What the directory holds under one name.
struct Entry {
  bool isDirectory = false;
  std::string bytes;    // a regular file's
  bool isFifo = false;  // never opened to be read
  bool operator==(const Entry&) const = default;
};

using Entries = std::map<std::string, Entry>;

// The implementation's name, for the test's messages.
const char* worldName();

// Makes a fresh, empty working directory the platform's, and leaves it.
void enterEmptyDirectory();
void leaveDirectory();
// That directory's path, as the system names it, learnt when it was made.
std::string directoryPath();

void putFile(const std::string& name, const std::string& bytes);
// A file this process may read but not write, even as an administrator.
Refusal putReadOnlyFile(const std::string& name, const std::string& bytes);
void putDirectory(const std::string& name);
// A FIFO that nobody reads.
Refusal putFifo(const std::string& name);

// Every entry of the working directory by its name as spelt on disk.
Entries entries();

// Whether two names differing in letter case only can be two files.
bool distinguishesLetterCase();

// From now on, until writesMayPassAgain, a write that would store bytes
// at or past byte `size` of its file fails and stores none there, as on a
// full disk.
Refusal failWritesPast(std::size_t size);
void writesMayPassAgain();

}  // namespace contract
