// The configuration file RANKER.CFG: the board name and two level bounds.
//
// Three text lines, written by the sysop with any editor:
//   1  the board name, at most 20 bytes, taken as it stands
//   2  the upper level bound (a user is ranked below it)
//   3  the lower level bound (a user is ranked above it)
// A line ends with CR (a LF right behind it belongs to it); a Ctrl-Z or the
// physical end ends the file. The file is only ever read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/fixed_text.h"
#include "base/input_names.h"

// What the reader saw that the reading rules pass over in silence. A run
// ignores it; ranker --check turns it into warnings for the sysop.
struct ConfigurationNotes {
  bool bareLineFeed = false;         // a LF read that no CR stood before
  bool carriageReturn = false;       // a CR read anywhere
  bool textAfterEndMark = false;     // a byte above 32 behind the Ctrl-Z, in
                                     // the bytes already read with it
  bool textAfterUpperBound = false;  // skipped on the bound's line
  bool textAfterLowerBound = false;
  std::size_t nameLineLength = 0;  // the bytes of line 1 before its end
};

struct Configuration {
  BoardName boardName;
  std::int16_t levelUpperBound = 0;
  std::int16_t levelLowerBound = 0;
  ConfigurationNotes notes;
};

// Reads RANKER.CFG into `configuration`. Returns only on success; any failed
// file operation or malformed number stops the run.
void readConfiguration(Configuration& configuration);
