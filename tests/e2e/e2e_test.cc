// End to end: the built ranker run as a process in a board directory of its
// own, with no controlling terminal, so its console text comes out on
// standard error. Bulletins are compared whole against the files in
// data/e2e/expected*, which data/e2e/make_expected.py lays out independently
// of the program from data/e2e/users.txt and RANKER.CFG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/board.h"

namespace fs = std::filesystem;

namespace {

// --- Runs that stop ---------------------------------------------------------
// The rows of data/stop_cases.txt are the real-system runner's
// (realsystem/runner.py), on Linux and under wine.

// Read-only permission does not stop root, so as root the run is made as
// the unprivileged user 65534, from a copy of the program it can execute.
TEST(EarlyStop, ReadOnlyUserFileIsRefused) {
  Board board;
  board.putStandardInputs();
  fs::permissions(board.file("USERFILE.DAT"), fs::perms::owner_read |
                                                  fs::perms::group_read |
                                                  fs::perms::others_read);
  std::vector<std::string> prefix;
  TemporaryDirectory programDir;
  std::string program = RANKER_PATH;
  if (geteuid() == 0) {
    if (findProgram("setpriv").empty()) {
      GTEST_SKIP() << "setpriv is not installed: cannot run as a non-root user";
    }
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (runProcess({prefix[0], prefix[1], prefix[2], prefix[3], "true"},
                   board.path())
            .exitStatus != 0) {
      GTEST_SKIP() << "setpriv cannot switch to user 65534 here";
    }
    program = (programDir.path() / "ranker").string();
    fs::copy_file(RANKER_PATH, program);
    fs::permissions(programDir.path(), fs::perms::all &
                                           ~fs::perms::group_write &
                                           ~fs::perms::others_write);
    fs::permissions(board.path(), fs::perms::all);  // writable for 65534
  }
  Snapshot before = board.snapshot();
  ProcessResult result = board.runAs(prefix, program);
  expectStopped(result, 5, SITE_USER_FILE_OPEN, CONSOLE_BEFORE_SCAN,
                "USERFILE.DAT");
  Snapshot after = board.snapshot();
  EXPECT_EQ(namesOf(after), namesOf(before));
  expectUnchanged(before, after);
}

// --- Complete runs ------------------------------------------------------

TEST(CompleteRun, WritesEveryBulletinAndLeavesTheInputsAlone) {
  Board board;
  board.putStandardInputs();
  Snapshot inputs = board.snapshot();

  ProcessResult result = board.run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, CONSOLE_OF_COMPLETE_RUN);
  std::vector<std::string> expectedNames = expectedBulletinNames();
  expectedNames.push_back("RANKER.CFG");
  expectedNames.push_back("USERFILE.DAT");
  EXPECT_EQ(listDirectory(board.path()), sorted(expectedNames));
  expectBulletinsMatch(board, EXPECTED_DIR);
  expectUnchanged(inputs, board.snapshot());

  SCOPED_TRACE("second run");
  Snapshot first = board.snapshot();
  result = board.run();
  EXPECT_EQ(result.exitStatus, 0);
  Snapshot second = board.snapshot();
  EXPECT_EQ(namesOf(second), namesOf(first));
  for (const std::string& name : expectedBulletinNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(sameBytes(second[name].bytes, first[name].bytes));
  }
  expectUnchanged(inputs, second);
}

TEST(CompleteRun, TruncatesALongerBulletinOfAnEarlierRun) {
  Board board;
  board.putStandardInputs();
  board.put("ZTIME.ANS", std::string(5000, 'x'));
  ASSERT_EQ(board.run().exitStatus, 0);
  expectFileMatches(board, "ZTIME.ANS", EXPECTED_DIR / "ZTIME.ANS");
}

// A board whose bulletins list nobody completes as any run does, with the
// same bulletins, status and console, and one line more on standard error
// that says why: the very line ranker --check gives among its warnings.
TEST(CompleteRun, NobodyRankedGivesOnlyEmptySlotsAndSaysWhy) {
  const std::string lineFeedsAlone = "THE SAMPLE BOARD\n200\n10\n";
  const struct {
    const char* name;
    std::string configuration;
    std::string userFile;
    std::string warning;
    // A board read as this one is, CR LF and all, whose bulletins this
    // board's must equal; none: data/e2e/expected-empty.
    std::optional<std::string> twinConfiguration;
  } cases[] = {
      {"empty user file",
       STANDARD_CONFIGURATION,
       "",
       "USERFILE.DAT holds no users, so the bulletins list nobody",
       {}},
      {"nobody at a ranked level",
       readWholeFile(DATA_DIR / "nobody_eligible.cfg"),
       userFileFromListing(DATA_DIR / "nobody_eligible.txt"),
       "USERFILE.DAT: the bulletins list none of its 6 users: the levels "
       "ranked are 20 to 249 (RANKER.CFG's bounds, within 20 to 249); "
       "ranker --check counts the users by level",
       {}},
      {"bounds the wrong way round",
       "THE NIGHT OWL BBS\r\n25\r\n240\r\n",
       STANDARD_USER_FILE,
       "RANKER.CFG: no level lies above the lower bound (240) and below the "
       "upper bound (25) within 20 to 249, so the bulletins list nobody; set "
       "the upper bound on line 2 and the lower on line 3",
       {}},
      {"lines ending in LF alone", lineFeedsAlone, STANDARD_USER_FILE,
       "RANKER.CFG: lines end in LF alone: the file reads as one line; fix "
       "it, keeping its values: sed -i 's/$/\\r/' RANKER.CFG, or unix2dos "
       "RANKER.CFG",
       // The first 20 bytes are the name, LF included; both bounds are 0.
       lineFeedsAlone.substr(0, 20) + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.put("RANKER.CFG", c.configuration);
    board.put("USERFILE.DAT", c.userFile);
    Snapshot inputs = board.snapshot();
    ProcessResult result = board.run();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              CONSOLE_OF_COMPLETE_RUN + "ranker: warning: " + c.warning + "\n");
    if (c.twinConfiguration) {
      Board twin;
      twin.put("RANKER.CFG", *c.twinConfiguration);
      twin.put("USERFILE.DAT", c.userFile);
      ASSERT_EQ(twin.run().exitStatus, 0);
      for (const std::string& name : expectedBulletinNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(sameBytes(readWholeFile(board.file(name)),
                              readWholeFile(twin.file(name))));
      }
    } else {
      expectBulletinsMatch(board, EXPECTED_EMPTY_DIR);
    }
    expectUnchanged(inputs, board.snapshot());

    ProcessResult check = runProcess({RANKER_PATH, "--check"}, board.path());
    EXPECT_EQ(check.exitStatus, 0);
    const std::string line = "warning: " + c.warning + "\n";
    std::size_t at = check.standardOutput.find(line);
    ASSERT_NE(at, std::string::npos) << check.standardOutput;
    EXPECT_EQ(check.standardOutput.find(line, at + 1), std::string::npos)
        << "said twice:\n"
        << check.standardOutput;
  }
}

// --- The scripts' list of bulletins ---------------------------------------

// The list the test scripts read is the eighteen names a run writes, in
// the order it writes them.
TEST(BulletinList, TheScriptsListIsTheBulletinsInOutputOrder) {
  std::ifstream stream(fs::path(TEST_DATA_DIR) / "bulletins.txt");
  std::vector<std::string> listed;
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line[0] != '#') listed.push_back(line);
  }
  EXPECT_EQ(listed, expectedBulletinNames());
}

// --- The listing tool ----------------------------------------------------

// make_userfile, which builds the demo board and the boards of the
// real-fault tests, writes the very records these runs are given, the
// names' \xHH bytes decoded; only the host's own ranges differ (zero in
// its file).
TEST(ListingTool, MakeUserfileWritesTheRecordsTheRunsAreGiven) {
  for (const char* listing : {"users.txt", "nobody_eligible.txt"}) {
    SCOPED_TRACE(listing);
    TemporaryDirectory directory;
    const ProcessResult result = runProcess(
        {MAKE_USERFILE_PATH, (DATA_DIR / listing).string(), "USERFILE.DAT"},
        directory.path());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_TRUE(sameBytes(readWholeFile(directory.path() / "USERFILE.DAT"),
                          userFileFromListing(DATA_DIR / listing, '\0')));
  }
  // BO\x00, the third user, has a zero byte where the listing has \x00.
  EXPECT_EQ(STANDARD_USER_FILE.substr(2 * USER_RECORD_SIZE + NAME_OFFSET,
                                      RECORD_NAME_LENGTH),
            std::string("BO\0", 3) + std::string(37, ' '));
}

// --- Letter case ----------------------------------------------------------

TEST(LetterCase, LowerCaseInputsAreReadAndBulletinsKeepTheHostsSpelling) {
  Board board;
  board.put("ranker.cfg", STANDARD_CONFIGURATION);
  board.put("userfile.dat", STANDARD_USER_FILE);
  Snapshot inputs = board.snapshot();

  ProcessResult result = board.run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "");
  std::vector<std::string> expectedNames = expectedBulletinNames();
  expectedNames.push_back("ranker.cfg");
  expectedNames.push_back("userfile.dat");
  // ZCAllS.ANS and ZCAllS.TXT among them, spelt exactly so.
  EXPECT_EQ(listDirectory(board.path()), sorted(expectedNames));
  expectBulletinsMatch(board, EXPECTED_DIR);
  expectUnchanged(inputs, board.snapshot());
}

TEST(LetterCase, TwoFilesMatchingRankerCfgAreAnError) {
  Board board;
  board.put("ranker.cfg", STANDARD_CONFIGURATION);
  board.put("Ranker.Cfg", STANDARD_CONFIGURATION);
  board.put("USERFILE.DAT", STANDARD_USER_FILE);
  Snapshot before = board.snapshot();

  ProcessResult result = board.run();
  expectStopped(result, 2, SITE_CONFIG_OPEN, CONSOLE_BEFORE_SCAN, "RANKER.CFG");
  EXPECT_NE(result.standardError.find("ranker.cfg"), std::string::npos);
  EXPECT_NE(result.standardError.find("Ranker.Cfg"), std::string::npos);
  Snapshot after = board.snapshot();
  EXPECT_EQ(namesOf(after), namesOf(before));
  expectUnchanged(before, after);
}

TEST(LetterCase, ExistingBulletinsAreReplacedUnderTheirOwnNames) {
  Board board;
  board.putStandardInputs();
  board.put("zcalls.ans", std::string(3000, 'c'));
  board.put("ztime.txt", std::string(3000, 't'));

  ASSERT_EQ(board.run().exitStatus, 0);
  expectFileMatches(board, "zcalls.ans", EXPECTED_DIR / "ZCAllS.ANS");
  expectFileMatches(board, "ztime.txt", EXPECTED_DIR / "ZTIME.TXT");
  std::vector<std::string> expectedNames = {"RANKER.CFG", "USERFILE.DAT",
                                            "zcalls.ans", "ztime.txt"};
  for (const std::string& name : expectedBulletinNames()) {
    if (name != "ZCAllS.ANS" && name != "ZTIME.TXT")
      expectedNames.push_back(name);
  }
  EXPECT_EQ(listDirectory(board.path()), sorted(expectedNames));
}

// --- The console's character set -------------------------------------------

enum class SetlocaleSays { Utf8, NotUtf8, NoSuchLocale };

// What setlocale(LC_CTYPE, "") makes of these variables, asked in a child
// so that this process keeps its own locale and environment.
SetlocaleSays askSetlocale(const std::vector<std::string>& variables) {
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
    for (const std::string& variable : variables) {
      std::size_t equals = variable.find('=');
      setenv(variable.substr(0, equals).c_str(),
             variable.substr(equals + 1).c_str(), 1);
    }
    if (std::setlocale(LC_CTYPE, "") == nullptr) _exit(2);
    _exit(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) std::abort();
  return WEXITSTATUS(status) == 0   ? SetlocaleSays::Utf8
         : WEXITSTATUS(status) == 1 ? SetlocaleSays::NotUtf8
                                    : SetlocaleSays::NoSuchLocale;
}

// With no terminal, the box characters are Unicode exactly when the
// locale's character set is UTF-8, and ASCII otherwise: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty decides. Wherever the locale is
// installed here, setlocale agrees.
TEST(ConsoleText, BoxCharactersAreUnicodeExactlyInAUtf8Locale) {
  const struct {
    const char* name;
    std::vector<std::string> variables;
    bool utf8;
  } cases[] = {
      {"no locale set", {}, false},
      {"LANG C.UTF-8", {"LANG=C.UTF-8"}, true},
      {"LANG C.utf8", {"LANG=C.utf8"}, true},
      {"codeset in other letter case, no dash", {"LANG=C.UTF8"}, true},
      {"codeset with a modifier", {"LANG=C.utf-8@modifier"}, true},
      {"LANG C", {"LANG=C"}, false},
      {"LANG POSIX", {"LANG=POSIX"}, false},
      {"LC_CTYPE before LANG", {"LC_CTYPE=C.UTF-8", "LANG=C"}, true},
      {"LC_CTYPE C before a UTF-8 LANG", {"LC_CTYPE=C", "LANG=C.UTF-8"}, false},
      {"LC_ALL before the others",
       {"LC_ALL=C", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"},
       false},
      {"a UTF-8 LC_ALL before the others",
       {"LC_ALL=C.UTF-8", "LC_CTYPE=C", "LANG=POSIX"},
       true},
      {"empty LC_ALL and LC_CTYPE count as unset",
       {"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"},
       true},
      {"another category does not count",
       {"LC_MESSAGES=C.UTF-8", "LANG=C"},
       false},
      {"another character set", {"LANG=C.UTF-16"}, false},
      {"UTF-8 outside the codeset", {"LANG=UTF-8"}, false},
      // Not installed here: setlocale falls back to C, while the name is
      // what the operator's terminal takes.
      {"a UTF-8 locale not installed", {"LANG=xx_XX.UTF-8"}, true},
  };
  int comparedWithSetlocale = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.putStandardInputs();
    ProcessResult result =
        runProcessInLocale({RANKER_PATH}, board.path(), c.variables);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError,
              consoleUpToCategory(9, c.utf8 ? Boxes::Unicode : Boxes::Ascii));
    SetlocaleSays setlocale = askSetlocale(c.variables);
    if (setlocale == SetlocaleSays::NoSuchLocale) continue;
    EXPECT_EQ(setlocale == SetlocaleSays::Utf8, c.utf8) << "setlocale differs";
    ++comparedWithSetlocale;
  }
  EXPECT_GE(comparedWithSetlocale, 13) << "C.UTF-8 is part of the C library";
}

}  // namespace

// --- How the tests start a child --------------------------------------------
// Each way of starting a child hands it standard input, output and error
// and nothing else, even when the starting process holds a descriptor that
// is not close-on-exec. The probe lists what it was handed.

namespace {

// A descriptor of this process left open across exec, as a careless test
// or a calling shell might hold one.
class InheritableDescriptor {
 public:
  InheritableDescriptor() : fd_(open("/dev/null", O_RDONLY)) {
    if (fd_ < 0) ADD_FAILURE() << "cannot open /dev/null";
  }
  ~InheritableDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TEST(ChildStart, TheProcessHelperHandsOnlyTheStandardDescriptors) {
  TemporaryDirectory directory;
  InheritableDescriptor held;
  ProcessResult result = runProcess({DESCRIPTOR_PROBE_PATH}, directory.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
  EXPECT_EQ(result.standardOutput, "only descriptors 0, 1 and 2\n");
}

TEST(ChildStart, TheBenchmarkSpawnerHandsOnlyTheStandardDescriptors) {
  if (underEmulator()) {
    GTEST_SKIP() << "measure_pair starts the probe itself, and qemu-user "
                    "does not follow its exec into it";
  }
  // measure_pair runs the probe with its output on /dev/null, so the
  // probe's exit status is what tells: measure_pair fails on a nonzero one.
  // The shell holds descriptor 7 open across exec, as bench/run.sh could.
  TemporaryDirectory directory;
  std::string command = std::string("exec 7</dev/null && exec ") +
                        MEASURE_PAIR_PATH + " . 1 -- " + DESCRIPTOR_PROBE_PATH +
                        " -- " + DESCRIPTOR_PROBE_PATH;
  ProcessResult result = runProcess({"bash", "-c", command}, directory.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");

  // The same shell line with the probe started directly shows that the
  // descriptor is really there to be inherited.
  std::string direct =
      std::string("exec 7</dev/null && exec ") + DESCRIPTOR_PROBE_PATH;
  ProcessResult leaked = runProcess({"bash", "-c", direct}, directory.path());
  EXPECT_EQ(leaked.exitStatus, 1);
  EXPECT_NE(leaked.standardOutput.find("inherited descriptor 7"),
            std::string::npos)
      << leaked.standardOutput;
}
