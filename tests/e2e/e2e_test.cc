// End to end: the built ranker run as a process in a board directory of its
// own, with no controlling terminal, so its console text comes out on
// standard error. Bulletins are compared whole against the files in
// data/e2e/expected*, which data/e2e/make_expected.py lays out independently
// of the program from data/e2e/users.txt and RANKER.CFG.
#include <gtest/gtest.h>
#include <langinfo.h>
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

#include "run/stop_run.h"
#include "support/expected_categories.h"
#include "support/process.h"
#include "user_listing.h"

namespace fs = std::filesystem;

namespace {

const fs::path DATA_DIR = fs::path(TEST_DATA_DIR) / "e2e";
const fs::path EXPECTED_DIR = DATA_DIR / "expected";
const fs::path EXPECTED_EMPTY_DIR = DATA_DIR / "expected-empty";

// --- Console text -------------------------------------------------------

std::string bannerText() {
  const std::string line(45, '\xC4');
  return "\xDA" + line + "\xBF\n" +
         "\xB3     ZARN USER STATS COMPILATION PROGRAM     \xB3\n" +
         "\xB3         TOP  TEN  USERS  EVALUATED!         \xB3\n" + "\xC0" +
         line + "\xD9\n";
}

// What the console shows before the progress text of category `category`
// (0 to 8; 9 for the whole output phase).
std::string consoleUpToCategory(int category) {
  std::string text = bannerText() + "Initializing Working Areas...Finished!\n";
  for (int i = 0; i < category; ++i) {
    text += EXPECTED_CATEGORIES[i].progressText;
    text += "Finished!\n";
  }
  return text;
}

const std::string CONSOLE_OF_COMPLETE_RUN = consoleUpToCategory(9);
const std::string CONSOLE_BEFORE_SCAN =
    bannerText() + "Initializing Working Areas...";

std::string runtimeErrorReport(int code, FailureSite site) {
  char report[64];
  std::snprintf(report, sizeof report, "Runtime error %03d at %04X:%04X.\r\n",
                code, site.segment, site.offset);
  return report;
}

// --- Inputs -------------------------------------------------------------

// Listing names may write any byte as \xHH, a zero byte included.
std::string decodeByteEscapes(const std::string& name) {
  std::string bytes;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      bytes += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += name[i];
    }
  }
  return bytes;
}

// The user file a listing describes. The host's own byte ranges hold 0xEE,
// so nothing can depend on their being zero.
std::string userFileFromListing(const fs::path& listing) {
  std::ifstream stream(listing);
  std::string userFile;
  for (std::string line; std::getline(stream, line);) {
    std::optional<UserListingEntry> user = parseListingLine(line);
    if (!user) continue;
    user->name = decodeByteEscapes(user->name);
    userFile += encodeUserRecord(*user, '\xEE');
  }
  return userFile;
}

const std::string STANDARD_CONFIGURATION =
    readWholeFile(DATA_DIR / "RANKER.CFG");
const std::string STANDARD_USER_FILE =
    userFileFromListing(DATA_DIR / "users.txt");

// --- The board directory ------------------------------------------------

struct FileState {
  bool isDirectory = false;
  std::string bytes;
  FileTime modified;
};

using Snapshot = std::map<std::string, FileState>;

class Board {
 public:
  fs::path file(const std::string& name) const {
    return directory_.path() / name;
  }

  // Every file is put in place with an old modification time, so that a
  // write by the run shows in it.
  void put(const std::string& name, const std::string& bytes) const {
    writeWholeFile(file(name), bytes);
    backdate(file(name));
  }

  void putDirectory(const std::string& name) const {
    fs::create_directory(file(name));
    backdate(file(name));
  }

  void putStandardInputs() const {
    put("RANKER.CFG", STANDARD_CONFIGURATION);
    put("USERFILE.DAT", STANDARD_USER_FILE);
  }

  ProcessResult run() const {
    return runProcess({RANKER_PATH}, directory_.path());
  }

  ProcessResult runAs(const std::vector<std::string>& prefix,
                      const std::string& program) const {
    std::vector<std::string> arguments = prefix;
    arguments.push_back(program);
    return runProcess(arguments, directory_.path());
  }

  Snapshot snapshot() const {
    Snapshot states;
    for (const std::string& name : listDirectory(directory_.path())) {
      FileState& state = states[name];
      state.isDirectory = fs::is_directory(file(name));
      if (!state.isDirectory) state.bytes = readWholeFile(file(name));
      state.modified = modificationTime(file(name));
    }
    return states;
  }

  const fs::path& path() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
};

std::vector<std::string> namesOf(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, state] : snapshot) names.push_back(name);
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Whole-file comparison that reports where the bytes part, not the bytes.
testing::AssertionResult sameBytes(const std::string& actual,
                                   const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at byte " << at;
}

void expectFileMatches(const Board& board, const std::string& name,
                       const fs::path& expected) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(fs::is_regular_file(board.file(name)));
  EXPECT_TRUE(
      sameBytes(readWholeFile(board.file(name)), readWholeFile(expected)));
}

void expectBulletinsMatch(const Board& board, const fs::path& expectedDir) {
  for (const std::string& name : expectedBulletinNames()) {
    expectFileMatches(board, name, expectedDir / name);
  }
}

// Every entry of `before` named in `names` (all of them when empty) is still
// there with the same bytes and modification time.
void expectUnchanged(const Snapshot& before, const Snapshot& after,
                     const std::vector<std::string>& names = {}) {
  for (const auto& [name, state] : before) {
    if (!names.empty() &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      continue;
    }
    SCOPED_TRACE(name);
    auto now = after.find(name);
    ASSERT_NE(now, after.end());
    EXPECT_EQ(now->second.isDirectory, state.isDirectory);
    EXPECT_TRUE(sameBytes(now->second.bytes, state.bytes));
    EXPECT_TRUE(now->second.modified == state.modified);
  }
}

// A stopped run: its status, the report on standard output, and on standard
// error the console text so far followed by one diagnostic naming the file.
void expectStopped(const ProcessResult& result, int code, FailureSite site,
                   const std::string& consoleSoFar, const std::string& file) {
  EXPECT_EQ(result.exitStatus, code);
  EXPECT_EQ(result.standardOutput, runtimeErrorReport(code, site));
  const std::string& error = result.standardError;
  ASSERT_EQ(error.substr(0, consoleSoFar.size()), consoleSoFar);
  std::string diagnostic = error.substr(consoleSoFar.size());
  std::string lead = "ranker: " + file + ": ";
  EXPECT_EQ(diagnostic.substr(0, lead.size()), lead) << diagnostic;
  EXPECT_GT(diagnostic.size(), lead.size() + 1) << "no reason given";
  EXPECT_EQ(diagnostic.find('\n'), diagnostic.size() - 1) << diagnostic;
}

// --- Runs that stop before the output phase -------------------------------

struct EarlyStopCase {
  const char* name;
  std::function<void(const Board&)> setUp;
  int code;
  FailureSite site;
  const char* file;
};

TEST(EarlyStop, ReportsTheFailureAndChangesNoFile) {
  const EarlyStopCase cases[] = {
      {"RANKER.CFG missing",
       [](const Board& b) { b.put("USERFILE.DAT", STANDARD_USER_FILE); }, 2,
       SITE_CONFIG_OPEN, "RANKER.CFG"},
      {"USERFILE.DAT missing",
       [](const Board& b) { b.put("RANKER.CFG", STANDARD_CONFIGURATION); }, 2,
       SITE_USER_FILE_OPEN, "USERFILE.DAT"},
      {"malformed upper bound",
       [](const Board& b) {
         b.put("RANKER.CFG", "THE NIGHT OWL BBS\r\n240;\r\n25\r\n");
         b.put("USERFILE.DAT", STANDARD_USER_FILE);
       },
       106, SITE_CONFIG_UPPER_BOUND, "RANKER.CFG"},
      {"partial last record",
       [](const Board& b) {
         b.put("RANKER.CFG", STANDARD_CONFIGURATION);
         b.put("USERFILE.DAT", STANDARD_USER_FILE + std::string(100, 'p'));
       },
       100, SITE_USER_FILE_SHORT, "USERFILE.DAT"},
      {"user file shorter than a record",
       [](const Board& b) {
         b.put("RANKER.CFG", STANDARD_CONFIGURATION);
         b.put("USERFILE.DAT", STANDARD_USER_FILE.substr(0, 1047));
       },
       100, SITE_USER_FILE_SHORT, "USERFILE.DAT"},
      {"directory in USERFILE.DAT's place",
       [](const Board& b) {
         b.put("RANKER.CFG", STANDARD_CONFIGURATION);
         b.putDirectory("USERFILE.DAT");
       },
       5, SITE_USER_FILE_OPEN, "USERFILE.DAT"},
      {"directory in RANKER.CFG's place",
       [](const Board& b) {
         b.putDirectory("RANKER.CFG");
         b.put("USERFILE.DAT", STANDARD_USER_FILE);
       },
       5, SITE_CONFIG_OPEN, "RANKER.CFG"},
  };
  for (const EarlyStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    c.setUp(board);
    Snapshot before = board.snapshot();
    ProcessResult result = board.run();
    expectStopped(result, c.code, c.site, CONSOLE_BEFORE_SCAN, c.file);
    Snapshot after = board.snapshot();
    EXPECT_EQ(namesOf(after), namesOf(before));
    expectUnchanged(before, after);
  }
}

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

TEST(CompleteRun, NobodyRankedGivesOnlyEmptySlots) {
  const struct {
    const char* name;
    std::string configuration;
    std::string userFile;
  } cases[] = {
      {"empty user file", STANDARD_CONFIGURATION, ""},
      {"nobody eligible", readWholeFile(DATA_DIR / "nobody_eligible.cfg"),
       userFileFromListing(DATA_DIR / "nobody_eligible.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.put("RANKER.CFG", c.configuration);
    board.put("USERFILE.DAT", c.userFile);
    ProcessResult result = board.run();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, CONSOLE_OF_COMPLETE_RUN);
    expectBulletinsMatch(board, EXPECTED_EMPTY_DIR);
  }
}

// --- A stop in the output phase -------------------------------------------

TEST(OutputStop, FailureInTheFifthCategoryKeepsTheLaterBulletins) {
  Board board;
  board.putStandardInputs();
  for (const std::string& name : expectedBulletinNames()) {
    if (name == "ZDNK.ANS") {
      board.putDirectory(name);
    } else {
      board.put(name, "earlier run: " + name + "\r\n");
    }
  }
  Snapshot before = board.snapshot();

  ProcessResult result = board.run();
  expectStopped(result, 5, SITE_COLOUR_BULLETIN_CREATE,
                consoleUpToCategory(4) + EXPECTED_CATEGORIES[4].progressText, "ZDNK.ANS");
  Snapshot after = board.snapshot();
  EXPECT_EQ(namesOf(after), namesOf(before));
  const std::vector<std::string> names = expectedBulletinNames();
  for (std::size_t i = 0; i < 8; ++i) {
    expectFileMatches(board, names[i], EXPECTED_DIR / names[i]);
  }
  expectUnchanged(before, after,
                  std::vector<std::string>(names.begin() + 8, names.end()));
  expectUnchanged(before, after, {"RANKER.CFG", "USERFILE.DAT"});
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

// The console text with code page 437's box characters as UTF-8.
std::string withUnicodeBoxes(const std::string& text) {
  const std::map<char, std::string> boxes = {
      {'\xB3', "\u2502"}, {'\xBF', "\u2510"}, {'\xC0', "\u2514"},
      {'\xC4', "\u2500"}, {'\xD9', "\u2518"}, {'\xDA', "\u250C"}};
  std::string translated;
  for (char c : text) {
    auto box = boxes.find(c);
    translated += box != boxes.end() ? box->second : std::string(1, c);
  }
  return translated;
}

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

// The box characters are Unicode exactly when the locale's character set
// is UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty decides. Wherever the locale is installed here, setlocale agrees.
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
       {"LC_ALL=C", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}, false},
      {"a UTF-8 LC_ALL before the others",
       {"LC_ALL=C.UTF-8", "LC_CTYPE=C", "LANG=POSIX"}, true},
      {"empty LC_ALL and LC_CTYPE count as unset",
       {"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, true},
      {"another category does not count", {"LC_MESSAGES=C.UTF-8", "LANG=C"},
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
    board.put("RANKER.CFG", STANDARD_CONFIGURATION);
    board.put("USERFILE.DAT", "");
    ProcessResult result =
        runProcessInLocale({RANKER_PATH}, board.path(), c.variables);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, c.utf8
                                        ? withUnicodeBoxes(CONSOLE_OF_COMPLETE_RUN)
                                        : CONSOLE_OF_COMPLETE_RUN);
    SetlocaleSays setlocale = askSetlocale(c.variables);
    if (setlocale == SetlocaleSays::NoSuchLocale) continue;
    EXPECT_EQ(setlocale == SetlocaleSays::Utf8, c.utf8) << "setlocale differs";
    ++comparedWithSetlocale;
  }
  EXPECT_GE(comparedWithSetlocale, 13) << "C.UTF-8 is part of the C library";
}

}  // namespace
