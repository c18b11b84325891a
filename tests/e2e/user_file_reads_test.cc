// The system calls the real program makes on the user file, as strace sees
// them: small reads while the scan is in the file's first 4 MiB, nearly
// the whole buffer after; and the file's status taken during the scan only
// where a read cannot answer the end test, not once per read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/board.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t FIRST_READ = 128 * 1024;
constexpr std::size_t FIRST_READS_END = 4 * 1024 * 1024;
constexpr std::size_t BUFFER = 512 * USER_RECORD_SIZE;

// One call on the user file's descriptor: a read, with the bytes it asked
// for and what it returned, or a status.
struct UserFileCall {
  bool isRead;
  std::size_t asked;
  long returned;
};

bool straceWorks() {
  return !findProgram("strace").empty() &&
         runProcess({"strace", "-qq", "-o", "/dev/null", "true"}, "/")
                 .exitStatus == 0;
}

// "read(3</path/USERFILE.DAT>, "..."..., 131072) = 131072": the calls
// made on the user file after its open, in order.
std::vector<UserFileCall> userFileCalls(const fs::path& trace) {
  std::vector<UserFileCall> calls;
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("USERFILE.DAT>") == std::string::npos) continue;
    const std::size_t result = line.rfind(" = ");
    if (result == std::string::npos) continue;
    const long returned = std::atol(line.c_str() + result + 3);
    if (line.starts_with("read(")) {
      const std::size_t asked = line.rfind(", ", result);
      calls.push_back({true, std::stoul(line.substr(asked + 2)), returned});
    } else if (line.starts_with("newfstatat(") || line.starts_with("fstat(") ||
               line.starts_with("statx(")) {
      calls.push_back({false, 0, returned});
    }
  }
  return calls;
}

TEST(UserFileReads, SmallFirstReadsAndAStatusOnlyAfterTheShortLastRead) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing or cannot trace here";
  // 6000 records: 32 first reads of 128 KiB, then reads of nearly the
  // whole buffer, the last one short.
  constexpr std::size_t RECORDS = 6000;
  std::string users;
  for (std::size_t i = 0; i < RECORDS; ++i) {
    UserListingEntry user;
    user.name = "USER " + std::to_string(i);
    user.level = 50;
    user.credits = static_cast<std::int32_t>(i * 7919 % 10007);
    users += encodeUserRecord(user, '\xEE');
  }
  Board board;
  board.put("RANKER.CFG", STANDARD_CONFIGURATION);
  board.put("USERFILE.DAT", users);
  TemporaryDirectory traceDirectory;
  const fs::path trace = traceDirectory.path() / "trace";
  // Leak checking at exit cannot work under a tracer; nothing else differs.
  const ProcessResult result = runProcess(
      {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-y", "-e",
       "trace=read,fstat,newfstatat,statx", "-o", trace.string(), RANKER_PATH},
      board.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const std::vector<UserFileCall> calls = userFileCalls(trace);
  std::size_t firstRead = 0;
  while (firstRead < calls.size() && !calls[firstRead].isRead) ++firstRead;
  ASSERT_LT(firstRead, calls.size()) << "no read of USERFILE.DAT traced";
  EXPECT_GE(firstRead, 1u) << "the status before the first read";

  std::size_t position = 0;
  int reads = 0;
  int statusesDuringTheScan = 0;
  for (std::size_t i = firstRead; i < calls.size(); ++i) {
    const UserFileCall& call = calls[i];
    if (!call.isRead) {
      ++statusesDuringTheScan;
      ASSERT_TRUE(calls[i - 1].isRead);
      EXPECT_LT(calls[i - 1].returned, static_cast<long>(calls[i - 1].asked))
          << "a status after a full read";
      continue;
    }
    ++reads;
    if (position < FIRST_READS_END) {
      EXPECT_EQ(call.asked, FIRST_READ) << "at " << position;
    } else {
      EXPECT_GT(call.asked, BUFFER - 4096 - USER_RECORD_SIZE)
          << "at " << position;
    }
    ASSERT_GE(call.returned, 0);
    position += static_cast<std::size_t>(call.returned);
  }
  EXPECT_EQ(position, RECORDS * USER_RECORD_SIZE);
  // After the first reads each read brings 130 pages: a record's tail stays
  // in front of it, and the read ends on a page boundary of the file.
  constexpr std::size_t LATER_READ = BUFFER - 4096;
  constexpr std::size_t LATER_READS =
      (RECORDS * USER_RECORD_SIZE - FIRST_READS_END + LATER_READ - 1) /
      LATER_READ;
  EXPECT_EQ(reads,
            static_cast<int>(FIRST_READS_END / FIRST_READ + LATER_READS));
  EXPECT_EQ(statusesDuringTheScan, 1);
  EXPECT_FALSE(calls.back().isRead) << "the end found by the status";
}

}  // namespace
