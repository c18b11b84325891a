// The whole run over the in-memory platform: what the operator sees, what
// the tables hold after the scan, and which files a stop leaves alone.
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bulletins/catalogue.h"
#include "platform/error_codes.h"
#include "support/expected_categories.h"
#include "support/expected_text.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"
#include "user_listing.h"

namespace {

// The banner as the fake's transcript shows it: frame and bars in blue,
// the titles' words in yellow.
std::string bannerTranscript() {
  std::string text = "<clear><colour 1>" + bannerTop() + "\n";
  for (const BannerTitle& title : BANNER_TITLES) {
    text += "\xB3" + bannerTitleColumns(title, "<colour 14>", "<colour 1>") +
            "\xB3\n";
  }
  return text + bannerBottom() + "\n";
}

UserListingEntry user(const std::string& name, std::int16_t level,
                      std::int32_t base) {
  UserListingEntry entry;
  entry.name = name;
  entry.level = level;
  entry.uploadCount = base + 1;
  entry.uploadK = base + 2;
  entry.downloadCount = base + 3;
  entry.downloadK = base + 4;
  entry.postCount = base + 5;
  entry.totalTime = base + 6;
  entry.credits = base + 7;
  entry.callCount = base + 8;
  return entry;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakePlatform();
    areas = std::make_unique<WorkingAreas>();
  }

  void board(const std::string& config, const std::string& userFile) {
    addFakeFile("RANKER.CFG", config);
    addFakeFile("USERFILE.DAT", userFile);
  }

  // Runs the program; the exit status, whether it returned or stopped.
  int run() {
    return runExitStatus([&] { return runRanker(*areas); });
  }

  // The scan alone; its stop status, 0 when it ran to its end.
  int scanOnly() {
    return stopStatusOf([&] { rankUsers(*areas); }).value_or(0);
  }

  std::unique_ptr<WorkingAreas> areas;
};

TEST_F(RunTest, CompleteRunShowsBannerMessagesAndEveryProgressLine) {
  board("BOARD\r\n100\r\n10\r\n", encodeUserRecord(user("ANN", 50, 100)));
  ASSERT_EQ(run(), 0);

  std::string expected = bannerTranscript() +
                         "<colour 13>Initializing Working Areas..."
                         "<colour 9>Finished!\n";
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    expected += std::string("<colour 13>") + category.progressText +
                "<colour 9>Finished!\n";
  }
  EXPECT_EQ(fakePlatform().console, expected);
  EXPECT_EQ(fakePlatform().standardOutput, "");
  EXPECT_EQ(fakePlatform().standardError, "");
  EXPECT_EQ(fakePlatform().mostOpenFiles, 1) << "one file open at a time";
  EXPECT_EQ(fakePlatform().openFiles, 0);
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    const char* base = category.fileBaseName;
    SCOPED_TRACE(base);
    EXPECT_EQ(fakePlatform().files.count(std::string(base) + ".ANS"), 1u);
    EXPECT_EQ(fakePlatform().files.count(std::string(base) + ".TXT"), 1u);
  }
  EXPECT_EQ(fakePlatform().files.size(), 20u) << "18 bulletins + 2 inputs";
}

TEST_F(RunTest, InputsAreOnlyRead) {
  const std::string config = "BOARD\r\n100\r\n10\r\n";
  const std::string users = encodeUserRecord(user("ANN", 50, 1));
  board(config, users);
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fakePlatform().files["RANKER.CFG"].bytes, config);
  EXPECT_EQ(fakePlatform().files["USERFILE.DAT"].bytes, users);
  for (const std::string& operation : fakePlatform().operations) {
    EXPECT_NE(operation, "write RANKER.CFG");
    EXPECT_NE(operation, "write USERFILE.DAT");
    EXPECT_NE(operation, "create RANKER.CFG");
    EXPECT_NE(operation, "create USERFILE.DAT");
  }
}

// The run is confined once its console is started and before any file is
// opened, to the two inputs and every bulletin it writes, by the names it
// opens them by.
TEST_F(RunTest, ConfinedBeforeAnyFileIsOpenedToItsInputsAndBulletins) {
  board("BOARD\r\n100\r\n10\r\n", encodeUserRecord(user("ANN", 50, 1)));
  ASSERT_EQ(run(), 0);
  const ConfinementRequest& request = fakePlatform().confinement;
  ASSERT_TRUE(request.made);
  EXPECT_TRUE(request.afterConsoleStart);
  EXPECT_EQ(request.operationsBefore, 0u);
  std::vector<std::string> expected = {"RANKER.CFG", "USERFILE.DAT"};
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    expected.push_back(std::string(category.fileBaseName) + ".ANS");
    expected.push_back(std::string(category.fileBaseName) + ".TXT");
  }
  EXPECT_EQ(request.files, expected);
  for (const std::string& operation : fakePlatform().operations) {
    if (operation.rfind("create ", 0) != 0) continue;
    EXPECT_NE(
        std::find(expected.begin() + 2, expected.end(), operation.substr(7)),
        expected.end())
        << operation << ": a file the confinement was not told of";
  }
}

// Levels around the fixed limits and the configured bounds (above 19, below
// 200): only the eligible users reach the tables, in value order.
TEST_F(RunTest, ScanOffersOnlyEligibleUsersToEveryTable) {
  std::string users;
  users += encodeUserRecord(user("LOW", 19, 900));     // below 20
  users += encodeUserRecord(user("AT20", 20, 10));     // ranked
  users += encodeUserRecord(user("BOUND", 19, 800));   // equals lower bound
  users += encodeUserRecord(user("AT199", 199, 30));   // ranked
  users += encodeUserRecord(user("UPPER", 200, 700));  // equals upper bound
  users += encodeUserRecord(user("NEG", -5, 600));     // negative level
  users += encodeUserRecord(user("MID", 100, 20));     // ranked
  board("B\r\n200\r\n19\r\n", users);
  ASSERT_EQ(scanOnly(), 0);

  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    const TopTenTable& table = areas->tables.table(k);
    EXPECT_EQ(table.slot(1).value, 30 + k);
    EXPECT_EQ(table.slot(2).value, 20 + k);
    EXPECT_EQ(table.slot(3).value, 10 + k);
    EXPECT_EQ(table.slot(1).name.view().substr(0, 5), "AT199");
    EXPECT_EQ(table.slot(4).name.view(), "N");
    EXPECT_EQ(table.slot(4).value, -1);
  }
  // Score: uploads + posts + credits + calls + time/calls - downloads.
  auto score = [](std::int32_t b) {
    return (b + 1) + (b + 5) + (b + 7) + (b + 8) + (b + 6) / (b + 8) - (b + 3);
  };
  EXPECT_EQ(areas->tables.table(9).slot(1).value, score(30));
  EXPECT_EQ(areas->tables.table(9).slot(3).value, score(10));
}

TEST_F(RunTest, StopBeforeOutputTouchesNoFile) {
  addFakeFile("RANKER.CFG", "B\r\n100\r\n10\r\n");
  addFakeFile("ZTIME.ANS", "old");
  const std::uint64_t stamp = fakePlatform().files["ZTIME.ANS"].modified;
  EXPECT_EQ(run(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fakePlatform().standardOutput,
            expectedReportLine(ERROR_FILE_NOT_FOUND, SITE_USER_FILE_OPEN));
  EXPECT_EQ(fakePlatform().files["ZTIME.ANS"].bytes, "old");
  EXPECT_EQ(fakePlatform().files["ZTIME.ANS"].modified, stamp);
  EXPECT_EQ(fakePlatform().files.size(), 2u);
  EXPECT_TRUE(fakePlatform().console.ends_with(
      "<colour 13>Initializing Working Areas..."));
}

TEST_F(RunTest, FailureInFifthCategoryKeepsLaterBulletins) {
  board("B\r\n100\r\n10\r\n", encodeUserRecord(user("ANN", 50, 1)));
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    const char* base = category.fileBaseName;
    addFakeFile(std::string(base) + ".ANS", "earlier");
    addFakeFile(std::string(base) + ".TXT", "earlier");
  }
  // The first stamp the run can give a file it changes.
  const std::uint64_t before = fakePlatform().clock;

  // Find where ZDNK.ANS is created in a clean run, then fail exactly there.
  ASSERT_EQ(run(), 0);
  const auto& log = fakePlatform().operations;
  auto at = std::find(log.begin(), log.end(), "create ZDNK.ANS");
  ASSERT_NE(at, log.end());
  const int createNumber = static_cast<int>(at - log.begin()) + 1;

  SetUp();
  board("B\r\n100\r\n10\r\n", encodeUserRecord(user("ANN", 50, 1)));
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    const char* base = category.fileBaseName;
    addFakeFile(std::string(base) + ".ANS", "earlier");
    addFakeFile(std::string(base) + ".TXT", "earlier");
  }
  fakePlatform().failAt = createNumber;
  fakePlatform().failCode = ERROR_ACCESS_DENIED;
  EXPECT_EQ(run(), ERROR_ACCESS_DENIED);

  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    for (const char* extension : {".ANS", ".TXT"}) {
      std::string name =
          std::string(EXPECTED_CATEGORIES[i].fileBaseName) + extension;
      SCOPED_TRACE(name);
      const FakeFile& file = fakePlatform().files[name];
      if (i < 4) {
        EXPECT_NE(file.bytes, "earlier");
        EXPECT_GE(file.modified, before);
      } else {
        EXPECT_EQ(file.bytes, "earlier");
        EXPECT_LT(file.modified, before);
      }
    }
  }
  EXPECT_EQ(
      fakePlatform().standardOutput,
      expectedReportLine(ERROR_ACCESS_DENIED, SITE_COLOUR_BULLETIN_CREATE));
  EXPECT_EQ(fakePlatform().standardError, "ranker: ZDNK.ANS: injected fault\n");
  EXPECT_TRUE(fakePlatform().console.ends_with(
      "<colour 13>Writing Top Downloaders(K) Bulletins...."));
}

// Names are matched as the real platforms match them: inputs and earlier
// A missing input's line says where it was looked for, when the working
// directory's path can be learnt, and to run ranker in the board's
// directory when the directory is known to hold neither input; a
// directory that cannot be searched may hold them, and gets no such hint.
TEST_F(RunTest, AMissingInputSaysWhereItWasLookedFor) {
  const std::string missing = "ranker: RANKER.CFG: No such file or directory";
  const std::string hint = " (run ranker in the board's directory)";
  const struct {
    const char* label;
    bool userFileThere;
    const char* failed;  // the directory's question made to fail, or null
    std::string line;
  } cases[] = {
      {"neither input", false, nullptr, missing + " in /board" + hint},
      {"the user file there", true, nullptr, missing + " in /board"},
      {"no path to be learnt", false, "path .", missing + hint},
      {"no search to be made", false, "holds RANKER.CFG",
       missing + " in /board"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    if (c.userFileThere) addFakeFile("USERFILE.DAT", "");
    ASSERT_EQ(run(), ERROR_FILE_NOT_FOUND);
    if (c.failed != nullptr) {
      const std::vector<std::string> log = fakePlatform().operations;
      const auto asked = std::find(log.begin(), log.end(), c.failed);
      ASSERT_NE(asked, log.end()) << "the stop never asked " << c.failed;
      SetUp();
      fakePlatform().failAt = static_cast<int>(asked - log.begin()) + 1;
      fakePlatform().failCode = ERROR_GENERAL_FAILURE;
      ASSERT_EQ(run(), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(fakePlatform().faultsInjected, 1);
    }
    EXPECT_EQ(fakePlatform().standardError, c.line + "\n");
  }
}

// bulletins in another letter case are used under their own names, and a
// name that several files match is no input at all.
TEST_F(RunTest, NamesAreMatchedWithoutRegardToLetterCase) {
  addFakeFile("ranker.cfg", "B\r\n100\r\n10\r\n");
  addFakeFile("UserFile.Dat", encodeUserRecord(user("ANN", 50, 1)));
  addFakeFile("zcalls.ans", std::string(3000, 'o'));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fakePlatform().files.count("ZCAllS.ANS"), 0u);
  EXPECT_TRUE(fakePlatform().files["zcalls.ans"].bytes.ends_with("\x1b[0;37m"))
      << "a colour bulletin, cut at its end";
  EXPECT_EQ(fakePlatform().files.size(), 20u) << "18 bulletins + 2 inputs";

  SetUp();
  addFakeFile("ranker.cfg", "B\r\n100\r\n10\r\n");
  addFakeFile("Ranker.Cfg", "B\r\n100\r\n10\r\n");
  addFakeFile("USERFILE.DAT", encodeUserRecord(user("ANN", 50, 1)));
  EXPECT_EQ(run(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fakePlatform().standardError,
            "ranker: RANKER.CFG: several files match this name without "
            "regard to case: Ranker.Cfg, ranker.cfg in /board\n");
  EXPECT_EQ(fakePlatform().files.size(), 3u);
}

// One ranked user whose nine measures all differ: each category's bulletin
// shows that user with the category's own measure, and no other's.
TEST_F(RunTest, EachCategoryShowsItsOwnMeasure) {
  UserListingEntry only;
  only.name = "ANN";
  only.level = 50;
  only.uploadCount = 11;
  only.uploadK = 2200;
  only.downloadCount = 3;
  only.downloadK = 4400;
  only.postCount = 55;
  only.totalTime = 660;
  only.credits = 77;
  only.callCount = 8;
  // Uploads + posts + credits + calls + time/calls - downloads.
  const std::int32_t score = 11 + 55 + 77 + 8 + 660 / 8 - 3;
  board("B\r\n100\r\n10\r\n", encodeUserRecord(only));
  ASSERT_EQ(run(), 0);

  const std::pair<const char*, std::int32_t> shown[] = {
      {"ZTIME", only.totalTime},  {"ZUPF", only.uploadCount},
      {"ZUPK", only.uploadK},     {"ZDNF", only.downloadCount},
      {"ZDNK", only.downloadK},   {"ZPOSTS", only.postCount},
      {"ZCREDITS", only.credits}, {"ZCAllS", only.callCount},
      {"ZTUSER", score},
  };
  static_assert(std::size(shown) == std::size(EXPECTED_CATEGORIES));
  for (const auto& [base, value] : shown) {
    for (const char* extension : {".ANS", ".TXT"}) {
      const std::string name = std::string(base) + extension;
      SCOPED_TRACE(name);
      const std::string& bytes = fakePlatform().files[name].bytes;
      const std::size_t row = bytes.find("1.  ");
      ASSERT_NE(row, std::string::npos);
      const std::string line = bytes.substr(row, bytes.find("\r\n", row) - row);
      EXPECT_NE(line.find("ANN"), std::string::npos) << line;
      // The value stands last on the row, behind a blank or a colour string.
      const std::string number = std::to_string(value);
      ASSERT_GE(line.size(), number.size());
      EXPECT_EQ(line.substr(line.size() - number.size()), number) << line;
      EXPECT_FALSE(std::isdigit(
          static_cast<unsigned char>(line[line.size() - number.size() - 1])))
          << line;
    }
  }
}

// The break takes effect at the next console output: pressed during the
// scan, that is "Finished!", before any bulletin is touched.
TEST_F(RunTest, BreakDuringScanEndsAtFinishedWithNoBulletin) {
  board("B\r\n100\r\n10\r\n", encodeUserRecord(user("ANN", 50, 1)));
  // Outputs before "Finished!": the clear, nine banner writes and
  // "Initializing Working Areas...".
  fakePlatform().breakAfterConsoleOutputs = 10;
  EXPECT_EQ(run(), BREAK_EXIT_STATUS);
  EXPECT_TRUE(fakePlatform().console.ends_with(
      "Initializing Working Areas...<colour 9>Finished!\n^C\n"));
  EXPECT_EQ(fakePlatform().files.size(), 2u);
  EXPECT_EQ(fakePlatform().standardOutput, "") << "a break has no report";
}

}  // namespace
