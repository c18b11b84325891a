/*
 * Tells whether the top-ten tables came out empty and words the first reason that explains it.
 * tablesListNobody is to be asked first, after the scan; whyNobodyIsRanked takes its answer for
 * granted and only chooses among reasons, from the configuration, its reading notes and the scan's
 * counts. Nothing here prints or changes state, so the caller decides where the text goes.
 */
#include "run/nobody_ranked.h"

#include <algorithm>

#include "platform/platform.h"
#include "run/usage.h"
#include "users/user_stats.h"

bool tablesListNobody(const TopTenTables& tables) {
  // A value enters a table only when it beats slot 10, so slot 1 of a
  // table anyone entered holds more than the empty slot's value.
  return std::all_of(std::begin(tables.tables), std::end(tables.tables),
                     [](const TopTenTable& table) {
                       return table.slot(1).value == EMPTY_SLOT_VALUE;
                     });
}

bool linesEndInLineFeedAlone(const ConfigurationNotes& notes) {
  return notes.bareLineFeed && !notes.carriageReturn;
}

std::string lineFeedAloneWarning() {
  return "RANKER.CFG: lines end in LF alone: the file reads as one line; "
         "fix it, keeping its values: " +
         std::string(SYSTEM_USAGE.lineEndFix);
}

std::string whyNobodyIsRanked(const Configuration& configuration,
                              ScanCounts counts) {
  // Comes before the test of the bounds, which would otherwise complain of bounds 0 and 0 that the
  // file does not show.
  if (linesEndInLineFeedAlone(configuration.notes)) {
    return lineFeedAloneWarning();
  }
  const int lower = configuration.levelLowerBound;
  const int upper = configuration.levelUpperBound;
  const auto [lowest, highest] = rankedLevels(
      {configuration.levelLowerBound, configuration.levelUpperBound});
  // Both bounds are exclusive, so a lower bound of 50 and an upper of 51 leave no level between
  // them.
  if (lowest > highest) {
    return "RANKER.CFG: no level lies above the lower bound (" +
           std::to_string(lower) + ") and below the upper bound (" +
           std::to_string(upper) + ") within " + fixedLevelsText() +
           ", so the bulletins list nobody; set the "
           "upper bound on line 2 and the lower on line 3";
  }
  const std::uint64_t records = counts.records;
  if (records == 0) {
    return "USERFILE.DAT holds no users, so the bulletins list nobody";
  }
  const std::string noneOf = "USERFILE.DAT: the bulletins list none of its " +
                             std::to_string(records) +
                             (records == 1 ? " user" : " users");
  const std::string levels =
      std::to_string(lowest) + " to " + std::to_string(highest) +
      " (RANKER.CFG's bounds, within " + fixedLevelsText() + ")";
  const std::uint64_t ranked = counts.atRankedLevels;
  // Relies on the tables being empty: users at ranked levels were offered, yet none had a value
  // that beat an empty slot.
  if (ranked != 0) {
    // A table takes only a value that beats its empty slots.
    return noneOf + ": " +
           (ranked == 1
                ? std::string("the 1 at a ranked level has")
                : "the " + std::to_string(ranked) + " at ranked levels have") +
           " no value above " + std::to_string(EMPTY_SLOT_VALUE) +
           ", an empty slot's, in any category; the levels ranked are " +
           levels;
  }
  return noneOf + ": the levels ranked are " + levels + "; ranker " +
         std::string(checkOptionName()) + " counts the users by level";
}

std::string fixedLevelsText() {
  return std::to_string(MIN_RANKED_LEVEL) + " to " +
         std::to_string(MAX_RANKED_LEVEL);
}
