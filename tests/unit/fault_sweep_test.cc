// The countdown fault sweep: make the n-th file operation of a complete run
// fail, for every operation of the clean run, once alone and once with
// every later operation failing too, and check each stop against the
// promise made to sysops: the right code and report, a line on standard
// error naming the file, the inputs unchanged, no stray file, the
// categories before the failure new, the ones after it untouched, and the
// bulletin being written its earlier version or a beginning of this run's,
// never bytes of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bulletins/catalogue.h"
#include "platform/error_codes.h"
#include "run/run.h"
#include "support/expected_text.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"
#include "user_listing.h"

namespace {

const std::string CONFIG = "SWEEP BOARD\r\n200\r\n10\r\n";
// Longer than any new bulletin, so a bulletin rewritten but not cut shows
// the earlier run's tail behind this run's bytes.
const std::string EARLIER =
    "bulletin left by an earlier run" + std::string(3000, '.') + "\r\n";

// A dozen users, handed out a few records a read (the fake's read limit),
// so the scan reads several times and a record straddles two reads.
constexpr int USERS = 12;
constexpr std::size_t READ_LIMIT = 3 * 1048 + 100;

std::string userFile() {
  std::string bytes;
  for (int i = 0; i < USERS; ++i) {
    UserListingEntry user;
    user.name = "USER " + std::to_string(i);
    user.level = static_cast<std::int16_t>(20 + 17 * i % 200);
    user.uploadCount = i;
    user.totalTime = 7 * i;
    user.callCount = i % 13;
    bytes += encodeUserRecord(user, static_cast<char>(i));
  }
  return bytes;
}

struct OperationKind {
  std::string prefix;  // as the fake logs it, up to the file name
  int code;            // the code injected for it
};

// A realistic code for each kind of operation.
const OperationKind KINDS[] = {
    {"open-read ", ERROR_ACCESS_DENIED}, {"open-rw ", ERROR_NO_FILE_HANDLE},
    {"read ", ERROR_GENERAL_FAILURE},    {"size ", ERROR_INVALID_HANDLE},
    {"create ", ERROR_WRITE_PROTECTED},  {"write ", ERROR_DISK_FULL},
    {"close ", ERROR_NOT_READY},
};

// The report's location for each operation on each file, written out here
// rather than taken from the program's sites.
FailureSite expectedLocation(const std::string& operation) {
  struct Site {
    const char* operation;
    FailureSite location;
  };
  static const Site SITES[] = {
      {"open-read RANKER.CFG", {0x0001, 0x0010}},
      {"read RANKER.CFG", {0x0001, 0x0020}},
      {"close RANKER.CFG", {0x0001, 0x0040}},
      {"open-rw USERFILE.DAT", {0x0002, 0x0010}},
      {"size USERFILE.DAT", {0x0002, 0x0018}},
      {"read USERFILE.DAT", {0x0002, 0x0020}},
      {"close USERFILE.DAT", {0x0002, 0x0030}},
  };
  for (const Site& site : SITES) {
    if (operation == site.operation) return site.location;
  }
  bool colour = operation.ends_with(".ANS");
  if (operation.starts_with("create "))
    return colour ? FailureSite{0x0003, 0x0010} : FailureSite{0x0003, 0x0030};
  if (operation.starts_with("write "))
    return colour ? FailureSite{0x0003, 0x0018} : FailureSite{0x0003, 0x0038};
  if (operation.starts_with("close "))
    return colour ? FailureSite{0x0003, 0x0020} : FailureSite{0x0003, 0x0040};
  ADD_FAILURE() << "unknown operation " << operation;
  return FailureSite{0xFFFF, 0xFFFF};
}

std::string bulletinName(int category, bool colour) {
  return std::string(CATEGORY_CATALOGUE[category].fileBaseName) +
         (colour ? ".ANS" : ".TXT");
}

// Which category and file an operation concerns; -1 for the inputs.
int categoryOf(const std::string& file) {
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    if (file == bulletinName(i, true) || file == bulletinName(i, false))
      return i;
  }
  return -1;
}

struct SweepRun {
  int status = 0;
  FakePlatform platform;
};

SweepRun runWithFault(int failAt, int code, bool persistent,
                      std::uint64_t* earlierStamp) {
  resetFakePlatform();
  addFakeFile("RANKER.CFG", CONFIG);
  addFakeFile("USERFILE.DAT", userFile());
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    addFakeFile(bulletinName(i, true), EARLIER);
    addFakeFile(bulletinName(i, false), EARLIER);
  }
  *earlierStamp = fakePlatform().clock;
  fakePlatform().readLimit = READ_LIMIT;
  fakePlatform().failAt = failAt;
  fakePlatform().failCode = code;
  fakePlatform().persistent = persistent;
  auto areas = std::make_unique<WorkingAreas>();
  SweepRun result;
  result.status = runExitStatus([&] { return runRanker(*areas); });
  result.platform = fakePlatform();
  return result;
}

int codeFor(const std::string& operation) {
  for (const OperationKind& kind : KINDS) {
    if (operation.starts_with(kind.prefix)) return kind.code;
  }
  return ERROR_OTHER_FAILURE;
}

void checkStop(const SweepRun& run, const SweepRun& clean,
               const std::string& operation, std::uint64_t earlierStamp) {
  const int code = codeFor(operation);
  const std::string file = operation.substr(operation.find(' ') + 1);
  EXPECT_EQ(run.status, code);
  EXPECT_EQ(run.platform.standardOutput,
            expectedReportLine(code, expectedLocation(operation)));
  // An input that cannot be opened is said to be missing from the
  // directory the run was started in, where that can be learnt: under a
  // persistent fault the directory's path cannot, and the line names none.
  const std::string where =
      operation.starts_with("open-") && !run.platform.persistent ? " in /board"
                                                                 : "";
  EXPECT_EQ(run.platform.standardError,
            "ranker: " + file + ": injected fault" + where + "\n");

  const auto& files = run.platform.files;
  EXPECT_EQ(files.size(), 2u + 2u * CATEGORY_COUNT) << "no other file appears";
  EXPECT_EQ(files.at("RANKER.CFG").bytes, CONFIG);
  EXPECT_EQ(files.at("USERFILE.DAT").bytes, userFile());

  const int failed = categoryOf(file);
  const bool failedInColour = file.ends_with(".ANS");
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    for (bool colour : {true, false}) {
      const std::string name = bulletinName(i, colour);
      const FakeFile& bulletin = files.at(name);
      SCOPED_TRACE(name);
      bool reached =
          failed >= 0 &&
          (i < failed || (i == failed && (colour || !failedInColour)));
      if (name == file) {
        // The one being written: its earlier version, or a beginning of
        // what the clean run writes there.
        const std::string& whole = clean.platform.files.at(name).bytes;
        EXPECT_TRUE(bulletin.bytes == EARLIER ||
                    whole.compare(0, bulletin.bytes.size(), bulletin.bytes) ==
                        0)
            << "bytes of two versions: \"" << bulletin.bytes << "\"";
        continue;
      }
      if (reached) {
        EXPECT_EQ(bulletin.bytes, clean.platform.files.at(name).bytes);
        EXPECT_GE(bulletin.modified, earlierStamp);
      } else {
        EXPECT_EQ(bulletin.bytes, EARLIER);
        EXPECT_LT(bulletin.modified, earlierStamp);
      }
    }
  }
  // The console stops behind the message of the step that failed.
  if (failed < 0) {
    EXPECT_TRUE(
        run.platform.console.ends_with("Initializing Working Areas..."));
  } else {
    EXPECT_TRUE(run.platform.console.ends_with(
        std::string(CATEGORY_CATALOGUE[failed].progressText)));
  }
}

TEST(FaultSweepTest, EveryFileOperationOfARunFailsCleanly) {
  std::uint64_t stamp = 0;
  const SweepRun clean = runWithFault(0, 0, false, &stamp);
  ASSERT_EQ(clean.status, 0);
  const std::vector<std::string>& operations = clean.platform.operations;
  // Both inputs, several reads, then create, write and close of each of the
  // 18 bulletins.
  ASSERT_GE(
      std::count(operations.begin(), operations.end(), "read USERFILE.DAT"), 4);
  ASSERT_GT(operations.size(), 6u + 3u * 2u * CATEGORY_COUNT);
  // The clean run's bulletins, the measure of every partial one, hold
  // nothing of the earlier run.
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    for (bool colour : {true, false}) {
      const std::string& bytes =
          clean.platform.files.at(bulletinName(i, colour)).bytes;
      ASSERT_EQ(bytes.find("earlier run"), std::string::npos)
          << bulletinName(i, colour);
      ASSERT_EQ(bytes.find("..."), std::string::npos)
          << bulletinName(i, colour);
    }
  }

  // A run is the same up to its first fault, so the n-th operation of the
  // clean run is the one the n-th fault meets.
  for (bool persistent : {false, true}) {
    for (std::size_t n = 1; n <= operations.size(); ++n) {
      const std::string& operation = operations[n - 1];
      SCOPED_TRACE((persistent ? "persistent fault at " : "fault at ") +
                   std::to_string(n) + ": " + operation);
      SweepRun run = runWithFault(static_cast<int>(n), codeFor(operation),
                                  persistent, &stamp);
      ASSERT_EQ(run.platform.operations[n - 1], operation);
      ASSERT_GE(run.platform.faultsInjected, 1);
      checkStop(run, clean, operation, stamp);
    }
  }
}

}  // namespace
