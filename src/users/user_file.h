// Walking the user file, one record at a time, in file order.
//
// The records reach the caller one by one, exactly as if each were read on
// its own, but the bytes come in through one fixed buffer of many records,
// so a large file costs few system calls and memory stays the same whatever
// the file's size. The file is opened read-write, as the host expects of
// its users, and is never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/input_names.h"
#include "platform/platform.h"
#include "users/user_record.h"

// Records fetched per read: 512 records, 524 KiB. That is exactly 131 pages
// of 4 KiB, and it is about the size of a current processor's second-level
// cache, where the records are decoded right after the system copied them.
// Larger buffers save little on a large file and cost a small board the
// time to clear them at the start.
constexpr std::size_t USER_FILE_BUFFER_RECORDS = 512;
constexpr std::size_t FILE_PAGE_SIZE = 4096;
constexpr std::size_t CACHE_LINE_SIZE = 64;
static_assert(USER_FILE_BUFFER_RECORDS * USER_RECORD_SIZE % FILE_PAGE_SIZE ==
              0);

// The first reads ask for only 128 KiB, until the scan has passed 4 MiB of
// the file. The kernel hands out each page of the buffer, zeroed, on its
// first touch, so a small board that filled the whole buffer paid for 131
// page faults where it needs about 33; a large board makes 24 reads more,
// which cost it under 1 %. No file size is needed to decide it.
constexpr std::size_t FIRST_READ_BYTES = 128 * 1024;
constexpr std::uint64_t FIRST_READS_END = 4 * 1024 * 1024;
static_assert(FIRST_READ_BYTES % FILE_PAGE_SIZE == 0);

struct UserFile {
  FileHandle file = NO_FILE;
  std::uint64_t consumed = 0;  // bytes handed out as records so far
  std::size_t bufferStart = 0;
  std::size_t bufferEnd = 0;
  // True when the next end test with an empty buffer asks for the file's
  // size: at the start and after a read that brought fewer bytes than it
  // asked for. Otherwise a read answers the end test itself.
  bool sizeDecidesEnd = true;
  // Aligned to a cache line explicitly: a large board's run is 4 to 6 %
  // slower with the buffer off that alignment, as any field added above
  // would otherwise leave it.
  alignas(CACHE_LINE_SIZE) unsigned char buffer[USER_FILE_BUFFER_RECORDS *
                                                USER_RECORD_SIZE];
};

// Opens USERFILE.DAT in the working directory; stops the run on failure.
void openUserFile(UserFile& userFile);

// True when the bytes consumed reach the file's current size. With bytes
// buffered the answer is no at once. With the buffer empty the file's
// position is the bytes consumed, so a read answers the question as the
// size would: it brings nothing exactly when the size is at most the bytes
// consumed, and otherwise it fills the buffer for the records that follow.
// The size is asked for only where a read cannot stand in for it: before
// the first read, so that an empty file ends without a read, and after a
// short read, where the file ended, or grows or shrinks under the scan.
bool endOfUserFile(UserFile& userFile);

// The next 1048 bytes, where they lie in the buffer: valid until the next
// read or the close. Stops the run with 100 when fewer remain, or with the
// system's code when the read fails.
UserRecord readUserRecord(UserFile& userFile);

// Every whole record now buffered, at least one, where they lie: the same
// records, checks and stops as that many calls of endOfUserFile and
// readUserRecord in turn, which find them buffered and make no system call.
// Valid until the next read or the close. Walking the buffer's records in
// one loop spares the scan those two calls for every record.
struct UserRecordBatch {
  const unsigned char* first;  // record k is at first + k * USER_RECORD_SIZE
  std::size_t count;
};
UserRecordBatch nextUserRecords(UserFile& userFile);

void closeUserFile(UserFile& userFile);

// The scan: opens the user file, hands every record to `step` in file
// order and closes the file; stops the run as the calls above do. A run
// ranks each record, ranker --check counts it: one walk for both, so what
// the check reports is what the run reads.
template <typename RecordStep>
void forEachUserRecord(UserFile& userFile, RecordStep step) {
  openUserFile(userFile);
  while (!endOfUserFile(userFile)) {
    // The records are read where they lie in the buffer, all that it
    // holds at a time: only a few of their 1048 bytes are looked at.
    UserRecordBatch batch = nextUserRecords(userFile);
    for (std::size_t k = 0; k < batch.count; ++k) {
      step(UserRecord{batch.first + k * USER_RECORD_SIZE});
    }
  }
  closeUserFile(userFile);
}
