// Why the bulletins list nobody: when the tables count as empty, and which
// reason the one line gives when several hold.
#include "run/nobody_ranked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Clears each table explicitly, so a test starts from slots that hold the empty value whatever
// default construction leaves in them.
TopTenTables emptyTables() {
  TopTenTables tables;
  for (TopTenTable& table : tables.tables) clearTable(table);
  return tables;
}

// Offers go through offerToTable, as in a scan, so the check covers entries that really got in.
// The two cases take the first and the last table, which shows that tablesListNobody looks at more
// than one end of the set.
TEST(TablesListNobody, OnlyWhenNoTableHoldsAnyone) {
  EXPECT_TRUE(tablesListNobody(emptyTables()));
  UserName name;
  name.assign("SOMEBODY");
  const struct {
    const char* name;
    // Counted from 1, so TABLE_COUNT is the last table and not one past it.
    int table;
    std::int32_t value;
  } cases[] = {
      {"a value of 0 in the first table", 1, 0},
      {"a large value in the last table", TABLE_COUNT, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh tables for each case: an entry left by the case before would make the expectation hold
    // by itself.
    TopTenTables tables = emptyTables();
    offerToTable(tables.table(c.table), name, c.value);
    EXPECT_FALSE(tablesListNobody(tables));
  }
  // A value no higher than the empty slot's enters no table.
  TopTenTables tables = emptyTables();
  offerToTable(tables.table(1), name, EMPTY_SLOT_VALUE);
  EXPECT_TRUE(tablesListNobody(tables));
}

// Both bounds are exclusive, and the levels between them are then cut to 20 to 249. Upper 240 and
// lower 25 rank 26 to 239, while upper 20 and lower -5 leave -4 to 19, all below 20, so no level
// remains.
Configuration configurationOf(std::int16_t upper, std::int16_t lower,
                              bool lineFeedsAlone) {
  Configuration configuration;
  configuration.levelUpperBound = upper;
  configuration.levelLowerBound = lower;
  configuration.notes.bareLineFeed = lineFeedsAlone;
  return configuration;
}

// The cases run in order of precedence: line feeds alone, no level between the bounds, no records,
// nobody at a ranked level, and last, users at ranked levels without a value that enters a table.
TEST(WhyNobodyIsRanked, TheFirstReasonThatHoldsIsGiven) {
  // Taken from the program, so this case checks that the warning is chosen, not how it is worded.
  const std::string lineFeeds = lineFeedAloneWarning();
  const std::string noLevel =
      "RANKER.CFG: no level lies above the lower bound (0) and below the "
      "upper bound (0) within 20 to 249, so the bulletins list nobody; set "
      "the upper bound on line 2 and the lower on line 3";
  const struct {
    const char* name;
    Configuration configuration;
    // With records present and a usable range, the second count picks the message: {7, 0} blames
    // the levels, {7, 3} the values.
    ScanCounts counts;  // the records, and those at a ranked level
    std::string line;
  } cases[] = {
      {"LF alone, before the bounds it left at 0",
       configurationOf(0, 0, true),
       {0, 0},
       lineFeeds},
      {"no level between the bounds, before an empty user file",
       configurationOf(0, 0, false),
       {0, 0},
       noLevel},
      {"bounds within 20 to 249 that touch",
       configurationOf(100, 99, false),
       {5, 0},
       "RANKER.CFG: no level lies above the lower bound (99) and below the "
       "upper bound (100) within 20 to 249, so the bulletins list nobody; "
       "set the upper bound on line 2 and the lower on line 3"},
      {"bounds outside the fixed levels",
       configurationOf(20, -5, false),
       {5, 0},
       "RANKER.CFG: no level lies above the lower bound (-5) and below the "
       "upper bound (20) within 20 to 249, so the bulletins list nobody; "
       "set the upper bound on line 2 and the lower on line 3"},
      {"an empty user file",
       configurationOf(240, 25, false),
       {0, 0},
       "USERFILE.DAT holds no users, so the bulletins list nobody"},
      {"one user",
       configurationOf(240, 25, false),
       {1, 0},
       "USERFILE.DAT: the bulletins list none of its 1 user: the levels "
       "ranked are 26 to 239 (RANKER.CFG's bounds, within 20 to 249); "
       "ranker --check counts the users by level"},
      {"the levels cut to 20 to 249",
       configurationOf(30000, -30000, false),
       {7, 0},
       "USERFILE.DAT: the bulletins list none of its 7 users: the levels "
       "ranked are 20 to 249 (RANKER.CFG's bounds, within 20 to 249); "
       "ranker --check counts the users by level"},
      {"the one user at a ranked level with no value above -1",
       configurationOf(240, 25, false),
       {1, 1},
       "USERFILE.DAT: the bulletins list none of its 1 user: the 1 at a "
       "ranked level has no value above -1, an empty slot's, in any "
       "category; the levels ranked are 26 to 239 (RANKER.CFG's bounds, "
       "within 20 to 249)"},
      {"three of seven users at ranked levels with no value above -1",
       configurationOf(240, 25, false),
       {7, 3},
       "USERFILE.DAT: the bulletins list none of its 7 users: the 3 at "
       "ranked levels have no value above -1, an empty slot's, in any "
       "category; the levels ranked are 26 to 239 (RANKER.CFG's bounds, "
       "within 20 to 249)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whyNobodyIsRanked(c.configuration, c.counts), c.line);
  }
  // A carriage return anywhere: the file did not read as one line.
  Configuration mixed = configurationOf(0, 0, true);
  // Bare line feeds stay noted as well, so the carriage return alone must rule that reason out.
  mixed.notes.carriageReturn = true;
  EXPECT_FALSE(linesEndInLineFeedAlone(mixed.notes));
  // The bounds of 0 and 0 now give the reason, ahead of the three records at no ranked level.
  EXPECT_EQ(whyNobodyIsRanked(mixed, {3, 0}), noLevel);
}

}  // namespace
