// The real POSIX platform against a temporary working directory: what the
// file operations return for the files a sysop's board directory can hold,
// and how names are matched without regard to letter case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Every test runs in a fresh directory of its own, made the working
// directory for the test and removed afterwards.
class PlatformPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    std::string pattern =
        (fs::temp_directory_path() / "ranker-platform-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    fs::current_path(directory_);
  }

  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }

  static void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << name;
  }

  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in the working directory, sorted.
  static std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reads the whole file through the platform, in chunks of `chunk` bytes.
  static std::string readThrough(FileHandle file, std::size_t chunk) {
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
  fs::path directory_;
};

using OpenOperation = int (*)(const char*, FileHandle*);

struct OpenCase {
  const char* label;
  OpenOperation open;
};

const OpenCase OPEN_OPERATIONS[] = {
    {"openForReading", openForReading},
    {"openForReadWrite", openForReadWrite},
    {"createOrTruncate", createOrTruncate},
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
      {"directory in a bulletin's place", createOrTruncate, "USERFILE.DAT",
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle file = NO_FILE;
    EXPECT_EQ(c.open(c.name, &file), c.expected);
    EXPECT_EQ(file, NO_FILE) << "the handle is set only on success";
  }
  EXPECT_EQ(listing(), (std::vector<std::string>{"RANKER.CFG", "USERFILE.DAT"}))
      << "a failed open creates nothing";
}

TEST_F(PlatformPosixTest, NoFreeFileHandleIsCode4) {
  writeFile("RANKER.CFG", "BOARD\r\n");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit at the lowest free descriptor leaves no descriptor to open.
  int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int results[3];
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
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  writeFile("USERFILE.DAT", bytes);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle file = NO_FILE;
    ASSERT_EQ(c.open("USERFILE.DAT", &file), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(fileSize(file, &size), 0);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(readThrough(file, c.chunk), bytes);
    std::size_t got = 1;
    char spare[16];
    EXPECT_EQ(readBytes(file, spare, sizeof spare, &got), 0)
        << "reading at the end is no failure";
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(closeFile(file), 0);
  }
  EXPECT_EQ(readFile("USERFILE.DAT"), bytes)
      << "opening read-write changes nothing";
}

TEST_F(PlatformPosixTest, AnEmptyFileHasSizeZeroAndEndsAtOnce) {
  writeFile("USERFILE.DAT", "");
  FileHandle file = NO_FILE;
  ASSERT_EQ(openForReadWrite("USERFILE.DAT", &file), 0);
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

TEST_F(PlatformPosixTest, CreateOrTruncateReplacesALongerFile) {
  writeFile("ZTIME.TXT", std::string(5000, 'x'));
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZTIME.TXT", &file), 0);
  EXPECT_EQ(writeBytes(file, "new\r\n", 5), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(readFile("ZTIME.TXT"), "new\r\n");
}

TEST_F(PlatformPosixTest,
       CreateOrTruncateOfAnExistingFileWritesNothingUntilAsked) {
  writeFile("ZTIME.ANS", "old contents");
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZTIME.ANS", &file), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(readFile("ZTIME.ANS"), "");
}

// Only files made by createOrTruncate are cut to what was written: an input
// opened read-write and closed part way through keeps every byte.
TEST_F(PlatformPosixTest, AnInputClosedPartWayKeepsItsLength) {
  const std::string bytes(3 * 1048, 'u');
  writeFile("USERFILE.DAT", bytes);
  FileHandle file = NO_FILE;
  ASSERT_EQ(openForReadWrite("USERFILE.DAT", &file), 0);
  char buffer[100];
  std::size_t got = 0;
  ASSERT_EQ(readBytes(file, buffer, sizeof buffer, &got), 0);
  ASSERT_EQ(got, sizeof buffer);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(readFile("USERFILE.DAT"), bytes);
}

// Several bulletins open at once are each cut to their own length.
TEST_F(PlatformPosixTest, EachOpenBulletinIsCutToWhatWasWrittenToIt) {
  const char* const names[] = {"A.ANS", "B.ANS", "C.ANS", "D.ANS", "E.ANS"};
  FileHandle files[5];
  for (int i = 0; i < 5; ++i) {
    writeFile(names[i], std::string(4000, 'x'));
    ASSERT_EQ(createOrTruncate(names[i], &files[i]), 0);
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(writeBytes(files[i], "rows", static_cast<std::size_t>(i)), 0);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(closeFile(files[i]), 0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(readFile(names[i]), std::string("rows").substr(0, i));
  }
}

TEST_F(PlatformPosixTest, AWriteToAFullDiskIsCode101) {
  fs::create_symlink("/dev/full", "ZTIME.ANS");
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZTIME.ANS", &file), 0);
  EXPECT_EQ(writeBytes(file, "row", 3), ERROR_DISK_FULL);
  EXPECT_EQ(closeFile(file), 0);
}

// --- Handles that are not open --------------------------------------------

TEST_F(PlatformPosixTest, AHandleThatIsNotOpenIsCode6) {
  writeFile("RANKER.CFG", "BOARD\r\n");
  // Nothing is opened after the close, so the closed number stays free.
  FileHandle readOnly = NO_FILE;
  ASSERT_EQ(openForReading("RANKER.CFG", &readOnly), 0);
  FileHandle closed = NO_FILE;
  ASSERT_EQ(openForReading("RANKER.CFG", &closed), 0);
  ASSERT_EQ(closeFile(closed), 0);

  char buffer[8];
  std::size_t got = 0;
  std::uint64_t size = 0;
  EXPECT_EQ(readBytes(closed, buffer, sizeof buffer, &got),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(fileSize(closed, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(writeBytes(closed, "x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(writeBytes(readOnly, "x", 1), ERROR_INVALID_HANDLE)
      << "a handle opened for reading takes no writes";
  EXPECT_EQ(closeFile(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closeFile(NO_FILE), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closeFile(readOnly), 0);
  EXPECT_EQ(readFile("RANKER.CFG"), "BOARD\r\n");
}

// --- Letter case ----------------------------------------------------------

TEST_F(PlatformPosixTest, AnInputFoundOnlyInAnotherCaseIsOpened) {
  writeFile("userfile.dat", "lower");
  for (const OpenCase& c : OPEN_OPERATIONS) {
    if (c.open == createOrTruncate) continue;
    SCOPED_TRACE(c.label);
    FileHandle file = NO_FILE;
    ASSERT_EQ(c.open("USERFILE.DAT", &file), 0);
    EXPECT_EQ(readThrough(file, 64), "lower");
    EXPECT_EQ(closeFile(file), 0);
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"userfile.dat"});
}

TEST_F(PlatformPosixTest, TheExactNameWinsOverOtherCases) {
  for (const char* name : {"USERFILE.DAT", "ZTIME.ANS"}) {
    std::string lower = name;
    std::string mixed = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    mixed[1] = static_cast<char>(std::tolower(mixed[1]));
    writeFile(name, "exact");
    writeFile(lower, "lower");
    writeFile(mixed, "mixed");
  }
  FileHandle file = NO_FILE;
  ASSERT_EQ(openForReadWrite("USERFILE.DAT", &file), 0);
  EXPECT_EQ(readThrough(file, 64), "exact");
  EXPECT_EQ(closeFile(file), 0);
  ASSERT_EQ(createOrTruncate("ZTIME.ANS", &file), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(readFile("ZTIME.ANS"), "");
  EXPECT_EQ(readFile("ztime.ans"), "lower");
  EXPECT_EQ(readFile("ZtIME.ANS"), "mixed");
}

TEST_F(PlatformPosixTest,
       SeveralOtherCasesOfAnInputAreFileNotFoundNamingThemAll) {
  writeFile("userfile.dat", "lower");
  writeFile("UserFile.Dat", "mixed");
  for (const OpenCase& c : OPEN_OPERATIONS) {
    if (c.open == createOrTruncate) continue;
    SCOPED_TRACE(c.label);
    FileHandle file = NO_FILE;
    EXPECT_EQ(c.open("USERFILE.DAT", &file), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file, NO_FILE);
    std::string reason = lastFailureReason();
    EXPECT_NE(reason.find("userfile.dat"), std::string::npos) << reason;
    EXPECT_NE(reason.find("UserFile.Dat"), std::string::npos) << reason;
  }
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"UserFile.Dat", "userfile.dat"}));
  EXPECT_EQ(readFile("userfile.dat"), "lower");
  EXPECT_EQ(readFile("UserFile.Dat"), "mixed");
}

TEST_F(PlatformPosixTest, ABulletinInAnotherCaseIsTruncatedUnderItsOwnName) {
  writeFile("zcalls.ans", std::string(3000, 'o'));
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZCAllS.ANS", &file), 0);
  EXPECT_EQ(writeBytes(file, "new", 3), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(listing(), std::vector<std::string>{"zcalls.ans"});
  EXPECT_EQ(readFile("zcalls.ans"), "new");
}

// Neither of two earlier case variants is the one to replace: the bulletin
// is made under the host's own spelling and both stay as they were.
TEST_F(PlatformPosixTest, ABulletinWithSeveralOtherCasesTakesTheNameAsSpelt) {
  writeFile("ztime.ans", "lower");
  writeFile("Ztime.ans", "mixed");
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZTIME.ANS", &file), 0);
  EXPECT_EQ(writeBytes(file, "new", 3), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"ZTIME.ANS", "Ztime.ans", "ztime.ans"}));
  EXPECT_EQ(readFile("ZTIME.ANS"), "new");
  EXPECT_EQ(readFile("ztime.ans"), "lower");
  EXPECT_EQ(readFile("Ztime.ans"), "mixed");
}

TEST_F(PlatformPosixTest, ANewBulletinTakesTheNameAsSpelt) {
  writeFile("ZCALLS.TXT", "another file, not a case variant");
  FileHandle file = NO_FILE;
  ASSERT_EQ(createOrTruncate("ZCAllS.ANS", &file), 0);
  EXPECT_EQ(writeBytes(file, "new", 3), 0);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"ZCALLS.TXT", "ZCAllS.ANS"}));
  EXPECT_EQ(readFile("ZCAllS.ANS"), "new");
  EXPECT_EQ(readFile("ZCALLS.TXT"), "another file, not a case variant");
}

}  // namespace
