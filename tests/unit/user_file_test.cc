// Walking USERFILE.DAT record by record: records arrive whole, unchanged and
// in file order, however the reads come in, and a partial record, a missing
// or refused file, or a failed operation stops the run with its code.
#include "users/user_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/stop_run.h"
#include "platform/error_codes.h"
#include "support/fake_checks.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"

namespace {

constexpr std::size_t RECORD = 1048;

// Every byte depends on its position in the file, so a record that comes
// shifted, repeated, or with bytes of its neighbour shows at once. The
// ranges the host keeps for itself hold arbitrary bytes this way too.
std::string patternFile(std::size_t bytes, std::uint32_t seed = 0) {
  std::string file(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    auto mixed = static_cast<std::uint32_t>((i + seed) * 2654435761u);
    file[i] = static_cast<char>((mixed >> 24) ^ (i / RECORD));
  }
  return file;
}

std::string recordOf(const std::string& file, std::size_t index) {
  return file.substr(index * RECORD, RECORD);
}

std::string& fileBytes() { return fakePlatform().files["USERFILE.DAT"].bytes; }

void expectReport(int code, FailureSite site) {
  expectStopReport(code, site, "USERFILE.DAT");
}

struct Scan {
  std::vector<std::string> records;
  int status = 0;  // 0 when the file was read to its end and closed
};

class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakePlatform();
    userFile = std::make_unique<UserFile>();
  }

  // Reads the next record and keeps its bytes, as the buffer holds them
  // only until the next read.
  void readOne() {
    UserRecord next = readUserRecord(*userFile);
    record.assign(reinterpret_cast<const char*>(next.bytes), RECORD);
  }

  const std::string& recordBytes() const { return record; }

  // The run's calling order: open; ask for the end before every read; close.
  // `between` runs after each record, with the number delivered so far.
  template <typename Between>
  Scan scan(Between between) {
    Scan result;
    const auto walk = [&] {
      openUserFile(*userFile);
      while (!endOfUserFile(*userFile)) {
        readOne();
        result.records.push_back(recordBytes());
        between(result.records.size());
      }
      closeUserFile(*userFile);
    };
    result.status = stopStatusOf(walk).value_or(0);
    return result;
  }
  Scan scan() {
    return scan([](std::size_t) {});
  }

  // The scan as the run makes it: all the buffered records, a batch at a time.
  Scan scanByBatches() {
    Scan result;
    const auto walk = [&] {
      openUserFile(*userFile);
      while (!endOfUserFile(*userFile)) {
        UserRecordBatch batch = nextUserRecords(*userFile);
        EXPECT_GE(batch.count, 1u);
        for (std::size_t k = 0; k < batch.count; ++k) {
          result.records.emplace_back(
              reinterpret_cast<const char*>(batch.first + k * RECORD), RECORD);
        }
      }
      closeUserFile(*userFile);
    };
    result.status = stopStatusOf(walk).value_or(0);
    return result;
  }

  std::unique_ptr<UserFile> userFile;
  std::string record;  // the last one read
};

TEST_F(UserFileTest, EmptyFileEndsAtOnceWithoutARead) {
  addFakeFile("USERFILE.DAT", "");
  Scan result = scan();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.records.empty());
  EXPECT_EQ(countOperations("read USERFILE.DAT"), 0);
  EXPECT_EQ(countOperations("close USERFILE.DAT"), 1);
  EXPECT_EQ(fakePlatform().openFiles, 0);
  EXPECT_EQ(fakePlatform().standardOutput, "");
}

// Whole files of n records, with reads that hand out at most readLimit
// bytes: 1, 1000 and 1049 put record boundaries inside reads, 70000 is
// neither a multiple of the record size nor of the reader's buffer, and the
// larger files need several buffer loads.
TEST_F(UserFileTest, DeliversEveryWholeRecordUnchangedInFileOrder) {
  constexpr std::size_t LOAD = USER_FILE_BUFFER_RECORDS;
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t readLimit;
  };
  const Case cases[] = {
      {"one record", 1, SIZE_MAX},
      {"three records", 3, SIZE_MAX},
      {"300 records", 300, SIZE_MAX},
      {"one buffer load exactly", LOAD, SIZE_MAX},
      {"one record more than a buffer load", LOAD + 1, SIZE_MAX},
      {"two and a half buffer loads", 2 * LOAD + LOAD / 2, SIZE_MAX},
      {"buffer load and 2 records, 1 byte a read", LOAD + 2, 1},
      {"two and a half loads, 1000 bytes a read", 2 * LOAD + LOAD / 2, 1000},
      {"two and a half loads, 1049 bytes a read", 2 * LOAD + LOAD / 2, 1049},
      {"two and a half loads, 70000 bytes a read", 2 * LOAD + LOAD / 2, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFakePlatform();
    const std::string file = patternFile(c.records * RECORD);
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;
    Scan result = scan();
    ASSERT_EQ(result.status, 0) << fakePlatform().standardError;
    ASSERT_EQ(result.records.size(), c.records);
    for (std::size_t k = 0; k < c.records; ++k) {
      if (result.records[k] != recordOf(file, k)) {
        ADD_FAILURE() << "record " << k + 1 << " differs";
        break;
      }
    }
    EXPECT_EQ(countOperations("close USERFILE.DAT"), 1);
    EXPECT_EQ(fileBytes(), file);
  }
}

// Walking the buffer's records a batch at a time is the record-by-record
// walk: the same records, the same end or stop, the same file operations
// in the same order, whole files and partial ones, whatever the reads.
TEST_F(UserFileTest, BatchesOfBufferedRecordsAreTheRecordByRecordWalk) {
  constexpr std::size_t LOAD = USER_FILE_BUFFER_RECORDS;
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t readLimit;
  };
  const Case cases[] = {
      {"empty file", 0, SIZE_MAX},
      {"one record", RECORD, SIZE_MAX},
      {"one buffer load exactly", LOAD * RECORD, SIZE_MAX},
      {"two and a half loads", (2 * LOAD + LOAD / 2) * RECORD, SIZE_MAX},
      {"two and a half loads, 1049 bytes a read",
       (2 * LOAD + LOAD / 2) * RECORD, 1049},
      {"two and a half loads, 70000 bytes a read",
       (2 * LOAD + LOAD / 2) * RECORD, 70000},
      {"a load and 500 bytes", LOAD * RECORD + 500, SIZE_MAX},
      {"130 records and 500 bytes, 1000 bytes a read", 130 * RECORD + 500,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = patternFile(c.bytes);
    SetUp();
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;
    const Scan byRecord = scan();
    const std::vector<std::string> byRecordLog = fakePlatform().operations;

    SetUp();
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;
    const Scan byBatch = scanByBatches();
    EXPECT_EQ(byBatch.status, byRecord.status);
    EXPECT_EQ(byBatch.records.size(), byRecord.records.size());
    EXPECT_TRUE(byBatch.records == byRecord.records) << "records differ";
    EXPECT_EQ(fakePlatform().operations, byRecordLog);
  }
}

// n whole records and r more bytes: the n records arrive, the end is not
// reported, and the next read stops the run with 100.
TEST_F(UserFileTest, PartialLastRecordStopsWithShortRead) {
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t extra;
    std::size_t readLimit;
  };
  const Case cases[] = {
      {"1 byte, shorter than one record", 0, 1, SIZE_MAX},
      {"1047 bytes, shorter than one record", 0, 1047, SIZE_MAX},
      {"2 records and 1 byte", 2, 1, SIZE_MAX},
      {"2 records and 1047 bytes", 2, 1047, SIZE_MAX},
      {"a buffer load and 500 bytes", USER_FILE_BUFFER_RECORDS, 500, SIZE_MAX},
      {"130 records and 500 bytes, 1000 bytes a read", 130, 500, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string file = patternFile(c.records * RECORD + c.extra);
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;

    const std::optional<int> early = stopStatusOf([&] {
      openUserFile(*userFile);
      for (std::size_t k = 0; k < c.records; ++k) {
        ASSERT_FALSE(endOfUserFile(*userFile)) << "record " << k + 1;
        readOne();
        ASSERT_EQ(recordBytes(), recordOf(file, k)) << "record " << k + 1;
      }
      EXPECT_FALSE(endOfUserFile(*userFile)) << "bytes are left";
    });
    ASSERT_FALSE(early.has_value()) << "stopped early with " << *early;
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(stopStatusOf([&] { readOne(); }), ERROR_SHORT_READ);
    expectReport(ERROR_SHORT_READ, SITE_USER_FILE_SHORT);
  }
}

// The file is asked for read-and-write access, so a file the host keeps
// read-only is refused, like a directory in its place or no file at all.
TEST_F(UserFileTest, OpenIsRefusedForAMissingDirectoryOrReadOnlyFile) {
  struct Case {
    const char* name;
    bool present;
    bool isDirectory;
    bool readOnly;
    int status;
  };
  const Case cases[] = {
      {"missing file", false, false, false, ERROR_FILE_NOT_FOUND},
      {"directory in its place", true, true, false, ERROR_ACCESS_DENIED},
      {"read-only file", true, false, true, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.present) {
      addFakeFile("USERFILE.DAT", patternFile(2 * RECORD));
      fakePlatform().files["USERFILE.DAT"].isDirectory = c.isDirectory;
      fakePlatform().files["USERFILE.DAT"].readOnly = c.readOnly;
    }
    Scan result = scan();
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.records.empty());
    expectReport(c.status, SITE_USER_FILE_OPEN);
    // The open, then the stop's questions of the directory, for its line.
    EXPECT_EQ(
        fakePlatform().operations,
        (std::vector<std::string>{"open-rw USERFILE.DAT", "path .",
                                  "holds RANKER.CFG", "holds USERFILE.DAT"}));
    EXPECT_EQ(fakePlatform().files.count("USERFILE.DAT"), c.present ? 1u : 0u)
        << "the file is never created";
  }
}

TEST_F(UserFileTest, IsOpenedForReadWriteAndNeverWritten) {
  const std::string file = patternFile(3 * RECORD);
  addFakeFile("USERFILE.DAT", file);
  ASSERT_EQ(scan().status, 0);
  const std::vector<std::string>& log = fakePlatform().operations;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "open-rw USERFILE.DAT");
  EXPECT_EQ(countOperations("open-rw USERFILE.DAT"), 1);
  EXPECT_EQ(log.back(), "close USERFILE.DAT");
  EXPECT_EQ(countOperations("close USERFILE.DAT"), 1);
  EXPECT_EQ(countOperations("write USERFILE.DAT"), 0);
  EXPECT_EQ(countOperations("create USERFILE.DAT"), 0);
  EXPECT_EQ(fakePlatform().openFiles, 0);
  EXPECT_EQ(fileBytes(), file);
}

// Each operation of a clean scan made to fail in turn, sizes and reads
// among them (1000 bytes a read, so there are many): the run stops with the
// injected code, at the site of that operation, and only whole records
// read before it were delivered.
TEST_F(UserFileTest, FailedFileOperationStopsWithItsCode) {
  const std::string file = patternFile(3 * RECORD);
  Scan result;
  const std::vector<std::string> cleanLog = sweepFailedOperations({
      .setUp =
          [&] {
            SetUp();
            addFakeFile("USERFILE.DAT", file);
            fakePlatform().readLimit = 1000;
          },
      .body =
          [&] {
            result = scan();
            return result.status;
          },
      .siteOf =
          [](const std::string& operation) {
            if (operation.starts_with("open")) return SITE_USER_FILE_OPEN;
            if (operation.starts_with("size")) return SITE_USER_FILE_SIZE;
            if (operation.starts_with("read")) return SITE_USER_FILE_READ;
            return SITE_USER_FILE_CLOSE;
          },
      .codes = {ERROR_ACCESS_DENIED, ERROR_NOT_READY, ERROR_GENERAL_FAILURE,
                ERROR_NO_FILE_HANDLE},
      .checkStop =
          [&](const std::string&) {
            ASSERT_LE(result.records.size(), 3u);
            for (std::size_t k = 0; k < result.records.size(); ++k) {
              EXPECT_EQ(result.records[k], recordOf(file, k));
            }
          },
  });
  EXPECT_GT(std::count(cleanLog.begin(), cleanLog.end(), "read USERFILE.DAT"),
            3);
  EXPECT_GT(std::count(cleanLog.begin(), cleanLog.end(), "size USERFILE.DAT"),
            0);
}

// Nothing guards against the host changing the file during the scan. Bytes
// appended or cut off between two records: every record that arrives holds
// exactly the bytes the file held at its place, and the scan ends cleanly
// or stops with 100, never with anything else.
TEST_F(UserFileTest, FileChangedDuringTheScanDeliversOnlyExactRecords) {
  struct Case {
    const char* name;
    std::size_t records;    // at the start
    std::size_t after;      // the change comes after this many records
    std::size_t finalSize;  // bytes, appended to or cut back to
    std::size_t readLimit;
    bool wholeGrowth;  // grown by whole records: every one must arrive
  };
  const Case cases[] = {
      {"grows by 2 records", 3, 1, 5 * RECORD, SIZE_MAX, true},
      {"grows by 2 records, 1000 bytes a read", 3, 1, 5 * RECORD, 1000, true},
      {"grows at its end", 3, 3, 6 * RECORD, SIZE_MAX, true},
      {"grows past a buffer load", 3, 2,
       (USER_FILE_BUFFER_RECORDS + 7) * RECORD, 70000, true},
      {"grows by half a record", 3, 2, 3 * RECORD + 524, SIZE_MAX, false},
      {"grows by half a record, 1000 bytes a read", 3, 2, 3 * RECORD + 524,
       1000, false},
      {"shrinks by 2 records", 5, 1, 3 * RECORD, SIZE_MAX, false},
      {"shrinks by 2 records, 1000 bytes a read", 5, 1, 3 * RECORD, 1000,
       false},
      {"shrinks into a record, 1000 bytes a read", 5, 1, 2 * RECORD + 524, 1000,
       false},
      {"shrinks to the records already read", 5, 2, 2 * RECORD, RECORD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The grown file begins with the original, so both agree on every place
    // they share; a shrunk file is a prefix of the original.
    const std::string original = patternFile(c.records * RECORD);
    const std::string longer =
        c.finalSize > original.size() ? patternFile(c.finalSize) : original;
    addFakeFile("USERFILE.DAT", original);
    fakePlatform().readLimit = c.readLimit;
    Scan result = scan([&](std::size_t delivered) {
      if (delivered == c.after) fileBytes() = longer.substr(0, c.finalSize);
    });
    EXPECT_TRUE(result.status == 0 || result.status == ERROR_SHORT_READ)
        << "status " << result.status << ": " << fakePlatform().standardError;
    ASSERT_GE(result.records.size(), c.after);
    ASSERT_LE(result.records.size() * RECORD, longer.size());
    for (std::size_t k = 0; k < result.records.size(); ++k) {
      EXPECT_EQ(result.records[k], recordOf(longer, k)) << "record " << k + 1;
    }
    if (c.wholeGrowth) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.records.size(), c.finalSize / RECORD);
    }
  }
}

}  // namespace

namespace {

// The file's size is asked for only where a read cannot answer the end
// test: before the first read, and after a read that brought fewer bytes
// than it asked for; after a full read with the buffer used up, the next
// read answers it, bringing nothing exactly at the end. So a whole board
// read in full reads asks for its size once or twice, not once per read.
TEST_F(UserFileTest, SizeIsAskedOnlyBeforeTheFirstReadAndAfterAShortOne) {
  constexpr std::size_t LOAD = USER_FILE_BUFFER_RECORDS;
  // 58368 records end where a full read ends: 32 first reads of 128 KiB
  // bring 4 MiB, then 107 reads of 130 pages each, for a record's tail is
  // always in the buffer, until the end falls on a record's end again.
  constexpr std::size_t ENDS_AT_A_FULL_READ = 58368;
  static_assert(ENDS_AT_A_FULL_READ * RECORD ==
                FIRST_READS_END + 107 * 130 * FILE_PAGE_SIZE);
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t readLimit;
    int sizes;  // the sizes asked for; -1: as many as the short reads need
  };
  const Case cases[] = {
      {"empty file", 0, SIZE_MAX, 1},
      {"one record", RECORD, SIZE_MAX, 2},
      {"1000 records", 1000 * RECORD, SIZE_MAX, 2},
      {"6000 records, past the first reads", 6000 * RECORD, SIZE_MAX, 2},
      {"ends at a full read", ENDS_AT_A_FULL_READ * RECORD, SIZE_MAX, 1},
      {"two and a half loads, 70000 bytes a read",
       (2 * LOAD + LOAD / 2) * RECORD, 70000, -1},
      {"130 records, 1049 bytes a read", 130 * RECORD, 1049, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string file = patternFile(c.bytes);
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;
    const Scan result = scanByBatches();
    ASSERT_EQ(result.status, 0) << fakePlatform().standardError;
    ASSERT_EQ(result.records.size(), c.bytes / RECORD);

    const std::vector<FakePlatform::Read>& reads = fakePlatform().reads;
    std::size_t readsSeen = 0;
    bool lastReadWasShort = true;  // before the first read
    int sizes = 0;
    for (const std::string& operation : fakePlatform().operations) {
      if (operation == "size USERFILE.DAT") {
        EXPECT_TRUE(lastReadWasShort) << "a size after full read " << readsSeen;
        lastReadWasShort = false;  // a second size in a row is one too many
        ++sizes;
      } else if (operation == "read USERFILE.DAT") {
        ASSERT_LT(readsSeen, reads.size());
        const FakePlatform::Read& read = reads[readsSeen++];
        lastReadWasShort = read.got < read.wanted;
      }
    }
    if (c.sizes >= 0) {
      EXPECT_EQ(sizes, c.sizes);
    }
    EXPECT_EQ(readsSeen, reads.size());
    // Where the last read was full, a read that brought nothing ended it.
    if (!reads.empty() && c.sizes == 1) {
      EXPECT_EQ(reads.back().got, 0u);
    }
  }
}

// While the scan is in the file's first FIRST_READS_END bytes a read asks
// for at most FIRST_READ_BYTES, so a small board fills only the start of
// the buffer, about a quarter of its pages; beyond, the reads take nearly
// the whole buffer. A full read ends on a page boundary of the file, and
// each read here starts on a cache line of the buffer (only a read that
// must complete a record after a short one does not).
TEST_F(UserFileTest, FirstReadsFillOnlyTheStartOfTheBuffer) {
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t mostBufferBytes;  // the most of the buffer any read fills
  };
  const Case cases[] = {
      {"1000 records", 1000, FIRST_READ_BYTES + RECORD + CACHE_LINE_SIZE},
      {"4000 records, the first reads' end inside the last",
       FIRST_READS_END / RECORD, FIRST_READ_BYTES + RECORD + CACHE_LINE_SIZE},
      {"6000 records", 6000, sizeof UserFile::buffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    addFakeFile("USERFILE.DAT", patternFile(c.records * RECORD));
    ASSERT_EQ(scanByBatches().status, 0) << fakePlatform().standardError;
    std::size_t mostFilled = 0;
    for (const FakePlatform::Read& read : fakePlatform().reads) {
      const auto* into = static_cast<const unsigned char*>(read.into);
      const std::size_t filledTo =
          static_cast<std::size_t>(into - userFile->buffer) + read.got;
      mostFilled = std::max(mostFilled, filledTo);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(into) % CACHE_LINE_SIZE, 0u)
          << "at " << read.position;
      if (read.position < FIRST_READS_END) {
        EXPECT_LE(read.wanted, FIRST_READ_BYTES) << "at " << read.position;
      } else {
        EXPECT_GT(read.wanted,
                  sizeof UserFile::buffer - FILE_PAGE_SIZE - RECORD)
            << "at " << read.position;
      }
      if (read.got == read.wanted) {
        EXPECT_EQ((read.position + read.got) % FILE_PAGE_SIZE, 0u)
            << "at " << read.position;
      }
    }
    EXPECT_LE(mostFilled, c.mostBufferBytes);
    if (c.records * RECORD > FIRST_READS_END) {
      EXPECT_GT(mostFilled, sizeof UserFile::buffer - FILE_PAGE_SIZE);
    }
  }
}

}  // namespace
