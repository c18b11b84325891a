// Who is ranked, and the nine measures of a ranked user: the level rules,
// the composite score, and the fields taken from their record offsets.
#include "users/user_stats.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t INT32_MAX_VALUE =
    std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_VALUE =
    std::numeric_limits<std::int32_t>::min();

// A record of `filler` bytes with fields placed at the offsets of the host's
// record layout, written out here rather than taken from the code.
struct RecordBuilder {
  unsigned char bytes[1048];

  explicit RecordBuilder(unsigned char filler) {
    for (unsigned char& byte : bytes) byte = filler;
  }

  UserRecord record() const { return UserRecord{bytes}; }

  RecordBuilder& put(std::size_t offset, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      this->bytes[offset + i] =
          static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
    }
    return *this;
  }
  RecordBuilder& level(std::int16_t value) {
    return put(373, static_cast<std::uint16_t>(value), 2);
  }
  RecordBuilder& int32At(std::size_t offset, std::int32_t value) {
    return put(offset, static_cast<std::uint32_t>(value), 4);
  }
  RecordBuilder& name(const std::string& forty) {
    for (std::size_t i = 0; i < 40; ++i) {
      bytes[i] = static_cast<unsigned char>(forty.at(i));
    }
    return *this;
  }
};

void expectEligibility(const RecordBuilder& builder, std::int16_t lower,
                       std::int16_t upper, bool eligible) {
  EXPECT_EQ(isEligibleUser(builder.record(), lower, upper), eligible);
}

// ranker --check counts each left-out user under the first reason that
// holds, in this order: at or above the upper bound, at or below the lower
// bound, outside the fixed limits.
TEST(EligibilityTest, GivesTheFirstReasonThatLeavesAUserOut) {
  struct Case {
    std::int16_t level;
    LevelBounds bounds;
    Eligibility expected;
  };
  const Case cases[] = {
      {50, {10, 100}, Eligibility::Ranked},
      {100, {10, 100}, Eligibility::AtOrAboveUpper},
      {300, {10, 100}, Eligibility::AtOrAboveUpper},
      {10, {10, 100}, Eligibility::AtOrBelowLower},
      {5, {10, 100}, Eligibility::AtOrBelowLower},
      {15, {10, 100}, Eligibility::OutsideFixed},
      {260, {10, 300}, Eligibility::OutsideFixed},
      {75, {100, 50}, Eligibility::AtOrAboveUpper},  // crossed bounds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " in " +
                 std::to_string(c.bounds.lower) + ".." +
                 std::to_string(c.bounds.upper));
    EXPECT_EQ(eligibility(c.level, c.bounds), c.expected);
  }
  // The range --check states: the fixed limits clip it; bounds two apart
  // rank the one level between them.
  EXPECT_EQ(rankedLevels({49, 51}).lowest, 50);
  EXPECT_EQ(rankedLevels({49, 51}).highest, 50);
  EXPECT_EQ(rankedLevels({-100, 1000}).lowest, MIN_RANKED_LEVEL);
  EXPECT_EQ(rankedLevels({-100, 1000}).highest, MAX_RANKED_LEVEL);
}

TEST(EligibilityTest, RanksOnlyLevelsInsideBothTheBoundsAndTheFixedLimits) {
  constexpr std::int16_t WIDE_LOWER = -32768;
  constexpr std::int16_t WIDE_UPPER = 32767;
  struct Case {
    const char* name;
    std::int16_t level;
    std::int16_t lower;
    std::int16_t upper;
    bool eligible;
  };
  const Case cases[] = {
      {"19, below the fixed minimum", 19, WIDE_LOWER, WIDE_UPPER, false},
      {"20, the fixed minimum", 20, WIDE_LOWER, WIDE_UPPER, true},
      {"249, the fixed maximum", 249, WIDE_LOWER, WIDE_UPPER, true},
      {"250, above the fixed maximum", 250, WIDE_LOWER, WIDE_UPPER, false},
      {"32766 with wide bounds", 32766, WIDE_LOWER, WIDE_UPPER, false},
      {"0 with wide bounds", 0, WIDE_LOWER, WIDE_UPPER, false},
      {"level -1", -1, WIDE_LOWER, WIDE_UPPER, false},
      {"level -32767", -32767, WIDE_LOWER, WIDE_UPPER, false},
      {"276, whose low byte is 20", 276, WIDE_LOWER, WIDE_UPPER, false},
      {"-32748, whose low byte is 20", -32748, WIDE_LOWER, WIDE_UPPER, false},
      {"negative level inside negative bounds", -5, -10, 100, false},

      {"level equal to the lower bound", 30, 30, 100, false},
      {"level just above the lower bound", 31, 30, 100, true},
      {"level equal to the upper bound", 100, 30, 100, false},
      {"level just below the upper bound", 99, 30, 100, true},
      {"inside the fixed limits, below the lower bound", 25, 30, 100, false},
      {"inside the fixed limits, above the upper bound", 150, 30, 100, false},

      {"bounds 50 and 51: 50", 50, 50, 51, false},
      {"bounds 50 and 51: 51", 51, 50, 51, false},
      {"bounds 0 and 0: 0", 0, 0, 0, false},
      {"bounds 0 and 0: 20", 20, 0, 0, false},
      {"lower bound above the upper", 75, 100, 50, false},
      {"upper bound -1 ranks nobody", 100, 0, -1, false},
      {"lower bound -25536 is below everyone", 100, -25536, 200, true},

      {"10/100: 19", 19, 10, 100, false},
      {"10/100: 20", 20, 10, 100, true},
      {"10/100: 99", 99, 10, 100, true},
      {"10/100: 100", 100, 10, 100, false},
      {"50/300: 50", 50, 50, 300, false},
      {"50/300: 51", 51, 50, 300, true},
      {"50/300: 249", 249, 50, 300, true},
      {"50/300: 250", 250, 50, 300, false},
  };
  // The bytes around the level must not count, whatever they hold; 0xFF
  // next to a level of 250 also shows a level read with too many bytes.
  for (unsigned char filler : {0x00, 0xFF}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (filler ? ", 0xFF around" : ""));
      RecordBuilder builder(filler);
      builder.level(c.level);
      expectEligibility(builder, c.lower, c.upper, c.eligible);
    }
  }
}

TEST(TopUserScoreTest, AddsTheTermsWithTheGuardedTimePerCall) {
  struct Case {
    const char* name;
    std::int32_t uploadCount, postCount, credits, callCount, totalTime,
        downloadCount;
    std::int32_t score;
  };
  const Case cases[] = {
      {"worked example", 10, 5, 100, 4, 90, 20, 121},
      {"worked example with one call", 10, 5, 100, 1, 90, 20, 96},
      {"time 2, calls 2: time term 1", 0, 0, 0, 2, 2, 0, 3},
      {"time 5, calls 7: time term 0", 0, 0, 0, 7, 5, 0, 7},
      {"time 10, calls 3 rounds down", 0, 0, 0, 3, 10, 0, 6},
      {"time 1: no time term", 0, 0, 0, 5, 1, 0, 5},
      {"time 0: no time term", 0, 0, 0, 5, 0, 0, 5},
      {"negative time: no time term", 0, 0, 0, 5, -100, 0, 5},
      {"no calls: no division", 3, 0, 0, 0, 100, 0, 3},
      {"negative calls: no division", 0, 0, 0, -4, 100, 0, -4},
      {"negative score", 0, 0, 0, 2, 10, 50, -43},
      {"largest time term", 0, 0, 0, 2, INT32_MAX_VALUE, 0, 1073741825},
      {"sum wraps above the top", INT32_MAX_VALUE, 1, 0, 0, 0, 0,
       INT32_MIN_VALUE},
      {"difference wraps below the bottom", INT32_MIN_VALUE, 0, 0, 0, 0, 1,
       INT32_MAX_VALUE},
      {"credits wrap too", 0, 0, INT32_MAX_VALUE, 0, 0, -1, INT32_MIN_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(topUserScore(c.uploadCount, c.postCount, c.credits, c.callCount,
                           c.totalTime, c.downloadCount),
              c.score);
  }
}

// Every stats field set to something the build must overwrite.
UserStats staleStats() {
  UserStats stats{};
  stats.name.assign("SOMEONE ELSE");
  for (std::int32_t UserStats::*field : MEASURE_FIELDS) stats.*field = 777;
  return stats;
}

// Builds from the record into stats whose every field holds a stale value,
// so a field the build leaves alone shows.
UserStats build(const RecordBuilder& builder) {
  UserStats stats = staleStats();
  buildUserStats(builder.record(), stats);
  return stats;
}

// Where each measure stands in the record, written out here: uploads 822,
// upload K 826, downloads 830, download K 834, posts 838, time 389,
// credits 852, calls 385.
const struct {
  std::size_t offset;
  std::int32_t UserStats::*field;
} MEASURE_PLACES[] = {
    {822, &UserStats::uploadCount},   {826, &UserStats::uploadK},
    {830, &UserStats::downloadCount}, {834, &UserStats::downloadK},
    {838, &UserStats::postCount},     {389, &UserStats::totalTime},
    {852, &UserStats::credits},       {385, &UserStats::callCount},
};
constexpr std::size_t MEASURES = std::size(MEASURE_PLACES);

// Each case's record holds its name at offset 0 and its measures at their
// offsets; the filler fills every byte the host keeps for itself.
TEST(BuildUserStatsTest, TakesEveryMeasureFromItsOffsetAndScoresThem) {
  const struct {
    const char* label;
    unsigned char filler;
    std::string name;
    std::int32_t measures[MEASURES];  // in MEASURE_PLACES' order
    std::int32_t score;
  } cases[] = {
      // Each field its own value, some negative, so that a swapped or
      // shifted offset shows. 1000001 + 5000005 - 7000007 + 8000008 +
      // 64000070 / 8000008 (= 8) - 3000003.
      {"every field its own value",
       0xA5,
       "NAME THAT FILLS ALL FORTY BYTES OF IT...",
       {1000001, -2000002, 3000003, -4000004, 5000005, 64000070, -7000007,
        8000008},
       4000012},
      // The worked example: the kilobytes stay out of the score.
      {"the worked example",
       0x00,
       std::string(40, 'U'),
       {10, 999, 20, 888, 5, 90, 100, 4},
       121},
      // -1 - 3 - 5 - 6, no time term, - 2147483647: -2147483662, which
      // wraps to 2147483634.
      {"negative and extreme values",
       0x00,
       std::string(40, ' '),
       {-1, INT32_MIN_VALUE, INT32_MAX_VALUE, -2, -3, -4, -5, -6},
       2147483634},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordBuilder builder(c.filler);
    builder.name(c.name);
    for (std::size_t i = 0; i < MEASURES; ++i) {
      builder.int32At(MEASURE_PLACES[i].offset, c.measures[i]);
    }
    const UserStats built = build(builder);
    for (std::size_t i = 0; i < MEASURES; ++i) {
      SCOPED_TRACE("offset " + std::to_string(MEASURE_PLACES[i].offset));
      EXPECT_EQ(built.*MEASURE_PLACES[i].field, c.measures[i]);
    }
    EXPECT_EQ(built.name.view(), c.name);
    EXPECT_EQ(built.topUserScore, c.score);
  }
}

// Two letters, a zero byte, then blanks: all 40 bytes stay, none trimmed,
// and the first byte behind the name (0x41 here) is not taken.
TEST(BuildUserStatsTest, NameIsTheFortyBytesUnchanged) {
  const std::string zeroAndBlanks =
      std::string("AB") + '\0' + std::string(37, ' ');
  const std::string codePage = "\xFF\x01\xDB\xB0 \t" + std::string(34, '\x80');
  for (const std::string& forty : {zeroAndBlanks, codePage}) {
    ASSERT_EQ(forty.size(), 40u);
    RecordBuilder builder(0x41);
    builder.name(forty);
    const UserStats built = build(builder);
    EXPECT_EQ(built.name.length, 40);
    EXPECT_EQ(built.name.view(), forty);
  }
}

}  // namespace
