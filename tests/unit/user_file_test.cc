// Walking USERFILE.DAT record by record: records arrive whole, unchanged and
// in file order, however the reads come in, and a partial record, a missing
// or refused file, or a failed operation stops the run with its code.
#include "users/user_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "support/fake_platform.h"

namespace {

constexpr std::size_t RECORD = 1048;

// Every byte depends on its position in the file, so a record that comes
// shifted, repeated, or with bytes of its neighbour shows at once.
std::string patternFile(std::size_t bytes) {
  std::string file(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    auto mixed = static_cast<std::uint32_t>(i * 2654435761u);
    file[i] = static_cast<char>((mixed >> 24) ^ (i / RECORD));
  }
  return file;
}

std::string recordOf(const std::string& file, std::size_t index) {
  return file.substr(index * RECORD, RECORD);
}

// True for "Runtime error CCC at SSSS:OOOO." CR LF with the given code and
// any location of four upper-case hexadecimal digits on each side.
bool isReportLine(const std::string& text, int code) {
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", code);
  const std::string head = std::string("Runtime error ") + digits + " at ";
  const std::string shape = head + "HHHH:HHHH.\r\n";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool location = i >= head.size() && shape[i] == 'H';
    bool hex = (text[i] >= '0' && text[i] <= '9') ||
               (text[i] >= 'A' && text[i] <= 'F');
    if (location ? !hex : text[i] != shape[i]) return false;
  }
  return true;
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
    record = std::make_unique<UserRecord>();
  }

  // The run's calling order: open; ask for the end before every read; close.
  Scan scan() {
    Scan result;
    try {
      openUserFile(*userFile);
      while (!endOfUserFile(*userFile)) {
        readUserRecord(*userFile, *record);
        result.records.emplace_back(reinterpret_cast<char*>(record->bytes),
                                    RECORD);
      }
      closeUserFile(*userFile);
    } catch (const RunStopped& stop) {
      result.status = stop.status;
    }
    return result;
  }

  static long count(const std::string& operation) {
    const std::vector<std::string>& log = fakePlatform().operations;
    return std::count(log.begin(), log.end(), operation);
  }

  static void expectReport(int code) {
    EXPECT_TRUE(isReportLine(fakePlatform().standardOutput, code))
        << "report: \"" << fakePlatform().standardOutput << "\"";
    EXPECT_NE(fakePlatform().standardError.find("USERFILE.DAT"),
              std::string::npos)
        << fakePlatform().standardError;
  }

  std::unique_ptr<UserFile> userFile;
  std::unique_ptr<UserRecord> record;
};

TEST_F(UserFileTest, EmptyFileEndsAtOnceWithoutARead) {
  addFakeFile("USERFILE.DAT", "");
  Scan result = scan();
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.records.empty());
  EXPECT_EQ(count("read USERFILE.DAT"), 0);
  EXPECT_EQ(count("close USERFILE.DAT"), 1);
  EXPECT_EQ(fakePlatform().openFiles, 0);
}

// Whole files of n records, with reads that hand out at most readLimit
// bytes: 1049 and 1000 put record boundaries inside reads, 70000 is neither
// a multiple of the record size nor of the reader's buffer, 300 records
// need several buffer loads.
TEST_F(UserFileTest, DeliversEveryWholeRecordUnchangedInFileOrder) {
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t readLimit;
  };
  const Case cases[] = {
      {"one record", 1, SIZE_MAX},
      {"three records", 3, SIZE_MAX},
      {"one buffer load exactly", USER_FILE_BUFFER_RECORDS, SIZE_MAX},
      {"one record more than a buffer load", USER_FILE_BUFFER_RECORDS + 1,
       SIZE_MAX},
      {"300 records", 300, SIZE_MAX},
      {"300 records, 1 byte a read", 300, 1},
      {"300 records, 1000 bytes a read", 300, 1000},
      {"300 records, 1049 bytes a read", 300, 1049},
      {"300 records, 70000 bytes a read", 300, 70000},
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
    EXPECT_EQ(count("close USERFILE.DAT"), 1);
    EXPECT_EQ(fakePlatform().files["USERFILE.DAT"].bytes, file);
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
      {"130 records and 500 bytes", 130, 500, SIZE_MAX},
      {"130 records and 500 bytes, 1000 bytes a read", 130, 500, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetFakePlatform();
    const std::string file = patternFile(c.records * RECORD + c.extra);
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = c.readLimit;

    try {
      openUserFile(*userFile);
      for (std::size_t k = 0; k < c.records; ++k) {
        ASSERT_FALSE(endOfUserFile(*userFile));
        readUserRecord(*userFile, *record);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(record->bytes), RECORD),
                  recordOf(file, k))
            << "record " << k + 1;
      }
      EXPECT_FALSE(endOfUserFile(*userFile)) << "bytes are left";
    } catch (const RunStopped& stop) {
      FAIL() << "stopped early with " << stop.status;
    }
    int status = 0;
    try {
      readUserRecord(*userFile, *record);
    } catch (const RunStopped& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, ERROR_SHORT_READ);
    expectReport(ERROR_SHORT_READ);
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
    resetFakePlatform();
    if (c.present) {
      addFakeFile("USERFILE.DAT", patternFile(2 * RECORD));
      fakePlatform().files["USERFILE.DAT"].isDirectory = c.isDirectory;
      fakePlatform().files["USERFILE.DAT"].readOnly = c.readOnly;
    }
    Scan result = scan();
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.records.empty());
    expectReport(c.status);
    EXPECT_EQ(fakePlatform().operations,
              std::vector<std::string>{"open-rw USERFILE.DAT"});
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
  EXPECT_EQ(count("open-rw USERFILE.DAT"), 1);
  EXPECT_EQ(log.back(), "close USERFILE.DAT");
  EXPECT_EQ(count("write USERFILE.DAT"), 0);
  EXPECT_EQ(count("create USERFILE.DAT"), 0);
  EXPECT_EQ(fakePlatform().files["USERFILE.DAT"].bytes, file);
}

// Each operation of a clean scan made to fail in turn, sizes and reads
// among them (1000 bytes a read, so there are many): the run stops with the
// injected code.
TEST_F(UserFileTest, FailedFileOperationStopsWithItsCode) {
  const std::string file = patternFile(3 * RECORD);
  addFakeFile("USERFILE.DAT", file);
  fakePlatform().readLimit = 1000;
  ASSERT_EQ(scan().status, 0);
  const std::vector<std::string> cleanLog = fakePlatform().operations;
  ASSERT_GT(count("read USERFILE.DAT"), 3);
  ASSERT_GT(count("size USERFILE.DAT"), 0);

  const int codes[] = {ERROR_NO_FILE_HANDLE, ERROR_ACCESS_DENIED,
                       ERROR_NOT_READY, ERROR_GENERAL_FAILURE};
  for (std::size_t n = 1; n <= cleanLog.size(); ++n) {
    int code = codes[n % 4];
    SCOPED_TRACE("operation " + std::to_string(n) + ": " + cleanLog[n - 1]);
    resetFakePlatform();
    addFakeFile("USERFILE.DAT", file);
    fakePlatform().readLimit = 1000;
    fakePlatform().failAt = static_cast<int>(n);
    fakePlatform().failCode = code;
    Scan result = scan();
    EXPECT_EQ(result.status, code);
    EXPECT_EQ(fakePlatform().faultsInjected, 1);
    EXPECT_EQ(fakePlatform().operations.size(), n) << "nothing runs after";
    expectReport(code);
    for (std::size_t k = 0; k < result.records.size(); ++k) {
      EXPECT_EQ(result.records[k], recordOf(file, k));
    }
  }
}

}  // namespace
