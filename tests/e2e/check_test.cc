// ranker --check end to end: the built program in a board directory of its
// own, with no terminal. Each case leaves every file as it was, bytes and
// times, and gives the expected report and status; where a run would stop,
// a run on a twin board gives the same status, report and diagnostic.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/unprivileged.h"

namespace fs = std::filesystem;

namespace {

// --- What the report should say, worked out from the listing --------------

struct Tally {
  // Each parsed entry adds one here and one to exactly one of the four counts below, so records
  // equals their sum.
  int records = 0;
  int ranked = 0;
  int atOrAboveUpper = 0;
  int atOrBelowLower = 0;
  int outsideFixed = 0;
};

// Every user of the standard listing sorted by the published rule: ranked
// strictly between the bounds and within 20..249, otherwise counted under
// the first reason that holds.
Tally tallyOfStandardUsers(int lower, int upper) {
  std::ifstream stream(DATA_DIR / "users.txt");
  Tally tally;
  for (std::string line; std::getline(stream, line);) {
    std::optional<UserListingEntry> user = parseListingLine(line);
    // A line that does not parse as an entry is passed over and enters no count.
    if (!user) continue;
    ++tally.records;
    int level = user->level;
    // The order of these tests decides where a level lands when the bounds cross. With lower 250
    // and upper 20, level 100 meets both of the first two conditions and is counted under the
    // upper bound; level 10 falls through to the lower.
    if (level >= upper) {
      ++tally.atOrAboveUpper;
    } else if (level <= lower) {
      ++tally.atOrBelowLower;
    } else if (level < 20 || level > 249) {
      // A level gets here when it lies strictly between the bounds yet outside 20 to 249. None of
      // the bounds used in this file (25 and 240, 0 and 0, 250 and 20, 49 and 51) leaves room for
      // such a level, so the expected count stays 0.
      ++tally.outsideFixed;
    } else {
      ++tally.ranked;
    }
  }
  return tally;
}

// These lines are compared with the program's output byte for byte, so their wording, indentation
// and order must follow the report's.
std::vector<std::string> userFileLines(const Tally& t) {
  return {
      "User file: " + std::to_string(t.records) + " records",
      "  ranked: " + std::to_string(t.ranked),
      "  left out, level at or above the upper bound: " +
          std::to_string(t.atOrAboveUpper),
      "  left out, level at or below the lower bound: " +
          std::to_string(t.atOrBelowLower),
      "  left out, level outside 20 to 249: " + std::to_string(t.outsideFixed)};
}

// In the real output the confinement line comes between this heading and the rest;
// withoutConfinementLine takes it out before the comparison, so no expected list holds it.
const std::string HEADING =
    "ranker --check: what a run here would do; nothing is written";
// Stands in the place of the "Ranked levels: a to b" line when the bounds leave no level to rank.
const std::string NOBODY =
    "Ranked levels: none; no level lies above the lower bound and below the "
    "upper bound within 20 to 249, so nobody is ranked";
const std::string NO_INPUT_BULLETIN =
    "Bulletins: none of the 18 is the same file as an input, each existing "
    "one can be written and each missing one created";
const std::string WRITE_TIME_CAVEAT =
    "  (as far as can be told without writing: a full disk, or a file system "
    "that decides at the write, can still stop a run)";
const std::string COMPLETES = "Outcome: a run would complete.";
// The vector copies the three strings when it is initialised, and objects at namespace scope are
// initialised in the order they are defined, so it must stay below them.
const std::vector<std::string> BULLETINS_AND_COMPLETES = {
    NO_INPUT_BULLETIN, WRITE_TIME_CAVEAT, COMPLETES};
// The doubled backslash puts a backslash and an r into the text, not a carriage return: sed turns
// the escape into the byte itself when the sysop runs the command.
const std::string LF_ONLY_WARNING =
    "warning: RANKER.CFG: lines end in LF alone: the file reads as one line; "
    "fix it, keeping its values: sed -i 's/$/\\r/' RANKER.CFG, or unix2dos "
    "RANKER.CFG";

// The warning of a board whose bounds leave no level to rank, which a run
// gives too (e2e_test's NobodyRankedGivesOnlyEmptySlotsAndSaysWhy).
std::vector<std::string> noLevelWithin(int lower, int upper) {
  return {"warning: RANKER.CFG: no level lies above the lower bound (" +
          std::to_string(lower) + ") and below the upper bound (" +
          std::to_string(upper) +
          ") within 20 to 249, so the bulletins list nobody; set the upper "
          "bound on line 2 and the lower on line 3"};
}

// Both bounds are exclusive, so 25 and 240 give the levels 26 to 239.
std::vector<std::string> standardConfigurationLines() {
  return {"Board name: \"THE NIGHT OWL BBS\", 17 characters",
          "Upper level bound: 240", "Lower level bound: 25",
          "Ranked levels: 26 to 239"};
}

// Joins line lists so that each case can be put together from shared blocks. The left operand must
// be a real vector, as a bare braced list cannot stand beside an operator; that is why the cases
// spell out std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a,
                                   const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The last line gets its line feed too, so a stop's report line can be appended directly behind
// the result.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs the program as the user the test runs as. Cases that need another user go through runnerFor
// and runWith instead.
ProcessResult runCheck(const Board& board) {
  return runProcess({RANKER_PATH, "--check"}, board.path());
}

// --- The table ------------------------------------------------------------

struct Stop {
  // The site selects the report line expected on standard output; the file name must open the
  // diagnostic on standard error, as in "ranker: RANKER.CFG: ".
  FailureSite site;
  const char* file;
};

struct CheckCase {
  const char* name;
  // Called twice for a case, on the checked board and on its twin, so it must build the same state
  // each time from nothing but the Board it is given.
  std::function<void(const Board&)> setUp;
  std::vector<std::string> lines;  // standard output, the stop's report aside
  // Expected from the check and from the run on the twin alike.
  int status;
  std::optional<Stop> stop;  // where a run would stop, when it would
  Unprivileged unprivileged = Unprivileged::No;
};

// The configuration is passed with its line ends and control bytes spelled out, since these are
// what many cases are about.
void putWith(const Board& board, const std::string& configuration) {
  board.put("RANKER.CFG", configuration);
  board.put("USERFILE.DAT", STANDARD_USER_FILE);
}

std::vector<CheckCase> checkCases() {
  // These tallies serve the cases that keep the standard bounds and those where both bounds read
  // as 0. With 0 and 0, a level of 0 or more counts as at or above the upper bound, and nobody is
  // ranked. Cases with other bounds work out their own tally in place.
  const Tally standard = tallyOfStandardUsers(25, 240);
  const Tally zeroBounds = tallyOfStandardUsers(0, 0);
  const std::string stopsWith = "Outcome: a run would stop here with code ";
  // In the first case no CR LF ends the name line, so all 25 bytes belong to it: 17 for the name,
  // a line feed, "240", a line feed, "25" and a line feed. The first 20 make the board name, which
  // therefore ends in a line feed and "24", and both bounds are left at 0.
  return {
      {"LF-only configuration",
       [](const Board& b) { putWith(b, "THE NIGHT OWL BBS\n240\n25\n"); },
       std::vector<std::string>{
           HEADING, "Board name: \"THE NIGHT OWL BBS\\n24\", 20 characters",
           "Upper level bound: 0", "Lower level bound: 0", NOBODY,
           LF_ONLY_WARNING,
           "warning: RANKER.CFG: the name line holds 25 characters; only the "
           "first 20 are the board name"} +
           userFileLines(zeroBounds) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"empty configuration", [](const Board& b) { putWith(b, ""); },
       std::vector<std::string>{HEADING, "Board name: \"\", 0 characters",
                                "Upper level bound: 0", "Lower level bound: 0",
                                NOBODY} +
           userFileLines(zeroBounds) + noLevelWithin(0, 0) +
           BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"missing configuration",
       [](const Board& b) { b.put("USERFILE.DAT", STANDARD_USER_FILE); },
       {HEADING, stopsWith + "2:"},
       2,
       Stop{SITE_CONFIG_OPEN, "RANKER.CFG"}},
      {"bounds that exclude everyone",
       [](const Board& b) { putWith(b, "THE NIGHT OWL BBS\r\n20\r\n250\r\n"); },
       std::vector<std::string>{
           HEADING, "Board name: \"THE NIGHT OWL BBS\", 17 characters",
           "Upper level bound: 20", "Lower level bound: 250", NOBODY} +
           userFileLines(tallyOfStandardUsers(250, 20)) +
           noLevelWithin(250, 20) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"bounds that rank a single level",
       [](const Board& b) { putWith(b, "THE NIGHT OWL BBS\r\n51\r\n49\r\n"); },
       std::vector<std::string>{
           HEADING, "Board name: \"THE NIGHT OWL BBS\", 17 characters",
           "Upper level bound: 51", "Lower level bound: 49",
           "Ranked levels: 50 to 50"} +
           userFileLines(tallyOfStandardUsers(49, 51)) +
           BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"one letter right behind the Ctrl-Z",
       [](const Board& b) {
         // The hex escape ends at the X, which is no hex digit, giving the byte 1A and then the
         // letter. A letter from A to F there would be read as part of the escape. The bound 25 in
         // front of the mark still counts.
         putWith(b, "THE NIGHT OWL BBS\r\n240\r\n25\x1AX");
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           std::vector<std::string>{
               "warning: RANKER.CFG: text behind the end-of-file mark "
               "(Ctrl-Z) is never read"} +
           userFileLines(standard) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"good board", [](const Board& b) { b.putStandardInputs(); },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"partial last record",
       [](const Board& b) {
         b.put("RANKER.CFG", STANDARD_CONFIGURATION);
         // The 100 extra bytes are less than a record of 1048, so the whole records are read and
         // counted before the stop with code 100. The report then gives that count in place of the
         // ranking tally.
         b.put("USERFILE.DAT", STANDARD_USER_FILE + std::string(100, 'p'));
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           std::vector<std::string>{
               "User file: " + std::to_string(standard.records) +
                   " whole records read before the stop",
               "warning: USERFILE.DAT: " +
                   std::to_string(STANDARD_USER_FILE.size() + 100) +
                   " bytes are " + std::to_string(standard.records) +
                   " records of 1048 bytes and 100 bytes more: not a whole "
                   "number of records; is it this host version's user file?",
               stopsWith + "100:"},
       100, Stop{SITE_USER_FILE_SHORT, "USERFILE.DAT"}},
      {"bad number",
       [](const Board& b) {
         // A semicolon directly behind the digits makes the number bad, code 106. Text set off by
         // a space or a tab, as in the case with comments behind the bounds, is merely ignored
         // with a warning.
         putWith(b, "THE NIGHT OWL BBS\r\n240;\r\n25\r\n");
       },
       {HEADING, stopsWith + "106:"},
       106,
       Stop{SITE_CONFIG_UPPER_BOUND, "RANKER.CFG"}},
      {"bulletin linked to an input",
       [](const Board& b) {
         b.putStandardInputs();
         // The target is relative, so it resolves inside whichever board holds the link, and the
         // twin's bulletin leads to the twin's own user file.
         fs::create_symlink("USERFILE.DAT", b.file("ZUPF.TXT"));
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) +
           std::vector<std::string>{
               "Outcome: a run would stop at ZUPF.TXT with code 5:"},
       5, Stop{SITE_PLAIN_BULLETIN_CREATE, "ZUPF.TXT"}},
      {"bulletin that is a directory",
       [](const Board& b) {
         b.putStandardInputs();
         b.putDirectory("ZDNF.ANS");
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) +
           std::vector<std::string>{
               "Outcome: a run would stop at ZDNF.ANS with code 5:"},
       5, Stop{SITE_COLOUR_BULLETIN_CREATE, "ZDNF.ANS"}},
      {"read-only bulletin",
       [](const Board& b) {
         b.putStandardInputs();
         b.put("ZUPK.TXT", "an earlier run's bulletin");
         openToEveryone(b);
         // Set after openToEveryone, so that this is the mode the bulletin ends up with:
         // fs::permissions replaces the mode bits unless told otherwise.
         fs::permissions(b.file("ZUPK.TXT"), READ_ONLY);
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) +
           std::vector<std::string>{
               "Outcome: a run would stop at ZUPK.TXT with code 5:"},
       5, Stop{SITE_PLAIN_BULLETIN_CREATE, "ZUPK.TXT"}, Unprivileged::Yes},
      {"directory that forbids creating a bulletin",
       [](const Board& b) {
         b.putStandardInputs();
         openToEveryone(b);
         // Without the write bit no entry can be added to the directory, while the execute bit
         // still lets the inputs be reached. ZTIME.ANS is the bulletin at which the stop is
         // expected.
         fs::permissions(b.path(), READ_ONLY | EXECUTABLE);
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) +
           std::vector<std::string>{
               "Outcome: a run would stop at ZTIME.ANS with code 5:"},
       5, Stop{SITE_COLOUR_BULLETIN_CREATE, "ZTIME.ANS"}, Unprivileged::Yes},
      {"directory that forbids creating, every bulletin there",
       [](const Board& b) {
         b.putStandardInputs();
         // Rewriting an existing file needs write permission on the file, not on its directory, so
         // with every bulletin in place the same closed directory lets the run complete. The files
         // must be put there before the directory is closed.
         for (const std::string& name : expectedBulletinNames()) {
           b.put(name, "an earlier run's bulletin");
         }
         openToEveryone(b);
         fs::permissions(b.path(), READ_ONLY | EXECUTABLE);
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) + BULLETINS_AND_COMPLETES,
       0, std::nullopt, Unprivileged::Yes},
      {"name full of control bytes",
       [](const Board& b) {
         // The name line holds 12 bytes: 01, tab, B, 7F, 1B, "[1m", a line feed, a quote, a
         // backslash and C4. The report must show the unprintable ones as escapes, and the lone
         // line feed belongs to the name because it ends no line.
         putWith(b, "\x01\tB\x7F\x1B[1m\n\"\\\xC4\r\n240\r\n25\r\n");
       },
       std::vector<std::string>{
           HEADING,
           "Board name: \"\\x01\\tB\\x7F\\x1B[1m\\n\\\"\\\\\\xC4\", 12 "
           "characters",
           "Upper level bound: 240", "Lower level bound: 25",
           "Ranked levels: 26 to 239",
           "warning: RANKER.CFG: a line feed with no carriage return before "
           "it ends no line; save the file with CR LF line ends"} +
           userFileLines(standard) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"Ctrl-Z behind the name hides the bounds",
       [](const Board& b) {
         // Reading ends at the mark, so the name keeps its 17 characters and the two bounds behind
         // it come out as 0.
         putWith(b, "THE NIGHT OWL BBS\x1A\r\n240\r\n25\r\n");
       },
       std::vector<std::string>{
           HEADING, "Board name: \"THE NIGHT OWL BBS\", 17 characters",
           "Upper level bound: 0", "Lower level bound: 0", NOBODY,
           "warning: RANKER.CFG: text behind the end-of-file mark (Ctrl-Z) is "
           "never read"} +
           userFileLines(zeroBounds) + noLevelWithin(0, 0) +
           BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"long name line and comments behind the bounds",
       [](const Board& b) {
         // The name line is 26 characters long, and the cut at 20 falls inside the word AND,
         // leaving "THE NIGHT OWL BBS AN".
         putWith(b,
                 "THE NIGHT OWL BBS AND CAFE\r\n240 upper\r\n25\t; lower\r\n");
       },
       std::vector<std::string>{
           HEADING, "Board name: \"THE NIGHT OWL BBS AN\", 20 characters",
           "Upper level bound: 240", "Lower level bound: 25",
           "Ranked levels: 26 to 239",
           "warning: RANKER.CFG: the name line holds 26 characters; only the "
           "first 20 are the board name",
           "warning: RANKER.CFG: the text behind the upper level bound on its "
           "line is ignored",
           "warning: RANKER.CFG: the text behind the lower level bound on its "
           "line is ignored"} +
           userFileLines(standard) + BULLETINS_AND_COMPLETES,
       0, std::nullopt},
      {"a bulletin in two letter cases",
       [](const Board& b) {
         b.putStandardInputs();
         // Neither spelling is the one the run writes, ZCAllS.ANS, so the run makes a third file.
         // The warning lists the two in byte order, capitals first, not in the order they are put
         // here. The case needs a file system that tells letter cases apart.
         b.put("zcalls.ans", "old");
         b.put("ZCalls.ANS", "older");
       },
       std::vector<std::string>{HEADING} + standardConfigurationLines() +
           userFileLines(standard) +
           std::vector<std::string>{
               "warning: ZCAllS.ANS exists in several letter cases "
               "(ZCalls.ANS, zcalls.ans); a run writes ZCAllS.ANS",
               NO_INPUT_BULLETIN, WRITE_TIME_CAVEAT, COMPLETES},
       0, std::nullopt},
  };
}

// A run's diagnostic: the end of standard error, behind the console text
// of the step it stopped in.
std::string diagnosticOf(const ProcessResult& result) {
  // Searching from the end skips any earlier "ranker: " in the console text. With none at all the
  // result is empty, which cannot match a diagnostic from the check.
  std::size_t at = result.standardError.rfind("ranker: ");
  return at == std::string::npos ? "" : result.standardError.substr(at);
}

// The diagnostic with the board's own path put as <board>, so that a
// board and its twin read alike.
std::string withBoardPath(std::string text, const Board& board) {
  const std::string path = board.path().string();
  // Every occurrence is replaced, not just the first, since a message may name the path more than
  // once.
  for (std::size_t at = text.find(path); at != std::string::npos;
       at = text.find(path, at)) {
    text.replace(at, path.size(), "<board>");
  }
  return text;
}

// A confinement line in its words: what is confined, in this order, each
// part at most once, then perhaps a reason in parentheses; or "none", whose
// reason says why both the files and the system calls were left out (two
// refusals), or that the kernel refused confinement itself.
bool isConfinementLine(const std::string& line) {
  const std::string start = "Confinement: ";
  if (line.rfind(start, 0) != 0) return false;
  std::string rest = line.substr(start.size());
  const std::string files = "files (Landlock ";
  if (rest.rfind(files, 0) == 0) {
    // Without a closing parenthesis close is npos; substr then cuts the oversized length at the
    // end of the text, and the test below turns the line down. An empty version or one with
    // anything but digits is refused too.
    std::size_t close = rest.find(')');
    std::string version = rest.substr(files.size(), close - files.size());
    if (close == std::string::npos || version.empty() ||
        version.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    // "files (Landlock 6), network" becomes "files*, network". This also removes the version's
    // parentheses, so the search below finds a reason and not the version.
    rest = "files*" + rest.substr(close + 1);  // a part "files" is not
  }
  std::size_t reason = rest.find(" (");
  std::string why;
  if (reason != std::string::npos) {
    if (rest.back() != ')' || reason + 3 > rest.size()) return false;
    // The offsets drop the blank and both parentheses. For "system calls (x)" reason is 12 and the
    // size 16, so one character is taken from position 14.
    why = rest.substr(reason + 2, rest.size() - reason - 3);
    rest.erase(reason);
  }
  if (rest == "none") {
    // A bare "none" fails here because why is empty, and so does a single refusal such as "this
    // kernel has no Landlock", which has no "; " to join it to a second.
    return why.find("; ") != std::string::npos ||
           why.rfind("the kernel refused confinement: ", 0) == 0;
  }
  std::string parts;
  // Each part is tried once, in the permitted order, and kept if the line begins with all that was
  // kept so far plus this part. "files*, system calls" keeps the first, passes over two and keeps
  // the last. "network, files*" stops at "network", since files was tried before it.
  for (const char* part : {"files*", "network", "signals", "system calls"}) {
    std::string joined = parts.empty() ? part : parts + ", " + part;
    if (rest.rfind(joined, 0) == 0) parts = joined;
  }
  // Whatever the loop could not match, such as a repeated part or one out of order, leaves parts
  // shorter than rest, and the line is refused.
  return !parts.empty() && parts == rest;
}

// The check's second line says what confinement a run gets, which is the
// kernel's to decide: it must be there, in its words, and is then taken
// out of the comparison of the rest.
std::string withoutConfinementLine(const std::string& output) {
  // If there is no line feed at all, find gives npos and adding 1 wraps to 0, which the test of
  // start below catches.
  std::size_t start = output.find('\n') + 1;
  std::size_t end = output.find('\n', start);
  // A fatal ASSERT cannot be used in a function that returns a value. The failure is recorded here
  // and the output goes back unchanged.
  EXPECT_NE(end, std::string::npos) << output;
  if (start == 0 || end == std::string::npos) return output;
  std::string line = output.substr(start, end - start);
  EXPECT_TRUE(isConfinementLine(line)) << line;
  // The line goes together with its line feed, so the heading is followed directly by the next
  // line of the report.
  return output.substr(0, start) + output.substr(end + 1);
}

TEST(Check, ConfinementLinesAreReadAsTheirWordsAllow) {
  for (const char* good :
       {"Confinement: files (Landlock 6), network, signals, system calls",
        "Confinement: none (this kernel has no Landlock; system-call "
        "filter refused: Invalid argument)",
        "Confinement: none (the kernel refused confinement: Invalid "
        "argument)",
        "Confinement: system calls (this kernel has no Landlock)",
        "Confinement: files (Landlock 3), system calls",
        "Confinement: files (Landlock 11), network, signals (system-call "
        "filter refused: Invalid argument)"}) {
    EXPECT_TRUE(isConfinementLine(good)) << good;
  }
  // These cover a missing version, "none" with no reason or with one refusal, parts out of order,
  // a repeated part and a line of another kind.
  for (const char* bad :
       {"Confinement: ", "Confinement: files", "Confinement: files (Landlock)",
        "Confinement: none", "Confinement: none (this kernel has no Landlock)",
        "Confinement: network, files (Landlock 3)",
        "Confinement: system calls, system calls", "Board name: \"X\""}) {
    EXPECT_FALSE(isConfinementLine(bad)) << bad;
  }
}

TEST(Check, ReportsWhatARunWouldDoAndTouchesNoFile) {
  // Handed to runnerFor for every case, so it is declared outside the loop and outlives each
  // runner.
  TemporaryDirectory copies;
  int skipped = 0;
  for (const CheckCase& c : checkCases()) {
    SCOPED_TRACE(c.name);
    Runner runner = runnerFor(c.unprivileged, copies);
    if (!runner.skip.empty()) {
      // A case that cannot be run here is counted and named, and the loop goes on, so the others
      // are still tested.
      ++skipped;
      std::cout << c.name << ": skipped: " << runner.skip << "\n";
      continue;
    }
    Board board;
    c.setUp(board);
    // Taken after the setup and before the check, so that any difference found later comes from
    // the check. The times are kept as well, because a file rewritten with the same bytes would
    // look alike by content.
    Snapshot before = board.snapshot();
    std::map<std::string, Times> timesBefore = timesOf(board);

    ProcessResult result = runWith(runner, board, {"--check"});

    EXPECT_EQ(result.exitStatus, c.status);
    std::string expected = joinedLines(c.lines);
    if (c.stop) expected += expectedReportLine(c.status, c.stop->site);
    EXPECT_EQ(withoutConfinementLine(result.standardOutput), expected);
    Snapshot after = board.snapshot();
    // Comparing the names shows files the check created or removed, apart from changes to the
    // contents of those that stayed.
    EXPECT_EQ(namesOf(after), namesOf(before));
    expectUnchanged(before, after);
    EXPECT_EQ(timesOf(board), timesBefore);

    // A run on a twin board ends as the check said it would.
    Board twin;
    // The run gets a fresh board with the same setup, so it starts from the same state whatever
    // the check may have done to the first.
    c.setUp(twin);
    ProcessResult run = runWith(runner, twin, {});
    EXPECT_EQ(run.exitStatus, result.exitStatus);
    // The run's standard error is not compared when it completes, because its console text goes
    // there; the check must leave its own empty.
    if (!c.stop) {
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(run.standardOutput, "");
      continue;
    }
    // The first line feed must also be the last byte. With empty output both sides are npos and
    // agree, so it is the prefix test at the end of the loop body that demands a diagnostic.
    EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1)
        << "one diagnostic line: " << result.standardError;
    EXPECT_EQ(run.standardOutput, expectedReportLine(c.status, c.stop->site));
    // The run's side is cut down to its diagnostic, while the check's standard error is compared
    // whole, since it must hold nothing else.
    EXPECT_EQ(withBoardPath(diagnosticOf(run), twin),
              withBoardPath(result.standardError, board));
    EXPECT_EQ(result.standardError.rfind(
                  std::string("ranker: ") + c.stop->file + ": ", 0),
              0u)
        << result.standardError;
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need user 65534";
}

// The non-empty rows of a plain bulletin: rank, a 40-byte name, a value.
int filledRows(const std::string& bulletin) {
  int rows = 0;
  std::istringstream lines(bulletin);
  for (std::string line; std::getline(lines, line);) {
    // The length test comes first so that reading position 15 stays within the line; headings and
    // short lines fail one test or the other.
    bool isRow = line.size() > 16 && line[15] >= '1' && line[15] <= '9';
    // An unfilled slot has an N behind the rank's dot after one or two blanks. A user whose name
    // starts with N would look the same, so the boards counted here need other names, such as
    // "USER AT LEVEL 26".
    bool empty = line.find(". N") != std::string::npos ||
                 line.find(".  N") != std::string::npos;
    if (isRow && !empty) ++rows;
  }
  return rows;
}

// The ranked count is the number of users a real run puts in the tables:
// a board of fewer than ten rankable users shows exactly that many in a
// bulletin every ranked user enters.
TEST(Check, RankedCountMatchesTheBulletinsOfARun) {
  Board board;
  board.put("RANKER.CFG", "SMALL BOARD\r\n240\r\n25\r\n");
  std::string userFile;
  int rankable = 0;
  // Four levels are rankable: 26, 239, 100 and 30. The bounds 25 and 240 and their neighbours 26
  // and 239 are all present, so a bound taken as inclusive would change the count.
  for (int level : {10, 26, 239, 240, 25, 100, 250, 30}) {
    UserListingEntry user;
    user.name = "USER AT LEVEL " + std::to_string(level);
    user.level = static_cast<std::int16_t>(level);
    // The same non-zero number of calls for everyone, so that no ranked user is missing from the
    // calls bulletin for want of calls.
    user.callCount = 5;
    userFile += encodeUserRecord(user, '\xEE');
    if (level > 25 && level < 240) ++rankable;
  }
  board.put("USERFILE.DAT", userFile);

  ProcessResult check = runCheck(board);
  ASSERT_EQ(check.exitStatus, 0) << check.standardError;
  ProcessResult run = board.run();
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // The line feed at the end matters: without it "  ranked: 4" would also be found in "  ranked:
  // 40".
  const std::string rankedLine =
      "  ranked: " +
      std::to_string(filledRows(readWholeFile(board.file("ZCAllS.TXT")))) +
      "\n";
  EXPECT_NE(check.standardOutput.find(rankedLine), std::string::npos)
      << check.standardOutput;
  // The check and the run could agree on a wrong number, so the bulletin is also held against the
  // count worked out from the levels above.
  EXPECT_EQ(filledRows(readWholeFile(board.file("ZCAllS.TXT"))), rankable);
}

// The fix the check gives for an LF-only RANKER.CFG, run as given, keeps
// the sysop's name and bounds: afterwards the check reads them, warns no
// more, and a run ranks as the file says.
TEST(Check, TheLineEndFixItGivesKeepsTheSysopsValues) {
  const std::string lead = "fix it, keeping its values: ";
  const std::string lfOnly = "THE NIGHT OWL BBS\n240\n25\n";
  // sed's $ matches just before each line feed, so the carriage return goes in front of it.
  std::vector<std::string> fixes = {"sed -i 's/$/\\r/' RANKER.CFG"};
  if (!findProgram("unix2dos").empty()) fixes.push_back("unix2dos RANKER.CFG");
  for (const std::string& fix : fixes) {
    SCOPED_TRACE(fix);
    // Each command gets a new board, since the first one tried would leave the file already
    // repaired.
    Board board;
    putWith(board, lfOnly);
    ProcessResult before = runCheck(board);
    ASSERT_NE(before.standardOutput.find(lead), std::string::npos);
    // The search starts at the lead, so the command must appear as part of the advice. The
    // assertion above makes sure there is a position to start from.
    EXPECT_NE(before.standardOutput.find(fix, before.standardOutput.find(lead)),
              std::string::npos)
        << before.standardOutput;

    // The command is quoted for a shell and names RANKER.CFG without a path, so it is run through
    // sh in the board directory, as the sysop would run it.
    ProcessResult fixed = runProcess({"sh", "-c", fix}, board.path());
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.standardError;
    EXPECT_EQ(readWholeFile(board.file("RANKER.CFG")),
              "THE NIGHT OWL BBS\r\n240\r\n25\r\n");
    ProcessResult after = runCheck(board);
    EXPECT_EQ(after.exitStatus, 0);
    // Comparing the whole output also shows that the line-end warning is gone, since no expected
    // line allows for one.
    EXPECT_EQ(withoutConfinementLine(after.standardOutput),
              joinedLines(std::vector<std::string>{HEADING} +
                          standardConfigurationLines() +
                          userFileLines(tallyOfStandardUsers(25, 240)) +
                          BULLETINS_AND_COMPLETES));
  }
  // One entry means that unix2dos was not found. The skip comes after the loop, so the sed command
  // has been tested by then.
  if (fixes.size() == 1) {
    GTEST_SKIP() << "unix2dos is not installed (package dos2unix): only the "
                    "sed line was tried";
  }
}

}  // namespace

// A bulletin linked into a folder outside the board, there already or
// still to be made, is noted with the folder a service unit that writes
// only the board's directory must be given; one linked within the board is
// not. The run then writes both where their links lead.
TEST(Check, NotesEachBulletinLinkedOutsideTheBoard) {
  TemporaryDirectory display;
  Board board;
  board.putStandardInputs();
  writeWholeFile(display.path() / "ZTIME.ANS", "an earlier run's bulletin");
  fs::create_symlink(display.path() / "ZTIME.ANS", board.file("ZTIME.ANS"));
  // Nothing exists at this target yet, so the link dangles until the run creates the file through
  // it.
  fs::create_symlink(display.path() / "ZUPK.TXT", board.file("ZUPK.TXT"));
  board.putDirectory("inside");
  // A relative target is resolved from the folder that holds the link, so this one stays within
  // the board.
  fs::create_symlink("inside/ZUPF.ANS", board.file("ZUPF.ANS"));

  ProcessResult check = runProcess({RANKER_PATH, "--check"}, board.path());
  EXPECT_EQ(check.exitStatus, 0) << check.standardOutput;
  // The canonical form is used because the temporary directory's own path may lead through a link,
  // and the note is expected to give the resolved folder.
  const std::string folder = fs::canonical(display.path()).string();
  // The $(systemd-escape ...) part is literal text the note must contain, for the sysop's shell to
  // expand; nothing here runs it.
  const std::string unit = "ranker@$(systemd-escape --path " +
                           fs::canonical(board.path()).string() + ").service";
  std::vector<std::string> notes;
  std::istringstream lines(check.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("note: ", 0) == 0) notes.push_back(line);
  }
  const std::string tail =
      ", outside the board directory: the shipped "
      "service unit writes only the board's, so add "
      "ReadWritePaths=" +
      folder + " to it with systemctl edit " + unit;
  // Comparing the full list proves that ZUPF.ANS, linked within the board, gets no note, and it
  // fixes the order of the other two.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "note: ZTIME.ANS is a link into " + folder + tail,
                       "note: ZUPK.TXT is a link into " + folder + tail}));

  ProcessResult run = board.run();
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // The bytes are read at the target, not through the link, so a run that replaced the link with a
  // plain file in the board would fail here.
  EXPECT_TRUE(sameBytes(readWholeFile(display.path() / "ZTIME.ANS"),
                        readWholeFile(DATA_DIR / "expected" / "ZTIME.ANS")));
  EXPECT_TRUE(sameBytes(readWholeFile(display.path() / "ZUPK.TXT"),
                        readWholeFile(DATA_DIR / "expected" / "ZUPK.TXT")));
  EXPECT_TRUE(sameBytes(readWholeFile(board.file("inside/ZUPF.ANS")),
                        readWholeFile(DATA_DIR / "expected" / "ZUPF.ANS")));
}
