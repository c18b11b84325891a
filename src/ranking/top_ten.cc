#include "ranking/top_ten.h"

namespace {

constexpr int CANDIDATE = TABLE_SLOTS - 1;  // index of slot 11
constexpr int LAST_PUBLISHED = PUBLISHED_SLOTS - 1;

// The result of the exchange pass over slots that are already in order,
// without its 55 comparisons: the candidate takes the first slot whose value
// is below its own; from there on, the first entry of each run of equal
// values is carried past the run to the start of the next, and the last one
// carried ends in slot 11. Entries inside a run keep their slots.
void insertCandidate(TopTenTable& table) {
  RankEntry* slots = table.slots;
  const std::int32_t value = slots[CANDIDATE].value;
  int position = 0;
  while (slots[position].value >= value) ++position;

  RankEntry carried = slots[CANDIDATE];
  while (position <= LAST_PUBLISHED) {
    int runEnd = position;
    while (runEnd < LAST_PUBLISHED &&
           slots[runEnd + 1].value == slots[position].value) {
      ++runEnd;
    }
    RankEntry displaced = slots[position];
    slots[position] = carried;
    carried = displaced;
    position = runEnd + 1;
  }
  slots[CANDIDATE] = carried;
}

}  // namespace

void clearTable(TopTenTable& table) {
  for (RankEntry& entry : table.slots) {
    entry.name.assign(EMPTY_SLOT_NAME);
    entry.value = EMPTY_SLOT_VALUE;
  }
}

void offerToTable(TopTenTable& table, const UserName& name,
                  std::int32_t value) {
  table.slots[CANDIDATE].name = name;
  table.slots[CANDIDATE].value = value;
  // The re-sort test: only a value above slot 10's can enter. It also
  // guarantees that the search in insertCandidate stops within slot 10.
  if (value > table.slots[LAST_PUBLISHED].value) insertCandidate(table);
}

void rankUser(const UserStats& stats, TopTenTables& tables) {
  for (int k = 1; k <= TABLE_COUNT; ++k) {
    offerToTable(tables.table(k), stats.name,
                 measureValue(stats, static_cast<Measure>(k)));
  }
}
