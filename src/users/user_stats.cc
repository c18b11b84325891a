/*
 * Decodes one raw user record into the values a user is ranked by, then derives the composite
 * score from them.
 */
#include "users/user_stats.h"

std::int32_t topUserScore(std::int32_t uploadCount, std::int32_t postCount,
                          std::int32_t credits, std::int32_t callCount,
                          std::int32_t totalTime, std::int32_t downloadCount) {
  std::int32_t timeTerm = 0;
  // Both tests must hold, so a zero or negative call count never reaches the division; 100 units
  // over 3 calls give 33, the remainder dropped. topUserScoreMayExceed relies on this term staying
  // between 0 and half the total time.
  if (totalTime > 1 && callCount > 1) timeTerm = totalTime / callCount;
  // Unsigned arithmetic wraps by definition; the result is read back as a
  // signed 32-bit value (modular since C++20).
  std::uint32_t sum = static_cast<std::uint32_t>(uploadCount) +
                      static_cast<std::uint32_t>(postCount) +
                      static_cast<std::uint32_t>(credits) +
                      static_cast<std::uint32_t>(callCount) +
                      static_cast<std::uint32_t>(timeTerm) -
                      static_cast<std::uint32_t>(downloadCount);
  return static_cast<std::int32_t>(sum);
}

void buildUserStats(UserRecord record, UserStats& stats) {
  stats.name.assign(std::string_view(
      reinterpret_cast<const char*>(record.bytes + NAME_OFFSET),
      RECORD_NAME_LENGTH));
  // Offsets such as 822 are not multiples of 4, so decodeInt32 builds each value byte by byte.
  stats.uploadCount = decodeInt32(record.bytes + UPLOAD_COUNT_OFFSET);
  stats.uploadK = decodeInt32(record.bytes + UPLOAD_K_OFFSET);
  stats.downloadCount = decodeInt32(record.bytes + DOWNLOAD_COUNT_OFFSET);
  stats.downloadK = decodeInt32(record.bytes + DOWNLOAD_K_OFFSET);
  stats.postCount = decodeInt32(record.bytes + POST_COUNT_OFFSET);
  stats.totalTime = decodeInt32(record.bytes + TOTAL_TIME_OFFSET);
  stats.credits = decodeInt32(record.bytes + CREDITS_OFFSET);
  stats.callCount = decodeInt32(record.bytes + CALL_COUNT_OFFSET);
  // Comes last because it reads fields set above; the six arguments share one type, so a swapped
  // pair would still compile.
  stats.topUserScore =
      topUserScore(stats.uploadCount, stats.postCount, stats.credits,
                   stats.callCount, stats.totalTime, stats.downloadCount);
}
