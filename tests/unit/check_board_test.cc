// ranker --check over the in-memory platform: the report it writes, the
// stops it shares with a run, and that it opens nothing for writing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "run/check.h"
#include "support/expected_text.h"
#include "support/fake_checks.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"
#include "user_listing.h"

namespace {

const std::string CONFIGURATION = "BOARD\r\n100\r\n5\r\n";

const std::string HEADING =
    "ranker --check: what a run here would do; nothing is written\n"
    "Confinement: none (the in-memory platform)\n";
const std::string CONFIGURATION_LINES =
    "Board name: \"BOARD\", 5 characters\n"
    "Upper level bound: 100\n"
    "Lower level bound: 5\n"
    "Ranked levels: 20 to 99\n";
const std::string BULLETINS_LINE =
    "Bulletins: none of the 18 is the same file as an input, each existing "
    "one can be written and each missing one created\n"
    "  (as far as can be told without writing: a full disk, or a file system "
    "that decides at the write, can still stop a run)\n";
const std::string COMPLETES = "Outcome: a run would complete.\n";

UserListingEntry user(const std::string& name, std::int16_t level) {
  UserListingEntry entry;
  entry.name = name;
  entry.level = level;
  entry.postCount = level;
  return entry;
}

// One user of each kind the tally tells apart: ranked twice, at the upper
// bound, at the lower bound, and between the bounds but below 20.
std::string usersOfEveryKind() {
  return encodeUserRecord(user("RANKED", 50)) +
         encodeUserRecord(user("ALSO RANKED", 99)) +
         encodeUserRecord(user("AT UPPER", 100)) +
         encodeUserRecord(user("AT LOWER", 5)) +
         encodeUserRecord(user("BELOW", 10));
}

const std::string TALLY_LINES =
    "User file: 5 records\n"
    "  ranked: 2\n"
    "  left out, level at or above the upper bound: 1\n"
    "  left out, level at or below the lower bound: 1\n"
    "  left out, level outside 20 to 249: 1\n";

class CheckBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakePlatform();
    areas = std::make_unique<WorkingAreas>();
  }

  int check() {
    return runExitStatus([&] { return checkBoard(*areas); });
  }

  // Nothing was opened for writing, and every file kept its bytes and
  // stamp.
  void expectNothingWritten(const std::map<std::string, FakeFile>& before) {
    for (const std::string& operation : fakePlatform().operations) {
      EXPECT_FALSE(operation.starts_with("create ")) << operation;
      EXPECT_FALSE(operation.starts_with("write ")) << operation;
    }
    ASSERT_EQ(fakePlatform().files.size(), before.size());
    for (const auto& [name, file] : before) {
      SCOPED_TRACE(name);
      EXPECT_EQ(fakePlatform().files[name].bytes, file.bytes);
      EXPECT_EQ(fakePlatform().files[name].modified, file.modified);
    }
  }

  std::unique_ptr<WorkingAreas> areas;
};

TEST_F(CheckBoardTest, AGoodBoardIsReportedAndNothingIsWritten) {
  addFakeFile("RANKER.CFG", CONFIGURATION);
  addFakeFile("USERFILE.DAT", usersOfEveryKind());
  addFakeFile("ZTIME.ANS", "an earlier bulletin");
  const auto before = fakePlatform().files;
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(
      fakePlatform().standardOutput,
      HEADING + CONFIGURATION_LINES + TALLY_LINES + BULLETINS_LINE + COMPLETES);
  EXPECT_EQ(fakePlatform().standardError, "");
  EXPECT_EQ(fakePlatform().console, "") << "the check shows no display";
  EXPECT_EQ(fakePlatform().openFiles, 0);
  EXPECT_EQ(countOperations("look ZTIME.ANS"), 1);
  EXPECT_EQ(countOperations("look ZTUSER.TXT"), 1);
  expectNothingWritten(before);
}

// Inputs in another letter case are found as a run finds them; a bulletin
// in several cases is named with the one a run would write.
TEST_F(CheckBoardTest, LetterCaseIsMetAsARunMeetsIt) {
  addFakeFile("ranker.cfg", CONFIGURATION);
  addFakeFile("UserFile.Dat", usersOfEveryKind());
  addFakeFile("zupf.ans", "one other case: no warning");
  addFakeFile("ztime.ans", "lower");
  addFakeFile("Ztime.ans", "mixed");
  const auto before = fakePlatform().files;
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(fakePlatform().standardOutput,
            HEADING + CONFIGURATION_LINES + TALLY_LINES +
                "warning: ZTIME.ANS exists in several letter cases "
                "(Ztime.ans, ztime.ans); a run writes ZTIME.ANS\n" +
                BULLETINS_LINE + COMPLETES);
  expectNothingWritten(before);
}

// Where a run would stop, the check says how far it got and stops there
// with the run's report, diagnostic and status.
TEST_F(CheckBoardTest, AStopIsTheRunsStopBehindWhatTheCheckFound) {
  const std::string partial = usersOfEveryKind() + std::string(100, 'p');
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    int code;
    FailureSite site;
    const char* file;
    std::string said;                // standard output before the report line
    std::vector<std::string> named;  // on standard error besides the file
  } cases[] = {
      {"RANKER.CFG missing",
       {{"USERFILE.DAT", usersOfEveryKind()}},
       ERROR_FILE_NOT_FOUND,
       SITE_CONFIG_OPEN,
       "RANKER.CFG",
       HEADING + "Outcome: a run would stop here with code 2:\n",
       {}},
      {"several files match RANKER.CFG",
       {{"ranker.cfg", CONFIGURATION},
        {"Ranker.Cfg", CONFIGURATION},
        {"USERFILE.DAT", usersOfEveryKind()}},
       ERROR_FILE_NOT_FOUND,
       SITE_CONFIG_OPEN,
       "RANKER.CFG",
       HEADING + "Outcome: a run would stop here with code 2:\n",
       {"ranker.cfg", "Ranker.Cfg"}},
      {"USERFILE.DAT missing",
       {{"RANKER.CFG", CONFIGURATION}},
       ERROR_FILE_NOT_FOUND,
       SITE_USER_FILE_OPEN,
       "USERFILE.DAT",
       HEADING + CONFIGURATION_LINES +
           "Outcome: a run would stop here with code 2:\n",
       {}},
      {"a partial last record",
       {{"RANKER.CFG", CONFIGURATION}, {"USERFILE.DAT", partial}},
       ERROR_SHORT_READ,
       SITE_USER_FILE_SHORT,
       "USERFILE.DAT",
       HEADING + CONFIGURATION_LINES +
           "User file: 5 whole records read before the stop\n"
           "warning: USERFILE.DAT: 5340 bytes are 5 records of 1048 bytes "
           "and 100 bytes more: not a whole number of records; is it this "
           "host version's user file?\n"
           "Outcome: a run would stop here with code 100:\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    for (const auto& [name, bytes] : c.files) addFakeFile(name, bytes);
    const auto before = fakePlatform().files;
    EXPECT_EQ(check(), c.code);
    const std::string& output = fakePlatform().standardOutput;
    ASSERT_TRUE(output.starts_with(c.said)) << output;
    fakePlatform().standardOutput = output.substr(c.said.size());
    expectStopReport(c.code, c.site, c.file);
    for (const std::string& name : c.named) {
      EXPECT_NE(fakePlatform().standardError.find(name), std::string::npos)
          << fakePlatform().standardError;
    }
    expectNothingWritten(before);
  }
}

// Each file operation of a clean check, made to fail, stops the check at
// the site where a run would report the same operation; a failed look at
// a bulletin is reported at that bulletin's create.
TEST_F(CheckBoardTest, EachFailedOperationStopsAtTheRunsSite) {
  const std::vector<std::string> cleanLog = sweepFailedOperations({
      .setUp =
          [this] {
            SetUp();
            addFakeFile("RANKER.CFG", CONFIGURATION);
            addFakeFile("USERFILE.DAT", usersOfEveryKind());
          },
      // The report stands behind the check's "Outcome" line; the sweep
      // looks at the report alone.
      .body =
          [this] {
            const int status = check();
            std::string& output = fakePlatform().standardOutput;
            // "here", or at the bulletin whose look failed.
            const std::string code =
                " with code " + std::to_string(status) + ":\n";
            const std::size_t at = output.find("Outcome: a run would stop ");
            const std::size_t end =
                at == std::string::npos ? at : output.find(code, at);
            if (status != 0) {
              EXPECT_NE(end, std::string::npos) << output;
              if (end != std::string::npos) output.erase(0, end + code.size());
            }
            return status;
          },
      .siteOf =
          [](const std::string& operation) {
            const struct {
              const char* operation;
              FailureSite site;
            } inputs[] = {
                {"open-read RANKER.CFG", SITE_CONFIG_OPEN},
                {"read RANKER.CFG", SITE_CONFIG_READ},
                {"close RANKER.CFG", SITE_CONFIG_CLOSE},
                {"open-rw USERFILE.DAT", SITE_USER_FILE_OPEN},
                {"size USERFILE.DAT", SITE_USER_FILE_SIZE},
                {"read USERFILE.DAT", SITE_USER_FILE_READ},
                {"close USERFILE.DAT", SITE_USER_FILE_CLOSE},
            };
            for (const auto& input : inputs) {
              if (operation == input.operation) return input.site;
            }
            return operation.ends_with(".ANS") ? SITE_COLOUR_BULLETIN_CREATE
                                               : SITE_PLAIN_BULLETIN_CREATE;
          },
      .codes = {ERROR_ACCESS_DENIED, ERROR_GENERAL_FAILURE, ERROR_NOT_READY},
      .checkStop = {},
      .mayFollowAStop = {"size USERFILE.DAT"},
  });
  int looks = 0;
  for (const std::string& operation : cleanLog) {
    looks += operation.starts_with("look ") ? 1 : 0;
  }
  EXPECT_EQ(looks, 18) << "every bulletin's name is looked at";
}

// A break pressed during the check ends it at its next step, with no
// report.
TEST_F(CheckBoardTest, ABreakEndsTheCheckBetweenItsSteps) {
  addFakeFile("RANKER.CFG", CONFIGURATION);
  addFakeFile("USERFILE.DAT", usersOfEveryKind());
  fakePlatform().breakAfterConsoleOutputs = 0;
  EXPECT_EQ(check(), BREAK_EXIT_STATUS);
  EXPECT_EQ(fakePlatform().standardOutput, HEADING + CONFIGURATION_LINES);
  EXPECT_EQ(countOperations("open-rw USERFILE.DAT"), 0);
}

}  // namespace
