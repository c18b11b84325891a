#include "ranking/top_ten.h"

namespace {

constexpr int CANDIDATE = TABLE_SLOTS - 1;  // index of slot 11

// The result of the exchange pass over slots that are already in order,
// without its 55 comparisons: the candidate takes the first slot whose value
// is below its own; from there on, the first entry of each run of equal
// values goes to the start of the next run, and the first entry of the last
// run ends in slot 11. Entries inside a run keep their slots.
//
// The moves are made from the bottom up, slot to slot, so no entry passes
// through a temporary; the candidate is placed from the caller's name and
// value rather than read back from slot 11.
void insertCandidate(TopTenTable& table, const UserName& name,
                     std::int32_t value) {
  RankEntry* slots = table.slots;
  int position = 0;
  while (slots[position].value >= value) ++position;

  int runStarts[PUBLISHED_SLOTS];
  int runs = 0;
  runStarts[runs++] = position;
  for (int slot = position + 1; slot <= LAST_PUBLISHED; ++slot) {
    if (slots[slot].value != slots[slot - 1].value) runStarts[runs++] = slot;
  }
  slots[CANDIDATE] = slots[runStarts[runs - 1]];
  for (int run = runs - 1; run > 0; --run) {
    slots[runStarts[run]] = slots[runStarts[run - 1]];
  }
  slots[position].name = name;
  slots[position].value = value;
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
  // The re-sort test: only a value above slot 10's can enter. It also
  // guarantees that the search in insertCandidate stops within slot 10.
  // A candidate that cannot enter is not copied into slot 11: on a large
  // board that is nearly every offer, and those copies of the name were
  // about a tenth of a 1 GiB board's run.
  if (value > table.slots[LAST_PUBLISHED].value) {
    insertCandidate(table, name, value);
  }
}

void rankUser(const UserStats& stats, TopTenTables& tables) {
  for (int k = 1; k <= TABLE_COUNT; ++k) {
    offerToTable(tables.table(k), stats.name,
                 measureValue(stats, static_cast<Measure>(k)));
  }
}

void rankPossibleEntrant(UserRecord record, TopTenTables& tables,
                         UserStats& stats, bool entersSome) {
  if (!entersSome) {
    // Only the composite score may enter: its division decides.
    const unsigned char* bytes = record.bytes;
    const std::int32_t score =
        topUserScore(decodeInt32(bytes + UPLOAD_COUNT_OFFSET),
                     decodeInt32(bytes + POST_COUNT_OFFSET),
                     decodeInt32(bytes + CREDITS_OFFSET),
                     decodeInt32(bytes + CALL_COUNT_OFFSET),
                     decodeInt32(bytes + TOTAL_TIME_OFFSET),
                     decodeInt32(bytes + DOWNLOAD_COUNT_OFFSET));
    if (score <= tables.table(tableNumber(Measure::TopUserScore))
                     .slots[LAST_PUBLISHED]
                     .value) {
      return;
    }
  }
  buildUserStats(record, stats);
  rankUser(stats, tables);
}
