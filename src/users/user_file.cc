#include "users/user_file.h"

#include <cstring>

#include "base/stop_run.h"
#include "platform/error_codes.h"

namespace {

std::size_t bufferedBytes(const UserFile& userFile) {
  return userFile.bufferEnd - userFile.bufferStart;
}

// Moves the unread tail to the front and reads behind it until a whole
// record is there. A read that brings nothing means the file ended inside
// a record.
void refillForOneRecord(UserFile& userFile) {
  std::size_t kept = bufferedBytes(userFile);
  std::memmove(userFile.buffer, userFile.buffer + userFile.bufferStart, kept);
  userFile.bufferStart = 0;
  userFile.bufferEnd = kept;
  while (bufferedBytes(userFile) < USER_RECORD_SIZE) {
    std::size_t got = 0;
    int error = readBytes(userFile.file, userFile.buffer + userFile.bufferEnd,
                          sizeof userFile.buffer - userFile.bufferEnd, &got);
    if (error != 0) stopRun(error, SITE_USER_FILE_READ, USER_FILE_NAME);
    if (got == 0) {
      stopRun(ERROR_SHORT_READ, SITE_USER_FILE_SHORT, USER_FILE_NAME,
              "the file ends inside a record (its size is not a multiple "
              "of 1048 bytes)");
    }
    userFile.bufferEnd += got;
  }
}

}  // namespace

void openUserFile(UserFile& userFile) {
  userFile.consumed = 0;
  userFile.bufferStart = 0;
  userFile.bufferEnd = 0;
  int error = openForReadWrite(USER_FILE_NAME, &userFile.file);
  if (error != 0) stopRun(error, SITE_USER_FILE_OPEN, USER_FILE_NAME);
}

bool endOfUserFile(UserFile& userFile) {
  // Bytes already buffered are bytes the file holds; only when the buffer
  // is used up is the file's current size asked for.
  if (bufferedBytes(userFile) > 0) return false;
  std::uint64_t size = 0;
  int error = fileSize(userFile.file, &size);
  if (error != 0) stopRun(error, SITE_USER_FILE_SIZE, USER_FILE_NAME);
  return userFile.consumed >= size;
}

UserRecord readUserRecord(UserFile& userFile) {
  if (bufferedBytes(userFile) < USER_RECORD_SIZE) refillForOneRecord(userFile);
  UserRecord record{userFile.buffer + userFile.bufferStart};
  userFile.bufferStart += USER_RECORD_SIZE;
  userFile.consumed += USER_RECORD_SIZE;
  return record;
}

UserRecordRun nextUserRecords(UserFile& userFile) {
  UserRecordRun run{readUserRecord(userFile).bytes, 1};
  std::size_t more = bufferedBytes(userFile) / USER_RECORD_SIZE;
  userFile.bufferStart += more * USER_RECORD_SIZE;
  userFile.consumed += more * USER_RECORD_SIZE;
  run.count += more;
  return run;
}

void closeUserFile(UserFile& userFile) {
  int error = closeFile(userFile.file);
  userFile.file = NO_FILE;
  if (error != 0) stopRun(error, SITE_USER_FILE_CLOSE, USER_FILE_NAME);
}
