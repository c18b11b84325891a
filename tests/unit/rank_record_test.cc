// The scan's pass for one record, rankUserRecord, which compares a record's
// measures with the tables before it builds anything: it must leave every
// table exactly as building the stats and offering them with rankUser does,
// whoever enters, ties and wrapped scores included. Its shortcut for the
// composite score rests on a bound, checked here on its own as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "ranking/top_ten.h"
#include "user_listing.h"
#include "users/user_stats.h"

namespace {

constexpr std::int32_t MAX32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN32 = std::numeric_limits<std::int32_t>::min();

bool sameTables(const TopTenTables& a, const TopTenTables& b) {
  for (int k = 0; k < TABLE_COUNT; ++k) {
    for (int s = 0; s < TABLE_SLOTS; ++s) {
      const RankEntry& x = a.tables[k].slots[s];
      const RankEntry& y = b.tables[k].slots[s];
      if (x.value != y.value || x.name.view() != y.name.view()) return false;
    }
  }
  return true;
}

void clearAll(TopTenTables& tables) {
  for (TopTenTable& table : tables.tables) clearTable(table);
}

// Values that make long runs of ties, with now and then an extreme one;
// `wide` sequences draw over the whole 32-bit range, so that scores wrap
// and the bound has to give up.
struct Draw {
  std::mt19937& random;
  std::int32_t low;
  std::int32_t high;
  bool wide;

  std::int32_t operator()() const {
    constexpr std::int32_t SPECIAL[] = {
        MIN32, MAX32, MAX32 - 1, MIN32 + 1, MAX32 / 2 + 1, 2, 1, 0, -1};
    if (random() % 40 == 0) return SPECIAL[random() % 9];
    if (wide) return static_cast<std::int32_t>(random());
    return low + static_cast<std::int32_t>(random() % (high - low + 1));
  }
};

// Thousands of random sequences of records through both paths, the tables
// compared after every record.
TEST(RankUserRecordTest, LeavesTheTablesOfBuildUserStatsAndRankUser) {
  std::mt19937 random(20261224u);
  int recordsCompared = 0;
  int entered = 0;
  for (int sequence = 0; sequence < 3000; ++sequence) {
    const bool wide = sequence % 5 == 0;
    const std::int32_t low = -3 - static_cast<std::int32_t>(random() % 4);
    const std::int32_t high = 1 + static_cast<std::int32_t>(random() % 12);
    const Draw draw{random, low, high, wide};
    const int records = 1 + static_cast<int>(random() % 150);

    TopTenTables lean;
    TopTenTables reference;
    clearAll(lean);
    clearAll(reference);
    UserStats leanStats{};
    UserStats referenceStats{};
    for (int n = 0; n < records; ++n) {
      UserListingEntry user;
      // Appended piece by piece: GCC 12 warns falsely on "S" + string.
      user.name = "S";
      user.name += std::to_string(sequence);
      user.name += 'U';
      user.name += std::to_string(n);
      user.uploadCount = draw();
      user.uploadK = draw();
      user.downloadCount = draw();
      user.downloadK = draw();
      user.postCount = draw();
      user.totalTime = draw();
      user.credits = draw();
      user.callCount = draw();
      const std::string bytes = encodeUserRecord(user, '\x5A');
      const UserRecord record{
          reinterpret_cast<const unsigned char*>(bytes.data())};

      const TopTenTables before = reference;
      buildUserStats(record, referenceStats);
      rankUser(referenceStats, reference);
      rankUserRecord(record, lean, leanStats);
      if (!sameTables(before, reference)) ++entered;
      if (!sameTables(lean, reference)) {
        ADD_FAILURE() << "sequence " << sequence << ", record " << n
                      << ", score " << referenceStats.topUserScore;
        return;
      }
      ++recordsCompared;
    }
  }
  EXPECT_GT(recordsCompared, 150000) << "the sequences ran";
  EXPECT_GT(entered, 20000) << "users entered the tables";
  EXPECT_GT(recordsCompared - entered, 20000) << "users were turned away";
}

// The bound may only ever say "may exceed" wrongly, never "cannot" wrongly:
// where it says the score cannot exceed the threshold, the score does not.
// The cases sit at its edges: sums at the ends of the 32-bit range, time
// terms at half the total time, thresholds at the score itself.
TEST(TopUserScoreBoundTest, NeverRulesOutAScoreAboveTheThreshold) {
  struct Fields {
    std::int32_t uploads, posts, credits, calls, time, downloads;
  };
  const Fields edges[] = {
      {0, 0, 0, 2, 9, 0},            // time term 4, at half the time
      {0, 0, 0, 2, 2, 0},            // time term 1
      {0, 0, 0, 1, 1000, 0},         // one call: no time term
      {0, 0, 0, 3, MAX32, 0},        // term MAX32 / 3
      {0, 0, 0, 2, MAX32, 0},        // term MAX32 / 2
      {MAX32, 0, 0, 0, 0, 0},        // sum at the top, no term
      {MAX32, 0, 0, 2, 4, 0},        // sum at the top, term wraps it
      {MAX32, MAX32, 0, 0, 0, 0},    // the sum wraps
      {MIN32, 0, 0, 0, 0, 1},        // the sum wraps downwards
      {MIN32, 0, 0, 2, 4, 0},        // at the bottom, term lifts it
      {0, 0, 0, 0, 0, MIN32},        // minus MIN32 wraps
      {-5, 3, MAX32, 2, MAX32, -7},  // wraps with every term
  };
  auto check = [](const Fields& f, std::int32_t threshold) {
    const std::int32_t score = topUserScore(f.uploads, f.posts, f.credits,
                                            f.calls, f.time, f.downloads);
    if (!topUserScoreMayExceed(f.uploads, f.posts, f.credits, f.calls, f.time,
                               f.downloads, threshold)) {
      EXPECT_LE(score, threshold)
          << "uploads " << f.uploads << ", posts " << f.posts << ", credits "
          << f.credits << ", calls " << f.calls << ", time " << f.time
          << ", downloads " << f.downloads;
    }
  };
  int ruledOut = 0;
  for (const Fields& f : edges) {
    const std::int32_t score = topUserScore(f.uploads, f.posts, f.credits,
                                            f.calls, f.time, f.downloads);
    const std::int32_t justBelow = score == MIN32 ? MIN32 : score - 1;
    for (std::int32_t threshold :
         {score, justBelow, MAX32, MIN32, 0, -1, MAX32 / 2}) {
      check(f, threshold);
      ruledOut += !topUserScoreMayExceed(f.uploads, f.posts, f.credits, f.calls,
                                         f.time, f.downloads, threshold);
    }
  }
  EXPECT_GT(ruledOut, 10) << "the bound rules some scores out";

  std::mt19937 random(7u);
  for (int n = 0; n < 200000; ++n) {
    const bool wide = n % 2 == 0;
    const Draw draw{random, -20, 20, wide};
    const Fields f{draw(), draw(), draw(), draw(), draw(), draw()};
    check(f, draw());
  }
}

// Where no wrap can occur and the time term is at its largest, the bound is
// the score itself, so a threshold equal to the score rules the user out
// without the division, and one just below it does not.
TEST(TopUserScoreBoundTest, IsTightWhereTheTimeTermIsHalfTheTime) {
  // Two calls: the time term is time / 2, the bound's own term.
  const std::int32_t score = topUserScore(10, 20, 30, 2, 1001, 5);
  ASSERT_EQ(score, 10 + 20 + 30 + 2 + 500 - 5);
  EXPECT_FALSE(topUserScoreMayExceed(10, 20, 30, 2, 1001, 5, score));
  EXPECT_TRUE(topUserScoreMayExceed(10, 20, 30, 2, 1001, 5, score - 1));
  // A highest sum of exactly the 32-bit maximum cannot wrap: no threshold
  // at that maximum can be exceeded.
  const std::int32_t uploads = MAX32 - 500 - 2;
  ASSERT_EQ(topUserScore(uploads, 0, 0, 2, 1001, 0), MAX32);
  EXPECT_FALSE(topUserScoreMayExceed(uploads, 0, 0, 2, 1001, 0, MAX32));
  // Where the sum may wrap the bound gives up at any threshold.
  EXPECT_TRUE(topUserScoreMayExceed(MAX32, 1, 0, 0, 0, 0, MAX32));
}

}  // namespace
