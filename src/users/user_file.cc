#include "users/user_file.h"

#include <cstring>
#include <string>

#include "base/stop_run.h"
#include "platform/error_codes.h"

namespace {

std::size_t bufferedBytes(const UserFile& userFile) {
  return userFile.bufferEnd - userFile.bufferStart;
}

// How much the next read asks for: the buffer's room behind the bytes it
// holds, at most FIRST_READ_BYTES while the scan is in the file's first
// FIRST_READS_END bytes. The read is cut back to end on a page boundary of
// the file when that leaves it anything to bring, so that each read copies
// whole pages of the page cache even after the first reads, whose ends
// fall inside a record.
std::size_t readRequest(const UserFile& userFile) {
  std::uint64_t position = userFile.consumed + bufferedBytes(userFile);
  std::size_t wanted = sizeof userFile.buffer - userFile.bufferEnd;
  if (position < FIRST_READS_END && wanted > FIRST_READ_BYTES) {
    wanted = FIRST_READ_BYTES;
  }
  std::size_t pastPageEnd = (position + wanted) % FILE_PAGE_SIZE;
  if (wanted > pastPageEnd) wanted -= pastPageEnd;
  return wanted;
}

// One read behind the buffered bytes; returns the bytes it brought. A read
// that brings fewer than it asked for makes the next end test ask for the
// file's size.
std::size_t readMore(UserFile& userFile) {
  std::size_t wanted = readRequest(userFile);
  std::size_t got = 0;
  int error = readBytes(userFile.file, userFile.buffer + userFile.bufferEnd,
                        wanted, &got);
  if (error != 0) stopRun(error, SITE_USER_FILE_READ, USER_FILE_NAME);
  userFile.bufferEnd += got;
  userFile.sizeDecidesEnd = got < wanted;
  return got;
}

// Moves the unread tail to the front and reads behind it until a whole
// record is there. A read that brings nothing means the file ended inside
// a record. The tail goes just far enough in that the read behind it
// starts on a cache line: the system's copy into the buffer is about 1 %
// faster so on a large board.
void refillForOneRecord(UserFile& userFile) {
  std::size_t kept = bufferedBytes(userFile);
  std::size_t front =
      (CACHE_LINE_SIZE - kept % CACHE_LINE_SIZE) % CACHE_LINE_SIZE;
  std::memmove(userFile.buffer + front, userFile.buffer + userFile.bufferStart,
               kept);
  userFile.bufferStart = front;
  userFile.bufferEnd = front + kept;
  while (bufferedBytes(userFile) < USER_RECORD_SIZE) {
    if (readMore(userFile) == 0) {
      const std::string detail =
          "the file ends inside a record (its size is not a multiple of " +
          std::to_string(USER_RECORD_SIZE) + " bytes)";
      stopRun(ERROR_SHORT_READ, SITE_USER_FILE_SHORT, USER_FILE_NAME,
              detail.c_str());
    }
  }
}

}  // namespace

void openUserFile(UserFile& userFile) {
  userFile.consumed = 0;
  userFile.bufferStart = 0;
  userFile.bufferEnd = 0;
  userFile.sizeDecidesEnd = true;
  int error = openForReadWrite(USER_FILE_NAME, &userFile.file);
  if (error != 0) stopRun(error, SITE_USER_FILE_OPEN, USER_FILE_NAME);
}

bool endOfUserFile(UserFile& userFile) {
  if (bufferedBytes(userFile) > 0) return false;
  if (userFile.sizeDecidesEnd) {
    std::uint64_t size = 0;
    int error = fileSize(userFile.file, &size);
    if (error != 0) stopRun(error, SITE_USER_FILE_SIZE, USER_FILE_NAME);
    return userFile.consumed >= size;
  }
  // The buffer is empty, so the file's position is the bytes consumed.
  userFile.bufferStart = 0;
  userFile.bufferEnd = 0;
  return readMore(userFile) == 0;
}

UserRecord readUserRecord(UserFile& userFile) {
  if (bufferedBytes(userFile) < USER_RECORD_SIZE) refillForOneRecord(userFile);
  UserRecord record{userFile.buffer + userFile.bufferStart};
  userFile.bufferStart += USER_RECORD_SIZE;
  userFile.consumed += USER_RECORD_SIZE;
  return record;
}

UserRecordBatch nextUserRecords(UserFile& userFile) {
  UserRecordBatch batch{readUserRecord(userFile).bytes, 1};
  std::size_t more = bufferedBytes(userFile) / USER_RECORD_SIZE;
  userFile.bufferStart += more * USER_RECORD_SIZE;
  userFile.consumed += more * USER_RECORD_SIZE;
  batch.count += more;
  return batch;
}

void closeUserFile(UserFile& userFile) {
  int error = closeFile(userFile.file);
  userFile.file = NO_FILE;
  if (error != 0) stopRun(error, SITE_USER_FILE_CLOSE, USER_FILE_NAME);
}
