// The nine top-ten tables and the pass that offers one user to all of them.
//
// Each table holds the ten highest values seen so far in slots 1 to 10,
// highest first, and in slot 11 the entry that last dropped out of the ten.
// The order of equal values is part of the bulletins, so it is exactly what
// the classic exchange pass leaves: a newcomer goes below every entry equal
// to it, and each run of equal entries below it moves down one slot with
// its first entry going last.
#pragma once

#include <cstdint>

#include "base/fixed_text.h"
#include "users/user_stats.h"

constexpr int PUBLISHED_SLOTS = 10;
constexpr int TABLE_SLOTS = 11;  // slot 11 takes the entry that drops out
constexpr int LAST_PUBLISHED = PUBLISHED_SLOTS - 1;  // index of slot 10
constexpr int TABLE_COUNT = MEASURE_COUNT;

constexpr std::string_view EMPTY_SLOT_NAME = "N";
constexpr std::int32_t EMPTY_SLOT_VALUE = -1;

struct RankEntry {
  UserName name;
  std::int32_t value;
};

struct TopTenTable {
  RankEntry slots[TABLE_SLOTS];  // slots[0] is slot 1

  const RankEntry& slot(int number) const { return slots[number - 1]; }
};

// Table k (1 to 9) ranks measure k; tables[0] is table 1.
struct TopTenTables {
  TopTenTable tables[TABLE_COUNT];

  TopTenTable& table(int number) { return tables[number - 1]; }
  const TopTenTable& table(int number) const { return tables[number - 1]; }
};

// Sets all eleven slots to the empty-slot marker ("N", -1).
void clearTable(TopTenTable& table);

// Offers the user to each table: when the measure beats slot 10 strictly it
// takes its place in the published slots and the entry that drops out of
// them goes to slot 11; otherwise the table stays exactly as it was.
void rankUser(const UserStats& stats, TopTenTables& tables);

// The rest of rankUserRecord, for a record that may enter a table: true
// `entersSome` when one of its eight plain measures beats its table's
// slot 10, false when only its composite score still may.
void rankPossibleEntrant(UserRecord record, TopTenTables& tables,
                         UserStats& stats, bool entersSome);

// The scan's pass for one eligible record: the tables end exactly as
// buildUserStats into `stats` and rankUser leave them. On a large board
// almost nobody enters a table, so the record's nine measures are first
// compared with the tables' slot 10, straight from the record and without
// the composite score's division where a bound rules it out; only a user
// who beats one of them has his stats built and is offered to the tables.
// Inline, that first look: the scan makes it for every eligible record,
// and a call for each cost a large board's run 1 to 2 %.
inline void rankUserRecord(UserRecord record, TopTenTables& tables,
                           UserStats& stats) {
  const unsigned char* bytes = record.bytes;
  const std::int32_t uploadCount = decodeInt32(bytes + UPLOAD_COUNT_OFFSET);
  const std::int32_t downloadCount = decodeInt32(bytes + DOWNLOAD_COUNT_OFFSET);
  const std::int32_t postCount = decodeInt32(bytes + POST_COUNT_OFFSET);
  const std::int32_t totalTime = decodeInt32(bytes + TOTAL_TIME_OFFSET);
  const std::int32_t credits = decodeInt32(bytes + CREDITS_OFFSET);
  const std::int32_t callCount = decodeInt32(bytes + CALL_COUNT_OFFSET);
  const std::int32_t measures[MEASURE_COUNT - 1] = {
      uploadCount,   decodeInt32(bytes + UPLOAD_K_OFFSET),
      downloadCount, decodeInt32(bytes + DOWNLOAD_K_OFFSET),
      postCount,     totalTime,
      credits,       callCount,
  };
  // Every comparison is made, without a branch between them, before any
  // name is copied.
  bool entersSome = false;
  for (int k = 0; k < MEASURE_COUNT - 1; ++k) {
    entersSome |= measures[k] > tables.tables[k].slots[LAST_PUBLISHED].value;
  }
  if (!entersSome &&
      !topUserScoreMayExceed(uploadCount, postCount, credits, callCount,
                             totalTime, downloadCount,
                             tables.table(tableNumber(Measure::TopUserScore))
                                 .slots[LAST_PUBLISHED]
                                 .value)) {
    return;
  }
  rankPossibleEntrant(record, tables, stats, entersSome);
}

// Offers one candidate to one table, as rankUser does for each table.
void offerToTable(TopTenTable& table, const UserName& name, std::int32_t value);
