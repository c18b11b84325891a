// Reading RANKER.CFG: the board name, the two level bounds, the text rules
// of the file and the ways a malformed or unreadable file stops the run.
#include "run/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/stop_run.h"
#include "platform/error_codes.h"
#include "support/fake_checks.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"

namespace {

// Written into the working area first, so a value the reader fails to set
// (rather than setting it to 0 or empty) shows.
constexpr std::int16_t UNTOUCHED_BOUND = 12345;
// No case expects a board name equal to this one, so a name the reader leaves alone fails the
// comparison.
const char* const UNTOUCHED_NAME = "LEFT OVER FROM BEFORE";

// What one call of readConfiguration left behind. The configuration is worth comparing only when
// status is 0; after a stop it holds whatever had been set by then.
struct Outcome {
  int status = 0;  // 0 when readConfiguration returned
  Configuration configuration;
};

// Expects the fake platform to be reset and RANKER.CFG to be in place already, unless its absence
// is the point. The default limit puts no practical cap on a read, so the reader's own buffer
// decides how the file is split.
Outcome readFrom(std::size_t readLimit = SIZE_MAX) {
  // This lives in the shared fake and outlasts the call, so a later reset is what clears it.
  // Resetting between this line and the read would lose both the limit and the file.
  fakePlatform().readLimit = readLimit;
  Outcome outcome;
  outcome.configuration.boardName.assign(UNTOUCHED_NAME);
  outcome.configuration.levelUpperBound = UNTOUCHED_BOUND;
  outcome.configuration.levelLowerBound = UNTOUCHED_BOUND;
  const auto readFile = [&] { readConfiguration(outcome.configuration); };
  // No value means that the reader returned without stopping, which is folded into 0. A stop with
  // status 0 would therefore look the same as a normal return.
  outcome.status = stopStatusOf(readFile).value_or(0);
  return outcome;
}

// Fixes the file name, so a stop at the open, a read, a number or the close must each be reported
// against RANKER.CFG; only the code and the site vary.
void expectReport(int code, FailureSite site) {
  expectStopReport(code, site, "RANKER.CFG");
}

// One file and what reading it must give. Rows are built through reads, badUpper and badLower,
// which fill in the fields that their kind of row does not use.
struct ConfigCase {
  const char* name;
  std::string file;
  int status;        // 0: read, with the three values below
  FailureSite site;  // where a stop is reported
  // At most 20 bytes, since the reader keeps no more. "THE SAMPLE BOARD" is 16 bytes, so with bare
  // line feeds the LF and "100" fill it up to 20; the rest belongs to that same line, is dropped,
  // and both bounds come out as 0.
  std::string boardName;
  // The bound after it is cut to 16 signed bits, not the number written in the file: 40000 gives
  // 40000 - 65536 = -25536, 70000 gives 4464, and 2147483647 is 0x7FFFFFFF, whose low half 0xFFFF
  // reads as -1.
  std::int16_t upper;
  std::int16_t lower;
};

// A row that must read through. Status 0 sends the test to the three value comparisons, so the
// empty site is never looked at.
ConfigCase reads(const char* name, std::string file, std::string boardName,
                 std::int16_t upper, std::int16_t lower) {
  return {name, std::move(file), 0, {}, std::move(boardName), upper, lower};
}

// A row that must stop at the upper bound. The empty name and the zeros are fillers: the test
// moves on after checking the report and does not compare them.
ConfigCase badUpper(const char* name, std::string file) {
  return {
      name, std::move(file), ERROR_BAD_NUMBER, SITE_CONFIG_UPPER_BOUND, "", 0,
      0};
}

// As badUpper, but the file must carry a well-formed upper bound, or the stop would be reported at
// the upper bound's site instead.
ConfigCase badLower(const char* name, std::string file) {
  return {
      name, std::move(file), ERROR_BAD_NUMBER, SITE_CONFIG_LOWER_BOUND, "", 0,
      0};
}

// The name line, then `text` on line 2 and 29 on line 3.
std::string upperLine(const std::string& text) {
  return "BOARD\r\n" + text + "\r\n29\r\n";
}

// To add a case: give the file as it lies on disk and what the three values
// must be, or (badUpper/badLower) which bound is malformed.
std::vector<ConfigCase> configurationCases() {
  // Fills the examined part of a number exactly. Whatever a row appends is out of sight, so 32
  // zeros and "12345678" read as 0, while 31 zeros and a 7 still read as 7.
  const std::string zeros32(32, '0');
  // Some literals are split in two because a hex escape takes in every hex digit behind it: "\x1A"
  // followed directly by "55" would be one oversized escape, not Ctrl-Z and two digits. In the
  // last row the lower bound is a 2 and a capital letter O, not twenty.
  return {
      // Line ends.
      reads("CR LF line ends", "THE SAMPLE BOARD\r\n100\r\n29\r\n",
            "THE SAMPLE BOARD", 100, 29),
      reads("CR alone ends a line", "THE SAMPLE BOARD\r100\r29\r",
            "THE SAMPLE BOARD", 100, 29),
      reads("last line without a line end", "BOARD\r\n100\r\n29", "BOARD", 100,
            29),
      reads("bare LF makes one line: the name is its first 20 bytes",
            "THE SAMPLE BOARD\n100\n29\n", "THE SAMPLE BOARD\n100", 0, 0),
      reads("bare LF, file under 20 bytes: the name is the whole file",
            "MY BBS\n100\n29\n", "MY BBS\n100\n29\n", 0, 0),
      reads("bare LF behind a number does not end its line",
            "BOARD\r\n100\n29\n", "BOARD", 100, 0),
      reads("lines behind the third are never read",
            "BOARD\r\n100\r\n29\r\n$$$ junk\r\n+-\x1A", "BOARD", 100, 29),

      // End-of-file mark.
      reads("Ctrl-Z right behind the name", "MY BOARD\x1A\r\n100\r\n29\r\n",
            "MY BOARD", 0, 0),
      reads("Ctrl-Z in the skipped tail of a long name",
            "ABCDEFGHIJKLMNOPQRSTUV\x1A\r\n100\r\n29\r\n",
            "ABCDEFGHIJKLMNOPQRST", 0, 0),
      reads("Ctrl-Z right behind the upper bound", "BOARD\r\n100\x1A\r\n29\r\n",
            "BOARD", 100, 0),
      reads("Ctrl-Z right behind the lower bound",
            "BOARD\r\n100\r\n29\x1A"
            "55\r\n",
            "BOARD", 100, 29),
      reads("Ctrl-Z among the blanks before a number",
            "BOARD\r\n  \x1A"
            "100\r\n29\r\n",
            "BOARD", 0, 0),

      // Missing lines.
      reads("empty file", "", "", 0, 0),
      reads("name line only", "MY BOARD\r\n", "MY BOARD", 0, 0),
      reads("name only, no line end", "MY BOARD", "MY BOARD", 0, 0),
      reads("no lower bound line", "BOARD\r\n100\r\n", "BOARD", 100, 0),
      reads("empty name line", "\r\n100\r\n29\r\n", "", 100, 29),

      // The name.
      reads("25-character name keeps the first 20",
            "ABCDEFGHIJKLMNOPQRSTUVWXY\r\n100\r\n29\r\n",
            "ABCDEFGHIJKLMNOPQRST", 100, 29),
      reads("20-character name", "ABCDEFGHIJKLMNOPQRST\r\n100\r\n29\r\n",
            "ABCDEFGHIJKLMNOPQRST", 100, 29),
      reads("blanks at both ends stay in the name",
            "  MY BOARD  \r\n100\r\n29\r\n", "  MY BOARD  ", 100, 29),
      reads("tabs and code page 437 bytes stay in the name",
            "\t\xC9\xCD BBS \xBB\t\r\n100\r\n29\r\n", "\t\xC9\xCD BBS \xBB\t",
            100, 29),

      // Blank lines and blanks before numbers.
      reads("blank line between name and numbers", "BOARD\r\n\r\n100\r\n29\r\n",
            "BOARD", 100, 29),
      reads("blank line, then only one number", "BOARD\r\n\r\n100\r\n", "BOARD",
            100, 0),
      reads("line of blanks and tabs before the numbers",
            "BOARD\r\n   \t \r\n100\r\n29\r\n", "BOARD", 100, 29),
      reads("control characters before a number count as blanks",
            "BOARD\r\n\x01\x0B\x0C 100\r\n\x1F"
            "29\r\n",
            "BOARD", 100, 29),

      // Text behind a number.
      reads("comment behind the upper bound", upperLine("200 comment"), "BOARD",
            200, 29),
      reads("comment behind a tab", upperLine("200\tmax level"), "BOARD", 200,
            29),
      reads("comment behind the lower bound", "BOARD\r\n100\r\n29 lowest\r\n",
            "BOARD", 100, 29),
      badUpper("punctuation glued to the number", upperLine("200;")),

      // Signs.
      reads("tab, plus sign", upperLine("\t+200"), "BOARD", 200, 29),
      reads("minus sign", upperLine("-5"), "BOARD", -5, 29),
      reads("negative lower bound", "BOARD\r\n100\r\n-20\r\n", "BOARD", 100,
            -20),
      reads("leading zeros", upperLine("-0007"), "BOARD", -7, 29),

      // Hexadecimal.
      reads("$FFFF", upperLine("$FFFF"), "BOARD", -1, 29),
      reads("$10", upperLine("$10"), "BOARD", 16, 29),
      reads("the hex digit 9", upperLine("$9"), "BOARD", 9, 29),
      reads("the hex digit 9 behind another", upperLine("$19"), "BOARD", 25,
            29),
      reads("lower-case hex digits", upperLine("$7fff"), "BOARD", 32767, 29),
      reads("signed hexadecimal", upperLine("-$10"), "BOARD", -16, 29),
      reads("$FFFFFFFF needs exactly 32 bits", upperLine("$FFFFFFFF"), "BOARD",
            -1, 29),
      reads("hex with leading zeros beyond 8 digits",
            upperLine("$0000000000012345"), "BOARD", 0x2345, 29),
      badUpper("hex needing 33 bits", upperLine("$100000000")),
      badUpper("hex needing 36 bits", upperLine("$FFFFFFFFF")),

      // Only the first 32 bytes of a number are examined.
      reads("40 digits beginning with 32 zeros",
            upperLine(zeros32 + "12345678"), "BOARD", 0, 29),
      reads("the 32nd byte is examined",
            upperLine(std::string(31, '0') + "7" + "99999999"), "BOARD", 7, 29),
      reads("bytes beyond the 32nd are consumed unexamined",
            upperLine(zeros32 + "x;$-"), "BOARD", 0, 29),

      // Decimal range.
      badUpper("2147483648 overflows", upperLine("2147483648")),
      badUpper("-2147483648: magnitude above 2147483647",
               upperLine("-2147483648")),
      badUpper("11 digits", upperLine("99999999999")),
      badUpper("2^64 + 5 must not wrap into range",
               upperLine("18446744073709551621")),
      reads("2147483647 keeps its low 16 bits", upperLine("2147483647"),
            "BOARD", -1, 29),
      reads("-2147483647 keeps its low 16 bits", upperLine("-2147483647"),
            "BOARD", 1, 29),

      // The low 16 bits, read as signed.
      reads("40000", upperLine("40000"), "BOARD", -25536, 29),
      reads("65535", upperLine("65535"), "BOARD", -1, 29),
      reads("70000", upperLine("70000"), "BOARD", 4464, 29),
      reads("65536", upperLine("65536"), "BOARD", 0, 29),
      reads("32768", upperLine("32768"), "BOARD", -32768, 29),
      reads("-32769", upperLine("-32769"), "BOARD", 32767, 29),

      // Malformed numbers.
      badUpper("lone plus", upperLine("+")),
      badUpper("lone minus", upperLine("-")),
      badUpper("lone dollar", upperLine("$")),
      badUpper("sign and dollar, no digit", upperLine("-$")),
      badUpper("second sign", upperLine("+-5")),
      badUpper("sign behind the digits", upperLine("5-")),
      badUpper("letter among decimal digits", upperLine("12a4")),
      badUpper("hex letter in a decimal number", upperLine("1F")),
      badUpper("non-hex letter among hex digits", upperLine("$1G")),
      badUpper("dollar behind a digit", upperLine("1$0")),
      badUpper("C-style hexadecimal", upperLine("0x10")),
      badUpper("byte above 127 inside the number", upperLine("12\xE9"
                                                             "3")),
      badLower("malformed lower bound", "BOARD\r\n100\r\nabc\r\n"),
      badLower("malformed lower bound behind a blank line",
               "BOARD\r\n100\r\n\r\n2O\r\n"),
  };
}

// The fake platform is shared by the whole program, so files, limits and logged operations of one
// test would otherwise carry over into the next.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFakePlatform(); }
};

// Every case is also read one byte per read, so a value, a line end or a
// Ctrl-Z that straddles two reads shows.
TEST_F(ConfigurationTest, ReadsEveryCaseAsTheFileRulesSay) {
  for (const ConfigCase& c : configurationCases()) {
    // SIZE_MAX leaves reads uncapped. Both passes must agree with the same row, so the result may
    // not depend on how the bytes arrive.
    for (std::size_t readLimit : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) +
                   (readLimit == 1 ? ", 1 byte a read" : ", whole reads"));
      // SetUp runs once for the whole test, not once per row. Without this reset, the output and
      // the operation log of earlier rows would spoil the checks on closes and on empty output
      // below. It has to come before the file is added, because it clears the files too.
      resetFakePlatform();
      addFakeFile("RANKER.CFG", c.file);
      Outcome outcome = readFrom(readLimit);
      // An assertion that ends the test, because with the wrong status neither the report nor the
      // values below would mean anything.
      ASSERT_EQ(outcome.status, c.status);
      if (c.status != 0) {
        expectReport(c.status, c.site);
        EXPECT_EQ(countOperations("close RANKER.CFG"), 0)
            << "nothing runs after a stop";
        // The row's name and bounds are only fillers here, so the value checks must be skipped.
        continue;
      }
      EXPECT_EQ(outcome.configuration.boardName.view(), c.boardName);
      EXPECT_EQ(outcome.configuration.levelUpperBound, c.upper);
      EXPECT_EQ(outcome.configuration.levelLowerBound, c.lower);
      // Holds for the bare LF rows as well: the reader accepts such a file without printing
      // anything itself.
      EXPECT_EQ(fakePlatform().standardOutput, "");
      EXPECT_EQ(fakePlatform().standardError, "");
    }
  }
}

// Blanks pushed in front of the numbers by every count up to well past the
// reader's buffer, so each number, the Ctrl-Z and the 32-byte cut land on
// every byte position relative to a refill.
TEST_F(ConfigurationTest, ConfigurationLongerThanOneBufferReadsRight) {
  struct Layout {
    const char* name;
    std::string numbers;
    std::int16_t upper;
    std::int16_t lower;
  };
  const Layout layouts[] = {
      {"two bounds", "12345 comment\r\n-29\r\n", 12345, -29},
      {"Ctrl-Z behind the upper bound", "300\x1A\r\n29\r\n", 300, 0},
      {"40-digit bound", std::string(32, '0') + "12345678\r\n29\r\n", 0, 29},
  };
  for (const Layout& layout : layouts) {
    for (std::size_t blanks = 0; blanks <= 2100; ++blanks) {
      const std::string file =
          "MY BOARD\r\n" + std::string(blanks, ' ') + layout.numbers;
      resetFakePlatform();
      addFakeFile("RANKER.CFG", file);
      // Uncapped reads on purpose: a small limit would move the refills away from the edge of the
      // reader's own buffer, which is what this test aims at.
      Outcome outcome = readFrom();
      // One combined test instead of four expectations, with a break after the first failure. A
      // single fault at a refill could otherwise report itself for thousands of blank counts; this
      // way each layout fails once, at its smallest failing count.
      if (outcome.status != 0 ||
          outcome.configuration.boardName.view() != "MY BOARD" ||
          outcome.configuration.levelUpperBound != layout.upper ||
          outcome.configuration.levelLowerBound != layout.lower) {
        ADD_FAILURE() << layout.name << ", " << blanks << " blanks: status "
                      << outcome.status << ", name \""
                      << outcome.configuration.boardName.view() << "\", "
                      << outcome.configuration.levelUpperBound << ", "
                      << outcome.configuration.levelLowerBound;
        break;
      }
    }
  }
}

TEST_F(ConfigurationTest, MissingFileStopsWithFileNotFound) {
  addFakeFile("USERFILE.DAT", "");
  EXPECT_EQ(readFrom().status, ERROR_FILE_NOT_FOUND);
  expectReport(ERROR_FILE_NOT_FOUND, SITE_CONFIG_OPEN);
  // The open, then the stop's questions of the directory, for its line.
  EXPECT_EQ(
      fakePlatform().operations,
      (std::vector<std::string>{"open-read RANKER.CFG", "path .",
                                "holds RANKER.CFG", "holds USERFILE.DAT"}));
  EXPECT_EQ(fakePlatform().files.count("RANKER.CFG"), 0u)
      << "the file is never created";
}

// Read access only: a file the sysop marked read-only reads normally.
TEST_F(ConfigurationTest, IsOpenedReadOnlyClosedOnceAndNeverWritten) {
  const std::string text = "BOARD\r\n100\r\n29\r\n";
  addFakeFile("RANKER.CFG", text);
  // Must follow addFakeFile, which puts the entry there; the flag is then set on that entry.
  fakePlatform().files["RANKER.CFG"].readOnly = true;
  Outcome outcome = readFrom();
  ASSERT_EQ(outcome.status, 0) << fakePlatform().standardError;
  EXPECT_EQ(outcome.configuration.levelUpperBound, 100);

  const std::vector<std::string>& log = fakePlatform().operations;
  // Has to end the test when it fails, because front and back are undefined on an empty vector.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "open-read RANKER.CFG");
  EXPECT_EQ(log.back(), "close RANKER.CFG");
  EXPECT_EQ(countOperations("open-read RANKER.CFG"), 1);
  EXPECT_EQ(countOperations("close RANKER.CFG"), 1);
  // The 2 stands for the one open and the one close counted above. Any other operation, such as a
  // write or a create, makes the log longer than this sum.
  EXPECT_EQ(countOperations("read RANKER.CFG") + 2,
            static_cast<long>(log.size()))
      << "nothing but the open, reads and the close";
  EXPECT_EQ(fakePlatform().openFiles, 0);
  EXPECT_EQ(fakePlatform().files.size(), 1u) << "no file is created";
  EXPECT_EQ(fakePlatform().files["RANKER.CFG"].bytes, text);
}

// Each operation of a clean read made to fail in turn: the open, every read
// (three bytes a read, so there are several) and the close. The run stops
// with the injected code, reported at the site of that operation, and no
// file is created.
TEST_F(ConfigurationTest, FailedFileOperationStopsWithItsCode) {
  // The sweep calls setUp and body again for each fault, so setUp has to rebuild the whole
  // starting state. It hands back the operation log of the run without a fault.
  const std::vector<std::string> cleanLog = sweepFailedOperations({
      .setUp =
          [] {
            resetFakePlatform();
            addFakeFile("RANKER.CFG", "BOARD\r\n100\r\n29\r\n");
          },
      .body = [] { return readFrom(3).status; },
      .siteOf =
          [](const std::string& operation) {
            // Told apart by the start of the logged text. Whatever is neither an open nor a close
            // is taken for a read, so a new kind of operation in the reader needs its own line
            // here.
            if (operation.starts_with("open")) return SITE_CONFIG_OPEN;
            if (operation.starts_with("close")) return SITE_CONFIG_CLOSE;
            return SITE_CONFIG_READ;
          },
      .codes = {ERROR_ACCESS_DENIED, ERROR_GENERAL_FAILURE,
                ERROR_NO_FILE_HANDLE},
      .checkStop =
          [](const std::string&) {
            EXPECT_EQ(fakePlatform().files.size(), 1u);
          },
  });
  // Guards the sweep itself: the file is 16 bytes, so at three bytes a read it takes at least six
  // reads to fetch it all. If the limit stopped working, one read would do and failures of later
  // reads would go untested.
  EXPECT_GT(std::count(cleanLog.begin(), cleanLog.end(), "read RANKER.CFG"), 2);
}

}  // namespace
