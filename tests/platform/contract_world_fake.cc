// The contract's world in the in-memory fake: its map of files, emptied
// for each directory. The fake tells letter cases apart as POSIX does.
#include "platform/contract_world.h"
#include "platform/error_codes.h"
#include "support/fake_platform.h"

namespace contract {

const char* worldName() { return "the in-memory fake"; }

void enterEmptyDirectory() { resetFakePlatform(); }

void leaveDirectory() { resetFakePlatform(); }

// The fake's one directory.
std::string directoryPath() { return "/board"; }

void putFile(const std::string& name, const std::string& bytes) {
  addFakeFile(name, bytes);
}

Refusal putReadOnlyFile(const std::string& name, const std::string& bytes) {
  addFakeFile(name, bytes);
  fakePlatform().files[name].readOnly = true;
  return {};
}

void putDirectory(const std::string& name) {
  addFakeFile(name, "");
  fakePlatform().files[name].isDirectory = true;
}

Refusal putFifo(const std::string&) {
  return "the in-memory fake holds no FIFOs";
}

Entries entries() {
  Entries found;
  for (const auto& [name, file] : fakePlatform().files) {
    found[name] = {file.isDirectory, file.isDirectory ? "" : file.bytes, false};
  }
  return found;
}

bool distinguishesLetterCase() { return true; }

// The fake fails operations by their number: the next one, which the
// contract test makes the write.
Refusal failWritesPast(std::size_t) {
  FakePlatform& platform = fakePlatform();
  platform.failAt = static_cast<int>(platform.operations.size()) + 1;
  platform.failCode = ERROR_DISK_FULL;
  platform.persistent = false;
  return {};
}

void writesMayPassAgain() { fakePlatform().failAt = 0; }

}  // namespace contract
