// Who is ranked, and the nine measures a ranked user competes with.
#pragma once

#include <cstdint>

#include "base/fixed_text.h"
#include "users/user_record.h"

// Fixed level limits, both included, whatever the configuration says.
constexpr std::int16_t MIN_RANKED_LEVEL = 20;
constexpr std::int16_t MAX_RANKED_LEVEL = 249;

constexpr int MEASURE_COUNT = 9;

// Measure k (1 to 9) is ranked in top-ten table k.
enum class Measure : int {
  UploadCount = 1,
  UploadK,
  DownloadCount,
  DownloadK,
  PostCount,
  TotalTime,
  Credits,
  CallCount,
  TopUserScore,
};

// The number of the top-ten table that ranks the measure.
constexpr int tableNumber(Measure measure) { return static_cast<int>(measure); }

struct UserStats {
  UserName name;               // the record's 40 name bytes, unchanged
  std::int32_t uploadCount;    // measure 1
  std::int32_t uploadK;        // measure 2
  std::int32_t downloadCount;  // measure 3
  std::int32_t downloadK;      // measure 4
  std::int32_t postCount;      // measure 5
  std::int32_t totalTime;      // measure 6
  std::int32_t credits;        // measure 7
  std::int32_t callCount;      // measure 8
  std::int32_t topUserScore;   // measure 9
};

// The fields of the measures, in measure order.
constexpr std::int32_t UserStats::*MEASURE_FIELDS[MEASURE_COUNT] = {
    &UserStats::uploadCount, &UserStats::uploadK,   &UserStats::downloadCount,
    &UserStats::downloadK,   &UserStats::postCount, &UserStats::totalTime,
    &UserStats::credits,     &UserStats::callCount, &UserStats::topUserScore,
};

inline std::int32_t measureValue(const UserStats& stats, Measure which) {
  return stats.*MEASURE_FIELDS[tableNumber(which) - 1];
}

// The two exclusive level bounds of the configuration.
struct LevelBounds {
  std::int16_t lower;
  std::int16_t upper;
};

// The levels the bounds rank, lowest to highest; none when lowest >
// highest: those strictly between the bounds and within
// MIN_RANKED_LEVEL..MAX_RANKED_LEVEL.
struct RankedLevels {
  int lowest;
  int highest;
};

constexpr RankedLevels rankedLevels(LevelBounds bounds) {
  return {bounds.lower + 1 > MIN_RANKED_LEVEL ? bounds.lower + 1
                                              : int{MIN_RANKED_LEVEL},
          bounds.upper - 1 < MAX_RANKED_LEVEL ? bounds.upper - 1
                                              : int{MAX_RANKED_LEVEL}};
}

// Whether a user of a level is ranked, or else the first reason that holds
// for leaving him out.
enum class Eligibility { Ranked, AtOrAboveUpper, AtOrBelowLower, OutsideFixed };

// Ranked when the level lies within rankedLevels. The one rule, for the run
// and for ranker --check; inline, since the scan asks it of every record.
constexpr Eligibility eligibility(std::int16_t level, LevelBounds bounds) {
  const RankedLevels ranked = rankedLevels(bounds);
  if (level >= ranked.lowest && level <= ranked.highest) {
    return Eligibility::Ranked;
  }
  if (level >= bounds.upper) return Eligibility::AtOrAboveUpper;
  if (level <= bounds.lower) return Eligibility::AtOrBelowLower;
  return Eligibility::OutsideFixed;
}

inline bool isEligibleUser(UserRecord record, std::int16_t levelLowerBound,
                           std::int16_t levelUpperBound) {
  return eligibility(decodeInt16(record.bytes + LEVEL_OFFSET),
                     {levelLowerBound, levelUpperBound}) == Eligibility::Ranked;
}

// The composite score: uploads + posts + credits + calls + time per call
// (only when time and calls both exceed 1) - downloads, wrapping modulo 2^32.
std::int32_t topUserScore(std::int32_t uploadCount, std::int32_t postCount,
                          std::int32_t credits, std::int32_t callCount,
                          std::int32_t totalTime, std::int32_t downloadCount);

// False only when topUserScore of the same fields cannot exceed
// `threshold`, found without its division. The time term lies between 0 and
// half the total time, since it is taken only when calls exceed 1. When the
// sum without it and that sum plus half the total time both lie within the
// 32-bit range, the score cannot wrap, so it is at most that second sum.
inline bool topUserScoreMayExceed(std::int32_t uploadCount,
                                  std::int32_t postCount, std::int32_t credits,
                                  std::int32_t callCount,
                                  std::int32_t totalTime,
                                  std::int32_t downloadCount,
                                  std::int32_t threshold) {
  std::int64_t withoutTime = std::int64_t{uploadCount} + postCount + credits +
                             callCount - downloadCount;
  std::int64_t highest = withoutTime + (totalTime > 1 ? totalTime / 2 : 0);
  bool cannotWrap = withoutTime >= INT32_MIN && highest <= INT32_MAX;
  return !cannotWrap || highest > threshold;
}

// Fills every field of `stats` from `record`.
void buildUserStats(UserRecord record, UserStats& stats);
