// The real POSIX platform against a temporary working directory: what the
// file operations return for what only a POSIX board directory can hold,
// and its own limits. What every platform must do with a name, letter
// cases included, is the contract test's (platform_contract_test.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// Every test runs in a fresh directory of its own, made the working
// directory for the test and removed afterwards.
class PlatformPosixTest : public testing::Test {
 protected:
  // Remembers the old working directory before moving, so the bare relative names used in the
  // tests resolve inside directory_.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(directory_.path());
  }

  // GoogleTest runs this before it destroys the fixture, so the process has already left the
  // directory when directory_ is destroyed.
  void TearDown() override { fs::current_path(previous_); }

  // Reads the whole file through the platform, in chunks of `chunk` bytes.
  static std::string readThrough(FileHandle file, std::size_t chunk) {
    // A read that succeeds with 0 bytes marks the end of the file. A failed read is recorded and
    // also ends the loop, returning what was gathered so far, so an error cannot make it spin. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string bytes;
    std::vector<char> buffer(chunk);
    for (;;) {
      std::size_t got = 0;
      int error = readBytes(file, buffer.data(), chunk, &got);
      EXPECT_EQ(error, 0);
      if (error != 0 || got == 0) return bytes;
      EXPECT_LE(got, chunk);
      bytes.append(buffer.data(), got);
    }
  }

 private:
  fs::path previous_;
  TemporaryDirectory directory_;
};

using OpenOperation = int (*)(const char*, FileHandle*);

struct OpenCase {
  const char* label;
  OpenOperation open;
};

// NoFreeFileHandleIsCode4 walks this table with a fixed count of 3, so a new entry needs its loops
// and its results array enlarged too.
const OpenCase OPEN_OPERATIONS[] = {
    {"openForReading", openForReading},
    {"openForReadWrite", openForReadWrite},
    {"openBulletinToRewrite", openBulletinToRewrite},
};

// --- Inputs that cannot be opened --------------------------------------------

TEST_F(PlatformPosixTest, InputsThatAreNotRegularFilesAreRefused) {
  ASSERT_EQ(mkdir("USERFILE.DAT", 0755), 0);
  ASSERT_EQ(mkfifo("RANKER.CFG", 0644), 0);
  struct Case {
    const char* label;
    OpenOperation open;
    const char* name;
    int expected;
  } cases[] = {
      {"missing file, read only", openForReading, "MISSING.CFG",
       ERROR_FILE_NOT_FOUND},
      {"missing file, read-write", openForReadWrite, "MISSING.DAT",
       ERROR_FILE_NOT_FOUND},
      {"directory, read only", openForReading, "USERFILE.DAT",
       ERROR_ACCESS_DENIED},
      {"directory, read-write", openForReadWrite, "USERFILE.DAT",
       ERROR_ACCESS_DENIED},
      // A FIFO with no writer would block an ordinary open for good.
      {"FIFO, read only", openForReading, "RANKER.CFG", ERROR_ACCESS_DENIED},
      {"FIFO, read-write", openForReadWrite, "RANKER.CFG", ERROR_ACCESS_DENIED},
      {"directory in a bulletin's place", openBulletinToRewrite, "USERFILE.DAT",
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reset for each case, so that a failed open which stored something in the handle would show
    // below.
    FileHandle file = NO_FILE;
    EXPECT_EQ(c.open(c.name, &file), c.expected);
    EXPECT_EQ(file, NO_FILE) << "the handle is set only on success";
  }
  // The comparison is by order as well as by name; neither MISSING.CFG nor MISSING.DAT may have
  // appeared.
  EXPECT_EQ(listDirectory("."),
            (std::vector<std::string>{"RANKER.CFG", "USERFILE.DAT"}))
      << "a failed open creates nothing";
}

TEST_F(PlatformPosixTest, NoFreeFileHandleIsCode4) {
  writeWholeFile("RANKER.CFG", "BOARD\r\n");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit at the lowest free descriptor leaves no descriptor to open.
  int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  // Closing the probe frees its number again, which makes it the lowest one that the next open
  // would be given.
  close(lowestFree);
  rlimit tight = saved;
  // The limit is one more than the highest descriptor allowed. If the probe got 5, then 0 to 4 are
  // all taken and a limit of 5 rules out 5 and above, so any open must fail. The hard limit is
  // left alone, so the soft one can be raised again afterwards without privilege.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int results[3];
  // The results are stored here and checked after the limit is restored: a fatal assertion in this
  // loop would return with the tight limit still in force for the rest of the process.
  for (int i = 0; i < 3; ++i) {
    FileHandle file = NO_FILE;
    results[i] = OPEN_OPERATIONS[i].open("RANKER.CFG", &file);
    if (results[i] == 0) closeFile(file);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(OPEN_OPERATIONS[i].label);
    EXPECT_EQ(results[i], ERROR_NO_FILE_HANDLE);
  }
}

// --- Reading --------------------------------------------------------------

TEST_F(PlatformPosixTest, ReadsAFileToItsEndInEitherMode) {
  std::string bytes;
  // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once, NUL, CR and
  // LF included. A read that stopped at or translated one of them would not match.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  writeWholeFile("USERFILE.DAT", bytes);
  struct Case {
    const char* label;
    OpenOperation open;
    std::size_t chunk;
  } cases[] = {
      {"read only, one record at a time", openForReading, 1048},
      {"read-write, one record at a time", openForReadWrite, 1048},
      {"read only, more than the file holds", openForReading, 5000},
      {"read-write, odd chunks", openForReadWrite, 7},
  };
  // The chunk sizes put the end of the file in different places. With full reads, 1048 gives 1048,
  // 1048 and 904 bytes; 7 gives 428 whole chunks and a last one of 4; 5000 asks for more than the
  // 3000 there are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle file = NO_FILE;
    ASSERT_EQ(c.open("USERFILE.DAT", &file), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(fileSize(file, &size), 0);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(readThrough(file, c.chunk), bytes);
    // Starts at 1 so that the 0 expected below has to come from readBytes itself.
    std::size_t got = 1;
    char spare[16];
    EXPECT_EQ(readBytes(file, spare, sizeof spare, &got), 0)
        << "reading at the end is no failure";
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(closeFile(file), 0);
  }
  EXPECT_EQ(readWholeFile("USERFILE.DAT"), bytes)
      << "opening read-write changes nothing";
}

TEST_F(PlatformPosixTest, AnEmptyFileHasSizeZeroAndEndsAtOnce) {
  writeWholeFile("USERFILE.DAT", "");
  FileHandle file = NO_FILE;
  ASSERT_EQ(openForReadWrite("USERFILE.DAT", &file), 0);
  // Both size and got start at 1, so a call that succeeded without storing its result would be
  // caught.
  std::uint64_t size = 1;
  EXPECT_EQ(fileSize(file, &size), 0);
  EXPECT_EQ(size, 0u);
  char buffer[1048];
  std::size_t got = 1;
  EXPECT_EQ(readBytes(file, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(closeFile(file), 0);
}

// --- Writing --------------------------------------------------------------

// Several bulletins open at once are each cut to their own length.
TEST_F(PlatformPosixTest, EachOpenBulletinIsCutToWhatWasWrittenToIt) {
  const char* const names[] = {"A.ANS", "B.ANS", "C.ANS", "D.ANS", "E.ANS"};
  // All five files are opened before the first write, and all are written before the first close,
  // so each handle's written length has to be kept apart from the others'.
  FileHandle files[5];
  for (int i = 0; i < 5; ++i) {
    writeWholeFile(names[i], std::string(4000, 'x'));
    ASSERT_EQ(openBulletinToRewrite(names[i], &files[i]), 0);
  }
  for (int i = 0; i < 5; ++i) {
    // File i gets the first i letters of "rows": A.ANS gets nothing and must end empty, C.ANS gets
    // "ro", E.ANS gets all four. Each replaces 4000 earlier bytes.
    ASSERT_EQ(writeBytes(files[i], "rows", static_cast<std::size_t>(i)), 0);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(closeFile(files[i]), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(readWholeFile(names[i]), std::string("rows").substr(0, i));
  }
}

TEST_F(PlatformPosixTest, AWriteToAFullDiskIsCode101) {
  // On Linux /dev/full accepts an open but fails every write with "no space left". The link lets
  // the bulletin's name lead there, so no real disk has to be filled.
  fs::create_symlink("/dev/full", "ZTIME.ANS");
  FileHandle file = NO_FILE;
  ASSERT_EQ(openBulletinToRewrite("ZTIME.ANS", &file), 0);
  EXPECT_EQ(writeBytes(file, "row", 3), ERROR_DISK_FULL);
  // The failed write does not carry over into the close, which still reports success.
  EXPECT_EQ(closeFile(file), 0);
}

// --- Handles that are not open --------------------------------------------

TEST_F(PlatformPosixTest, AHandleThatIsNotOpenIsCode6) {
  writeWholeFile("RANKER.CFG", "BOARD\r\n");
  // Nothing is opened after the close, so the closed number stays free.
  FileHandle readOnly = NO_FILE;
  ASSERT_EQ(openForReading("RANKER.CFG", &readOnly), 0);
  FileHandle closed = NO_FILE;
  // Opened second and closed at once while readOnly stays open, so the two handles have different
  // numbers and the calls on the closed one cannot reach the open file.
  ASSERT_EQ(openForReading("RANKER.CFG", &closed), 0);
  ASSERT_EQ(closeFile(closed), 0);

  char buffer[8];
  std::size_t got = 0;
  std::uint64_t size = 0;
  EXPECT_EQ(readBytes(closed, buffer, sizeof buffer, &got),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(fileSize(closed, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(writeBytes(closed, "x", 1), ERROR_INVALID_HANDLE);
  // This handle is open, yet it gives the same code as a closed one; POSIX likewise reports EBADF
  // for both.
  EXPECT_EQ(writeBytes(readOnly, "x", 1), ERROR_INVALID_HANDLE)
      << "a handle opened for reading takes no writes";
  EXPECT_EQ(closeFile(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closeFile(NO_FILE), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closeFile(readOnly), 0);
  // The refused writes must have left the file's bytes as they were.
  EXPECT_EQ(readWholeFile("RANKER.CFG"), "BOARD\r\n");
}

}  // namespace
