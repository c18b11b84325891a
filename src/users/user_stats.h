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

// True when the record's level lies strictly between the configured bounds
// and within MIN_RANKED_LEVEL..MAX_RANKED_LEVEL.
bool isEligibleUser(UserRecord record, std::int16_t levelLowerBound,
                    std::int16_t levelUpperBound);

// The composite score: uploads + posts + credits + calls + time per call
// (only when time and calls both exceed 1) - downloads, wrapping modulo 2^32.
std::int32_t topUserScore(std::int32_t uploadCount, std::int32_t postCount,
                          std::int32_t credits, std::int32_t callCount,
                          std::int32_t totalTime, std::int32_t downloadCount);

// Fills every field of `stats` from `record`.
void buildUserStats(UserRecord record, UserStats& stats);
