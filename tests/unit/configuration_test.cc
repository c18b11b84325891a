// Reading RANKER.CFG: the board name, the two level bounds, the text rules
// of the file and the ways a malformed or unreadable file stops the run.
#include "run/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "support/fake_platform.h"

namespace {

// Written into the working area first, so a value the reader fails to set
// (rather than setting to 0 or empty) shows.
constexpr std::int16_t UNTOUCHED_BOUND = 12345;
const char* const UNTOUCHED_NAME = "LEFT OVER FROM BEFORE";

struct Outcome {
  int status = 0;  // 0 when readConfiguration returned
  Configuration configuration;
};

Outcome readFrom(std::size_t readLimit = SIZE_MAX) {
  fakePlatform().readLimit = readLimit;
  Outcome outcome;
  outcome.configuration.boardName.assign(UNTOUCHED_NAME);
  outcome.configuration.levelUpperBound = UNTOUCHED_BOUND;
  outcome.configuration.levelLowerBound = UNTOUCHED_BOUND;
  try {
    readConfiguration(outcome.configuration);
  } catch (const RunStopped& stop) {
    outcome.status = stop.status;
  }
  return outcome;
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

// "Runtime error CCC at SSSS:OOOO." CR LF, and nothing else on the output.
void expectReport(int code) {
  EXPECT_TRUE(isReportLine(fakePlatform().standardOutput, code))
      << "report: \"" << fakePlatform().standardOutput << "\"";
  const std::string& diagnostic = fakePlatform().standardError;
  EXPECT_NE(diagnostic.find("RANKER.CFG"), std::string::npos) << diagnostic;
  ASSERT_FALSE(diagnostic.empty());
  EXPECT_EQ(diagnostic.back(), '\n');
  EXPECT_EQ(std::count(diagnostic.begin(), diagnostic.end(), '\n'), 1);
}

struct ConfigCase {
  const char* name;
  std::string file;
  int status;  // 0: read, with the three values below
  std::string boardName;
  std::int16_t upper;
  std::int16_t lower;
};

ConfigCase reads(const char* name, std::string file, std::string boardName,
                 std::int16_t upper, std::int16_t lower) {
  return {name, std::move(file), 0, std::move(boardName), upper, lower};
}

ConfigCase stops(const char* name, std::string file, int status) {
  return {name, std::move(file), status, "", 0, 0};
}

// The name line, then the bound text on line 2 and 29 on line 3.
std::string upperBoundLine(const std::string& text) {
  return "BOARD\r\n" + text + "\r\n29\r\n";
}

std::vector<ConfigCase> configurationCases() {
  const std::string zeros32(32, '0');
  return {
      // Line ends.
      reads("CR LF line ends", "THE SAMPLE BOARD\r\n100\r\n29\r\n",
            "THE SAMPLE BOARD", 100, 29),
      reads("CR alone ends a line", "THE SAMPLE BOARD\r100\r29\r",
            "THE SAMPLE BOARD", 100, 29),
      reads("last line without a line end", "BOARD\r\n100\r\n29", "BOARD", 100,
            29),
      reads("bare LF makes one line: name is the first 20 bytes",
            "THE SAMPLE BOARD\n100\n29\n", "THE SAMPLE BOARD\n100", 0, 0),
      reads("bare LF, file shorter than 20 bytes: name is the whole file",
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
      reads("comment behind the upper bound", upperBoundLine("200 comment"),
            "BOARD", 200, 29),
      reads("comment behind a tab", upperBoundLine("200\tmax level"), "BOARD",
            200, 29),
      reads("comment behind the lower bound", "BOARD\r\n100\r\n29 lowest\r\n",
            "BOARD", 100, 29),
      stops("punctuation glued to the number", upperBoundLine("200;"),
            ERROR_BAD_NUMBER),

      // Signs.
      reads("tab, plus sign", upperBoundLine("\t+200"), "BOARD", 200, 29),
      reads("minus sign", upperBoundLine("-5"), "BOARD", -5, 29),
      reads("negative lower bound", "BOARD\r\n100\r\n-20\r\n", "BOARD", 100,
            -20),
      reads("leading zeros", upperBoundLine("-0007"), "BOARD", -7, 29),

      // Hexadecimal.
      reads("$FFFF", upperBoundLine("$FFFF"), "BOARD", -1, 29),
      reads("$10", upperBoundLine("$10"), "BOARD", 16, 29),
      reads("lower-case hex digits", upperBoundLine("$7fff"), "BOARD", 32767,
            29),
      reads("signed hexadecimal", upperBoundLine("-$10"), "BOARD", -16, 29),
      reads("$FFFFFFFF needs exactly 32 bits", upperBoundLine("$FFFFFFFF"),
            "BOARD", -1, 29),
      reads("hex with leading zeros beyond 8 digits",
            upperBoundLine("$0000000000012345"), "BOARD", 0x2345, 29),
      stops("hex needing 33 bits", upperBoundLine("$100000000"),
            ERROR_BAD_NUMBER),

      // Only the first 32 bytes of a number are examined.
      reads("40 digits beginning with 32 zeros",
            upperBoundLine(zeros32 + "12345678"), "BOARD", 0, 29),
      reads("the 32nd byte is examined",
            upperBoundLine(std::string(31, '0') + "7" + "99999999"), "BOARD", 7,
            29),
      reads("bytes beyond the 32nd are consumed unexamined",
            upperBoundLine(zeros32 + "x;$-"), "BOARD", 0, 29),

      // Decimal range.
      stops("2147483648 overflows", upperBoundLine("2147483648"),
            ERROR_BAD_NUMBER),
      stops("-2147483648: magnitude above 2147483647",
            upperBoundLine("-2147483648"), ERROR_BAD_NUMBER),
      stops("11 digits", upperBoundLine("99999999999"), ERROR_BAD_NUMBER),
      reads("2147483647 keeps its low 16 bits", upperBoundLine("2147483647"),
            "BOARD", -1, 29),
      reads("-2147483647 keeps its low 16 bits", upperBoundLine("-2147483647"),
            "BOARD", 1, 29),

      // The low 16 bits, read as signed.
      reads("40000", upperBoundLine("40000"), "BOARD", -25536, 29),
      reads("65535", upperBoundLine("65535"), "BOARD", -1, 29),
      reads("70000", upperBoundLine("70000"), "BOARD", 4464, 29),
      reads("65536", upperBoundLine("65536"), "BOARD", 0, 29),
      reads("32768", upperBoundLine("32768"), "BOARD", -32768, 29),
      reads("-32769", upperBoundLine("-32769"), "BOARD", 32767, 29),

      // Malformed numbers.
      stops("lone plus", upperBoundLine("+"), ERROR_BAD_NUMBER),
      stops("lone minus", upperBoundLine("-"), ERROR_BAD_NUMBER),
      stops("lone dollar", upperBoundLine("$"), ERROR_BAD_NUMBER),
      stops("sign and dollar, no digit", upperBoundLine("-$"),
            ERROR_BAD_NUMBER),
      stops("second sign", upperBoundLine("+-5"), ERROR_BAD_NUMBER),
      stops("sign behind the digits", upperBoundLine("5-"), ERROR_BAD_NUMBER),
      stops("letter among decimal digits", upperBoundLine("12a4"),
            ERROR_BAD_NUMBER),
      stops("non-hex letter among hex digits", upperBoundLine("$1G"),
            ERROR_BAD_NUMBER),
      stops("dollar behind a digit", upperBoundLine("1$0"), ERROR_BAD_NUMBER),
      stops("C-style hexadecimal", upperBoundLine("0x10"), ERROR_BAD_NUMBER),
      stops("byte above 127 inside the number",
            upperBoundLine("12\xE9"
                           "3"),
            ERROR_BAD_NUMBER),
      stops("malformed lower bound", "BOARD\r\n100\r\nabc\r\n",
            ERROR_BAD_NUMBER),
      stops("malformed lower bound behind a blank line",
            "BOARD\r\n100\r\n\r\n2O\r\n", ERROR_BAD_NUMBER),
  };
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFakePlatform(); }
};

// Every case is also read one byte per read, so values that straddle the
// reader's refills show.
TEST_F(ConfigurationTest, ReadsEveryCaseAsTheFileRulesSay) {
  for (const ConfigCase& c : configurationCases()) {
    for (std::size_t readLimit : {SIZE_MAX, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) +
                   (readLimit == 1 ? ", 1 byte a read" : ", whole reads"));
      resetFakePlatform();
      addFakeFile("RANKER.CFG", c.file);
      Outcome outcome = readFrom(readLimit);
      ASSERT_EQ(outcome.status, c.status);
      if (c.status != 0) {
        expectReport(c.status);
        continue;
      }
      EXPECT_EQ(outcome.configuration.boardName.view(), c.boardName);
      EXPECT_EQ(outcome.configuration.levelUpperBound, c.upper);
      EXPECT_EQ(outcome.configuration.levelLowerBound, c.lower);
      EXPECT_EQ(fakePlatform().standardOutput, "");
      EXPECT_EQ(fakePlatform().standardError, "");
    }
  }
}

TEST_F(ConfigurationTest, MissingFileStopsWithFileNotFound) {
  addFakeFile("USERFILE.DAT", "");
  EXPECT_EQ(readFrom().status, ERROR_FILE_NOT_FOUND);
  expectReport(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fakePlatform().files.size(), 1u) << "no file is created";
}

TEST_F(ConfigurationTest, IsOpenedReadOnlyClosedOnceAndNeverWritten) {
  const std::string text = "BOARD\r\n100\r\n29\r\n";
  addFakeFile("RANKER.CFG", text);
  fakePlatform().files["RANKER.CFG"].readOnly = true;  // reads normally
  ASSERT_EQ(readFrom().status, 0);

  const std::vector<std::string>& log = fakePlatform().operations;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "open-read RANKER.CFG");
  EXPECT_EQ(log.back(), "close RANKER.CFG");
  EXPECT_EQ(std::count(log.begin(), log.end(), "close RANKER.CFG"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "open-read RANKER.CFG"), 1);
  for (const std::string& operation : log) {
    SCOPED_TRACE(operation);
    EXPECT_TRUE(operation == "open-read RANKER.CFG" ||
                operation == "read RANKER.CFG" ||
                operation == "close RANKER.CFG");
  }
  EXPECT_EQ(fakePlatform().openFiles, 0);
  EXPECT_EQ(fakePlatform().files.size(), 1u) << "no file is created";
  EXPECT_EQ(fakePlatform().files["RANKER.CFG"].bytes, text);
}

// Each operation of a clean read, made to fail in turn: the open, every read
// (three bytes a read, so several of them) and the close. The run stops with
// the injected code.
TEST_F(ConfigurationTest, FailedFileOperationStopsWithItsCode) {
  const std::string text = "BOARD\r\n100\r\n29\r\n";
  addFakeFile("RANKER.CFG", text);
  ASSERT_EQ(readFrom(3).status, 0);
  const std::vector<std::string> cleanLog = fakePlatform().operations;
  ASSERT_GT(std::count(cleanLog.begin(), cleanLog.end(), "read RANKER.CFG"), 2);

  const int codes[] = {ERROR_NO_FILE_HANDLE, ERROR_ACCESS_DENIED,
                       ERROR_GENERAL_FAILURE};
  for (std::size_t n = 1; n <= cleanLog.size(); ++n) {
    int code = codes[n % 3];
    SCOPED_TRACE("operation " + std::to_string(n) + ": " + cleanLog[n - 1]);
    resetFakePlatform();
    addFakeFile("RANKER.CFG", text);
    fakePlatform().failAt = static_cast<int>(n);
    fakePlatform().failCode = code;
    EXPECT_EQ(readFrom(3).status, code);
    EXPECT_EQ(fakePlatform().faultsInjected, 1);
    expectReport(code);
    EXPECT_EQ(fakePlatform().files.size(), 1u);
  }
}

}  // namespace
