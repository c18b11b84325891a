// The top-ten tables: clearing, the order a stream of offers leaves, and
// above all the order of equal values, which the bulletins publish.
#include "ranking/top_ten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t INT32_MAX_VALUE =
    std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_VALUE =
    std::numeric_limits<std::int32_t>::min();

// One slot as the test sees it: name and value.
using Slot = std::pair<std::string, std::int32_t>;
using Slots = std::vector<Slot>;

const Slot EMPTY{"N", -1};

Slots slotsOf(const TopTenTable& table) {
  Slots slots;
  for (int number = 1; number <= TABLE_SLOTS; ++number) {
    slots.emplace_back(std::string(table.slot(number).name.view()),
                       table.slot(number).value);
  }
  return slots;
}

// All eleven slots: the published ones given, the rest of slots 1 to 10
// empty, then slot 11.
Slots table(Slots published, Slot candidateSlot) {
  while (published.size() < PUBLISHED_SLOTS) published.push_back(EMPTY);
  published.push_back(std::move(candidateSlot));
  return published;
}

// "U" and 7 give "U7". (Written out: GCC 12 warns falsely on "U" + string.)
std::string labelled(const char* prefix, int number) {
  std::string text = prefix;
  text += std::to_string(number);
  return text;
}

UserName userName(const std::string& text) {
  UserName name;
  name.assign(text);
  return name;
}

// A second exchange pass, written apart from the production code: a
// candidate not above slot 10 leaves all eleven slots alone; otherwise it
// goes into slot 11, then all 55 pairs (i, j), i before j, are exchanged
// whenever slot i is strictly below slot j.
struct ReferenceTable {
  Slots slots = Slots(TABLE_SLOTS, EMPTY);

  void offer(const std::string& name, std::int32_t value) {
    if (!(value > slots[9].second)) return;
    slots[10] = {name, value};
    for (int i = 0; i < 10; ++i) {
      for (int j = i + 1; j < 11; ++j) {
        if (slots[i].second < slots[j].second) {
          Slot exchange = slots[i];
          slots[i] = slots[j];
          slots[j] = exchange;
        }
      }
    }
  }
};

class TopTenTest : public ::testing::Test {
 protected:
  void SetUp() override { clearTable(subject); }

  void offer(const std::string& name, std::int32_t value) {
    offerToTable(subject, userName(name), value);
  }

  TopTenTable subject;
};

TEST_F(TopTenTest, ClearTableEmptiesAllElevenSlots) {
  for (RankEntry& entry : subject.slots) {
    entry.name.assign("SOMEBODY");
    entry.value = 77;
  }
  clearTable(subject);
  EXPECT_EQ(slotsOf(subject), Slots(TABLE_SLOTS, EMPTY));
}

// Random offers with many ties (small value range, negatives and -1
// frequent) against the literal exchange pass, all eleven slots after every
// offer, through rankUser so that table k gets measure k.
TEST(TopTenReferenceTest, RankUserMatchesTheExchangePassOnRandomOffers) {
  std::mt19937 random(20240611u);
  constexpr std::int32_t SPECIAL[] = {INT32_MIN_VALUE, INT32_MAX_VALUE, 65536,
                                      -65536, 32768};
  auto draw = [&](std::int32_t low, std::int32_t high) {
    if (random() % 50 == 0) return SPECIAL[random() % 5];
    return low + static_cast<std::int32_t>(random() % (high - low + 1));
  };

  int offersCompared = 0;
  for (int sequence = 0; sequence < 3000; ++sequence) {
    // Narrow ranges give long runs of equal values; wider ones fill tables.
    const std::int32_t low = -2 - static_cast<std::int32_t>(random() % 3);
    const std::int32_t high = 1 + static_cast<std::int32_t>(random() % 8);
    const int offers = 1 + static_cast<int>(random() % 40);

    TopTenTables tables;
    ReferenceTable references[TABLE_COUNT];
    for (TopTenTable& t : tables.tables) clearTable(t);

    for (int n = 0; n < offers; ++n) {
      UserStats stats{};
      const std::string name = labelled("S", sequence) + labelled("U", n);
      stats.name.assign(name);
      std::int32_t values[TABLE_COUNT];
      for (int k = 0; k < TABLE_COUNT; ++k) {
        values[k] = draw(low, high);
        stats.*MEASURE_FIELDS[k] = values[k];
      }
      rankUser(stats, tables);
      for (int k = 0; k < TABLE_COUNT; ++k) {
        references[k].offer(name, values[k]);
        if (slotsOf(tables.tables[k]) != references[k].slots) {
          ADD_FAILURE() << "sequence " << sequence << ", offer " << n
                        << ", table " << k + 1 << ", value " << values[k];
          EXPECT_EQ(slotsOf(tables.tables[k]), references[k].slots);
          return;
        }
      }
      ++offersCompared;
    }
  }
  EXPECT_GT(offersCompared, 30000) << "the sequences ran";
}

// Twelve users offered to table 5 (posts), the other measures -1 so that
// only table 5 publishes anyone.
TEST(TopTenRankUserTest, WorkedExampleOfThePostsTable) {
  const std::pair<const char*, std::int32_t> offers[] = {
      {"U1", 0}, {"U2", 4}, {"U3", 0}, {"U4", 4},  {"U5", 9},  {"U6", 0},
      {"U7", 2}, {"U8", 4}, {"U9", 0}, {"U10", 0}, {"U11", 0}, {"U12", 1}};
  TopTenTables tables;
  for (TopTenTable& t : tables.tables) clearTable(t);
  for (const auto& [name, posts] : offers) {
    UserStats stats{};
    stats.name.assign(name);
    for (auto field : MEASURE_FIELDS) stats.*field = -1;
    stats.postCount = posts;
    rankUser(stats, tables);
  }

  EXPECT_EQ(slotsOf(tables.table(5)), table({{"U5", 9},
                                             {"U4", 4},
                                             {"U2", 4},
                                             {"U8", 4},
                                             {"U7", 2},
                                             {"U12", 1},
                                             {"U1", 0},
                                             {"U3", 0},
                                             {"U9", 0},
                                             {"U10", 0}},
                                            {"U6", 0}));
  for (int k = 1; k <= TABLE_COUNT; ++k) {
    if (k == 5) continue;
    SCOPED_TRACE("table " + std::to_string(k));
    EXPECT_EQ(slotsOf(tables.table(k)), table({}, EMPTY));
  }
}

// The first user to cleared tables: only measures of 0 or more enter, each
// in its own table, and slot 11 gets the displaced empty slot; the other
// tables stay cleared.
TEST(TopTenRankUserTest, FirstUserEntersOnlyTablesWithValuesOfZeroOrMore) {
  TopTenTables tables;
  for (TopTenTable& t : tables.tables) clearTable(t);
  UserStats stats{};
  stats.name.assign("FIRST");
  const std::int32_t measures[TABLE_COUNT] = {
      0, -1, -5, 1, INT32_MAX_VALUE, INT32_MIN_VALUE, 65536, -65536, 5};
  for (int k = 0; k < TABLE_COUNT; ++k) stats.*MEASURE_FIELDS[k] = measures[k];
  rankUser(stats, tables);

  for (int k : {1, 4, 5, 7, 9}) {
    SCOPED_TRACE("table " + std::to_string(k));
    EXPECT_EQ(slotsOf(tables.table(k)),
              table({{"FIRST", measures[k - 1]}}, EMPTY));
  }
  for (int k : {2, 3, 6, 8}) {
    SCOPED_TRACE("table " + std::to_string(k));
    EXPECT_EQ(slotsOf(tables.table(k)), table({}, EMPTY));
  }
}

TEST_F(TopTenTest, RunOfEqualsMovesDownWithItsFirstEntryLast) {
  offer("E1", 7);
  offer("E2", 7);
  offer("E3", 7);
  ASSERT_EQ(slotsOf(subject), table({{"E1", 7}, {"E2", 7}, {"E3", 7}}, EMPTY));
  offer("C", 8);
  EXPECT_EQ(slotsOf(subject),
            table({{"C", 8}, {"E2", 7}, {"E3", 7}, {"E1", 7}}, EMPTY));
}

TEST_F(TopTenTest, LaterEqualGoesBelowEarlierOnes) {
  offer("X", 5);
  offer("Y", 5);
  offer("Z", 3);
  ASSERT_EQ(slotsOf(subject), table({{"X", 5}, {"Y", 5}, {"Z", 3}}, EMPTY));
  offer("W", 6);
  EXPECT_EQ(slotsOf(subject),
            table({{"W", 6}, {"Y", 5}, {"X", 5}, {"Z", 3}}, EMPTY));
  offer("V", 5);
  EXPECT_EQ(slotsOf(subject),
            table({{"W", 6}, {"Y", 5}, {"X", 5}, {"V", 5}, {"Z", 3}}, EMPTY));
}

TEST_F(TopTenTest, FullTableCandidateMustBeatSlotTenStrictly) {
  Slots full;
  for (int value = 100; value >= 10; value -= 10) {
    offer(labelled("V", value), value);
    full.emplace_back(labelled("V", value), value);
  }
  offer("TEN", 10);
  EXPECT_EQ(slotsOf(subject), table(full, EMPTY));

  offer("ELEVEN", 11);
  full[9] = {"ELEVEN", 11};
  EXPECT_EQ(slotsOf(subject), table(full, {"V10", 10}));

  // One that cannot enter leaves slot 11 to the entry that dropped out.
  offer("ELEVEN AGAIN", 11);
  EXPECT_EQ(slotsOf(subject), table(full, {"V10", 10}));
}

TEST_F(TopTenTest, LowestRunLosesItsFirstEntryToSlotEleven) {
  Slots top;
  for (int value = 100; value >= 40; value -= 10) {
    offer(labelled("V", value), value);
    top.emplace_back(labelled("V", value), value);
  }
  offer("P", 20);
  offer("Q", 20);
  offer("R", 20);

  auto with = [&](std::vector<Slot> rest) {
    Slots published = top;
    published.insert(published.end(), rest.begin(), rest.end());
    return published;
  };
  offer("C25", 25);
  EXPECT_EQ(slotsOf(subject),
            table(with({{"C25", 25}, {"Q", 20}, {"R", 20}}), {"P", 20}));
  offer("C21", 21);
  EXPECT_EQ(slotsOf(subject),
            table(with({{"C25", 25}, {"C21", 21}, {"R", 20}}), {"Q", 20}));
  offer("C20", 20);
  EXPECT_EQ(slotsOf(subject),
            table(with({{"C25", 25}, {"C21", 21}, {"R", 20}}), {"Q", 20}));
}

TEST_F(TopTenTest, NamesAreNeverCompared) {
  offer("SAME", 3);
  offer("SAME", 3);
  EXPECT_EQ(slotsOf(subject), table({{"SAME", 3}, {"SAME", 3}}, EMPTY));
}

TEST_F(TopTenTest, NegativeValuesNeverEnterAnEmptyTable) {
  for (std::int32_t value : {-1, -2, -65536, INT32_MIN_VALUE}) {
    SCOPED_TRACE(value);
    offer("NEG", value);
    EXPECT_EQ(slotsOf(subject), table({}, EMPTY));
  }
  offer("ZERO", 0);
  EXPECT_EQ(slotsOf(subject), table({{"ZERO", 0}}, EMPTY));
}

// Offered out of order, so that a comparison on the low 16 bits (65536 as
// 0, 32768 as negative) would misplace them.
TEST_F(TopTenTest, ValuesAreOrderedAsWholeSigned32BitNumbers) {
  offer("ZERO", 0);
  offer("B65536", 65536);
  offer("B32768", 32768);
  offer("NEG65536", -65536);
  offer("MAX", INT32_MAX_VALUE);
  offer("B65535", 65535);
  offer("MIN", INT32_MIN_VALUE);
  EXPECT_EQ(slotsOf(subject), table({{"MAX", INT32_MAX_VALUE},
                                     {"B65536", 65536},
                                     {"B65535", 65535},
                                     {"B32768", 32768},
                                     {"ZERO", 0}},
                                    EMPTY));
}

TEST_F(TopTenTest, TwelveDistinctUsersLeaveTheTopTen) {
  struct Case {
    const char* label;
    bool ascending;
    Slot slotEleven;
  };
  const Case cases[] = {{"ascending", true, {"U2", 2}},
                        {"descending", false, EMPTY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearTable(subject);
    for (int n = 1; n <= 12; ++n) {
      int value = c.ascending ? n : 13 - n;
      offer(labelled("U", value), value);
    }
    Slots published;
    for (int value = 12; value >= 3; --value) {
      published.emplace_back(labelled("U", value), value);
    }
    EXPECT_EQ(slotsOf(subject), table(published, c.slotEleven));
  }
}

TEST_F(TopTenTest, TwelveEqualUsersKeepTheFirstTenInOfferOrder) {
  for (std::int32_t value : {0, 5}) {
    SCOPED_TRACE(value);
    clearTable(subject);
    for (int n = 1; n <= 12; ++n) offer(labelled("U", n), value);
    Slots published;
    for (int n = 1; n <= 10; ++n) {
      published.emplace_back(labelled("U", n), value);
    }
    EXPECT_EQ(slotsOf(subject), table(published, EMPTY));
  }
}

}  // namespace
