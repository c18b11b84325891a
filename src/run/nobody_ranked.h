// Why the bulletins list nobody: the one line a run gives on standard
// error and ranker --check gives among its warnings.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/top_ten.h"
#include "run/configuration.h"

// True when no table holds anyone: every bulletin lists only empty slots.
bool tablesListNobody(const TopTenTables& tables);

// What the scan of the user file met: its records, and those at a ranked
// level.
struct ScanCounts {
  std::uint64_t records = 0;
  std::uint64_t atRankedLevels = 0;
};

// The first reason that holds, for a board whose bulletins list nobody,
// with what to do about it: RANKER.CFG's lines end in LF alone, no level
// lies within the bounds, USERFILE.DAT holds no records, none of its users
// is at a ranked level, or those who are have no value above an empty
// slot's.
std::string whyNobodyIsRanked(const Configuration& configuration,
                              ScanCounts counts);

// Whether RANKER.CFG's lines end in LF alone, so that it read as one line,
// and the warning that says so and how to fix it.
bool linesEndInLineFeedAlone(const ConfigurationNotes& notes);
std::string lineFeedAloneWarning();

// The levels any bounds are kept within, "20 to 249", for the sysop's
// lines.
std::string fixedLevelsText();
