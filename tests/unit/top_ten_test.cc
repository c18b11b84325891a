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

// Slots named PREFIX + value, for the values from `from` down to `to` in
// steps of `step`.
Slots descending(const char* prefix, int from, int to, int step) {
  Slots slots;
  for (int value = from; value >= to; value -= step) {
    slots.emplace_back(labelled(prefix, value), value);
  }
  return slots;
}

// The slots of `first`, then those of `rest`.
Slots joined(Slots first, const Slots& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

// Offers made in turn to a cleared table, and the eleven slots they leave.
// A case that goes on from another one repeats its offers.
struct OfferCase {
  const char* name;
  Slots offers;
  Slots published;  // slots 1 to 10, the rest of them empty
  Slot slotEleven;
};

std::vector<OfferCase> offerCases() {
  const Slots full = descending("V", 100, 10, 10);
  Slots fullWithEleven = full;
  fullWithEleven[9] = {"ELEVEN", 11};
  const Slots top = descending("V", 100, 40, 10);
  const Slots lowestRun = joined(top, {{"P", 20}, {"Q", 20}, {"R", 20}});
  const Slots negatives = {
      {"NEG", -1}, {"NEG", -2}, {"NEG", -65536}, {"NEG", INT32_MIN_VALUE}};
  Slots ascendingTwelve;
  Slots descendingTwelve;
  Slots twelveZeros;
  Slots twelveFives;
  Slots firstTenZeros;
  Slots firstTenFives;
  for (int n = 1; n <= 12; ++n) {
    ascendingTwelve.emplace_back(labelled("U", n), n);
    descendingTwelve.emplace_back(labelled("U", 13 - n), 13 - n);
    twelveZeros.emplace_back(labelled("U", n), 0);
    twelveFives.emplace_back(labelled("U", n), 5);
    if (n <= 10) {
      firstTenZeros.emplace_back(labelled("U", n), 0);
      firstTenFives.emplace_back(labelled("U", n), 5);
    }
  }
  return {
      {"a run of equals stands in offer order",
       {{"E1", 7}, {"E2", 7}, {"E3", 7}},
       {{"E1", 7}, {"E2", 7}, {"E3", 7}},
       EMPTY},
      {"a higher value moves the run down, its first entry last",
       {{"E1", 7}, {"E2", 7}, {"E3", 7}, {"C", 8}},
       {{"C", 8}, {"E2", 7}, {"E3", 7}, {"E1", 7}},
       EMPTY},
      {"a later equal goes below earlier ones",
       {{"X", 5}, {"Y", 5}, {"Z", 3}},
       {{"X", 5}, {"Y", 5}, {"Z", 3}},
       EMPTY},
      {"a higher value above equals and a lower one",
       {{"X", 5}, {"Y", 5}, {"Z", 3}, {"W", 6}},
       {{"W", 6}, {"Y", 5}, {"X", 5}, {"Z", 3}},
       EMPTY},
      {"one more equal goes below the reordered run",
       {{"X", 5}, {"Y", 5}, {"Z", 3}, {"W", 6}, {"V", 5}},
       {{"W", 6}, {"Y", 5}, {"X", 5}, {"V", 5}, {"Z", 3}},
       EMPTY},
      {"a full table refuses a candidate equal to slot ten",
       joined(full, {{"TEN", 10}}), full, EMPTY},
      {"a full table takes one above slot ten, which drops to slot eleven",
       joined(full, {{"TEN", 10}, {"ELEVEN", 11}}),
       fullWithEleven,
       {"V10", 10}},
      {"one that cannot enter leaves slot eleven to the one that dropped out",
       joined(full, {{"TEN", 10}, {"ELEVEN", 11}, {"ELEVEN AGAIN", 11}}),
       fullWithEleven,
       {"V10", 10}},
      {"the lowest run loses its first entry to slot eleven",
       joined(lowestRun, {{"C25", 25}}),
       joined(top, {{"C25", 25}, {"Q", 20}, {"R", 20}}),
       {"P", 20}},
      {"then its next entry",
       joined(lowestRun, {{"C25", 25}, {"C21", 21}}),
       joined(top, {{"C25", 25}, {"C21", 21}, {"R", 20}}),
       {"Q", 20}},
      {"an equal of slot ten then changes nothing",
       joined(lowestRun, {{"C25", 25}, {"C21", 21}, {"C20", 20}}),
       joined(top, {{"C25", 25}, {"C21", 21}, {"R", 20}}),
       {"Q", 20}},
      {"names are never compared",
       {{"SAME", 3}, {"SAME", 3}},
       {{"SAME", 3}, {"SAME", 3}},
       EMPTY},
      {"-1 never enters an empty table", {negatives[0]}, {}, EMPTY},
      {"nor -2", {negatives[0], negatives[1]}, {}, EMPTY},
      {"nor -65536", {negatives[0], negatives[1], negatives[2]}, {}, EMPTY},
      {"nor the least 32-bit value", negatives, {}, EMPTY},
      {"zero enters behind the negatives",
       joined(negatives, {{"ZERO", 0}}),
       {{"ZERO", 0}},
       EMPTY},
      // Out of order, so that a comparison on the low 16 bits (65536 as 0,
      // 32768 as negative) would misplace them.
      {"values are ordered as whole signed 32-bit numbers",
       {{"ZERO", 0},
        {"B65536", 65536},
        {"B32768", 32768},
        {"NEG65536", -65536},
        {"MAX", INT32_MAX_VALUE},
        {"B65535", 65535},
        {"MIN", INT32_MIN_VALUE}},
       {{"MAX", INT32_MAX_VALUE},
        {"B65536", 65536},
        {"B65535", 65535},
        {"B32768", 32768},
        {"ZERO", 0}},
       EMPTY},
      {"twelve distinct users offered ascending",
       ascendingTwelve,
       descending("U", 12, 3, 1),
       {"U2", 2}},
      {"twelve distinct users offered descending", descendingTwelve,
       descending("U", 12, 3, 1), EMPTY},
      {"twelve equal zeros keep the first ten in offer order", twelveZeros,
       firstTenZeros, EMPTY},
      {"twelve equal fives keep the first ten in offer order", twelveFives,
       firstTenFives, EMPTY},
  };
}

TEST_F(TopTenTest, OffersLeaveTheSlotsInTheirOrder) {
  for (const OfferCase& c : offerCases()) {
    SCOPED_TRACE(c.name);
    clearTable(subject);
    for (const auto& [name, value] : c.offers) offer(name, value);
    EXPECT_EQ(slotsOf(subject), table(c.published, c.slotEleven));
  }
}

}  // namespace
