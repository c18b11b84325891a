// What the tests expect the program to write as text: the report line of a
// stop and the banner. Written out here, not taken from the program's own
// formatters, so that the tests check them instead of restating them.
// Free of GoogleTest, so the fuzz targets share it with the tests.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "base/stop_run.h"

// The report line a stop writes on standard output: "Runtime error ", the
// code in three digits, " at ", the site as SSSS:OOOO in upper-case
// hexadecimal, ".", CR LF.
inline std::string expectedReportLine(int code, FailureSite site) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", code,
                site.segment, site.offset);
  return line;
}

// The banner: a single-line frame, 47 columns wide, around two lines of
// title, each standing behind `leftBlanks` blanks in the frame's 45 columns.
struct BannerTitle {
  int leftBlanks;
  const char* words;
};

inline constexpr int BANNER_WIDTH = 47;
inline constexpr BannerTitle BANNER_TITLES[2] = {
    {5, "ZARN USER STATS COMPILATION PROGRAM"},
    {9, "TOP  TEN  USERS  EVALUATED!"},
};

// A frame line in code page 437: corner, 45 horizontal lines, corner.
inline std::string bannerFrame(char left, char right) {
  return left + std::string(BANNER_WIDTH - 2, '\xC4') + right;
}
inline std::string bannerTop() { return bannerFrame('\xDA', '\xBF'); }
inline std::string bannerBottom() { return bannerFrame('\xC0', '\xD9'); }

// A title line's 45 columns between the bars: blanks, words, blanks.
inline std::string bannerTitleColumns(const BannerTitle& title,
                                      const std::string& before = "",
                                      const std::string& after = "") {
  const std::string words = title.words;
  const int rightBlanks =
      BANNER_WIDTH - 2 - title.leftBlanks - static_cast<int>(words.size());
  return std::string(title.leftBlanks, ' ') + before + words +
         std::string(rightBlanks, ' ') + after;
}

// A title line in code page 437, between its two vertical bars.
inline std::string bannerTitle(const BannerTitle& title) {
  // Built in steps: GCC 12 warns falsely on "literal" + string.
  std::string line = "\xB3";
  line += bannerTitleColumns(title);
  line += '\xB3';
  return line;
}

// The banner as plain text: its four lines, each ended by "\n".
inline std::string bannerText() {
  return bannerTop() + "\n" + bannerTitle(BANNER_TITLES[0]) + "\n" +
         bannerTitle(BANNER_TITLES[1]) + "\n" + bannerBottom() + "\n";
}

// The text with code page 437's box characters as UTF-8, as a console in a
// UTF-8 locale shows them.
inline std::string withUnicodeBoxes(const std::string& text) {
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

// The text with code page 437's box characters drawn in ASCII, as standard
// error shows them when it is no terminal and the locale is not UTF-8.
inline std::string withAsciiBoxes(const std::string& text) {
  const std::map<char, char> boxes = {{'\xB3', '|'}, {'\xBF', '+'},
                                      {'\xC0', '+'}, {'\xC4', '-'},
                                      {'\xD9', '+'}, {'\xDA', '+'}};
  std::string translated;
  for (char c : text) {
    auto box = boxes.find(c);
    translated += box != boxes.end() ? box->second : c;
  }
  return translated;
}
