// Micro-benchmarks of the scan's per-record steps and of one bulletin.
//
// Linked against the core library and the do-nothing platform, so no time
// goes to the system: what is timed is the program's own work per record
// (the user-file layer, eligibility, the measures, the ranking pass) and the
// layout of one bulletin.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/fixed_text.h"
#include "bench/bench_users.h"
#include "bench/null_platform.h"
#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "ranking/top_ten.h"
#include "run/run.h"
#include "users/user_file.h"
#include "users/user_record.h"
#include "users/user_stats.h"

namespace {

constexpr int SAMPLE_USERS = 4096;  // a power of two, for the ring index
constexpr std::int16_t LOWER_BOUND = 10;
constexpr std::int16_t UPPER_BOUND = 200;

// SAMPLE_USERS records, one after the other, as a user file holds them.
std::string boardRecords() {
  std::string records;
  Random random{7};
  for (int i = 0; i < SAMPLE_USERS; ++i) {
    records += encodeUserRecord(boardUser(random, i + 1));
  }
  return records;
}

UserRecord recordAt(const std::string& records, std::size_t index) {
  return UserRecord{reinterpret_cast<const unsigned char*>(records.data()) +
                    index * USER_RECORD_SIZE};
}

std::vector<UserStats> statsOf(const std::string& records) {
  std::vector<UserStats> stats(records.size() / USER_RECORD_SIZE);
  for (std::size_t i = 0; i < stats.size(); ++i) {
    buildUserStats(recordAt(records, i), stats[i]);
  }
  return stats;
}

std::vector<UserStats> risingStats() {
  std::string records;
  for (int i = 0; i < SAMPLE_USERS; ++i)
    records += encodeUserRecord(risingUser(i));
  return statsOf(records);
}

void clearAll(TopTenTables& tables) {
  for (TopTenTable& table : tables.tables) clearTable(table);
}

void BM_IsEligibleUser(benchmark::State& state) {
  const std::string records = boardRecords();
  std::size_t i = 0;
  for (auto _ : state) {
    bool eligible = isEligibleUser(recordAt(records, i++ & (SAMPLE_USERS - 1)),
                                   LOWER_BOUND, UPPER_BOUND);
    benchmark::DoNotOptimize(eligible);
  }
}
BENCHMARK(BM_IsEligibleUser);

void BM_BuildUserStats(benchmark::State& state) {
  const std::string records = boardRecords();
  UserStats stats;
  std::size_t i = 0;
  for (auto _ : state) {
    buildUserStats(recordAt(records, i++ & (SAMPLE_USERS - 1)), stats);
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_BuildUserStats);

// The user-file layer alone: the null platform "reads" without touching the
// buffer, so this is the cost of handing out one record.
void BM_ReadUserRecord(benchmark::State& state) {
  setNullFileSize(UINT64_MAX);
  auto userFile = std::make_unique<UserFile>();
  UserRecord record{};
  openUserFile(*userFile);
  for (auto _ : state) {
    if (!endOfUserFile(*userFile)) record = readUserRecord(*userFile);
    benchmark::DoNotOptimize(record);
  }
  closeUserFile(*userFile);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          USER_RECORD_SIZE);
}
BENCHMARK(BM_ReadUserRecord);

// The run's own scan, scanUserFile, over a board of 16 buffer loads: the
// cost per record of walking the buffer, eligibility, the measures and the
// ranking pass. The null platform's reads copy the same 512 board users
// into the buffer again and again, as the system copies a file in (that
// copy is in the figure); after the first pass the tables hold the best of
// them, as on a large board, where almost nobody enters.
void BM_ScanUserFile(benchmark::State& state) {
  constexpr std::uint64_t LOADS = 16;
  auto areas = std::make_unique<WorkingAreas>();
  clearAll(areas->tables);
  areas->configuration.levelLowerBound = LOWER_BOUND;
  areas->configuration.levelUpperBound = UPPER_BOUND;
  const std::string records =
      boardRecords().substr(0, USER_FILE_BUFFER_RECORDS * USER_RECORD_SIZE);
  setNullFileSize(LOADS * sizeof areas->userFile.buffer, &records);
  for (auto _ : state) {
    scanUserFile(*areas);
    benchmark::DoNotOptimize(areas->tables);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LOADS *
                                                    USER_FILE_BUFFER_RECORDS));
}
BENCHMARK(BM_ScanUserFile);

void offerAll(benchmark::State& state, const std::vector<UserStats>& users) {
  TopTenTable table;
  clearTable(table);
  std::size_t i = 0;
  for (auto _ : state) {
    const UserStats& user = users[i++ & (SAMPLE_USERS - 1)];
    offerToTable(table, user.name, user.credits);
    benchmark::DoNotOptimize(table);
  }
}

// Board values: after the first few offers almost nobody enters.
void BM_OfferToTable_Board(benchmark::State& state) {
  offerAll(state, statsOf(boardRecords()));
}
BENCHMARK(BM_OfferToTable_Board);

// Rising values: every offer enters at slot 1 and moves all ten down. The
// ring restarts low every 4096 offers, where nobody enters for a while, so
// the values are lifted past the table's slot 10 on each lap.
void BM_OfferToTable_Rising(benchmark::State& state) {
  const std::vector<UserStats> users = risingStats();
  TopTenTable table;
  clearTable(table);
  std::int32_t lap = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const UserStats& user = users[i & (SAMPLE_USERS - 1)];
    if (++i % SAMPLE_USERS == 0) lap += SAMPLE_USERS;
    offerToTable(table, user.name, user.credits + lap);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_OfferToTable_Rising);

void BM_RankUser_Board(benchmark::State& state) {
  const std::vector<UserStats> users = statsOf(boardRecords());
  auto tables = std::make_unique<TopTenTables>();
  clearAll(*tables);
  std::size_t i = 0;
  for (auto _ : state) {
    rankUser(users[i++ & (SAMPLE_USERS - 1)], *tables);
    benchmark::DoNotOptimize(*tables);
  }
}
BENCHMARK(BM_RankUser_Board);

// The scan's pass for one eligible record, rankUserRecord: the nine
// comparisons straight from the record, where buildUserStats and rankUser
// above build the stats first. Board values: almost nobody enters.
void BM_RankUserRecord_Board(benchmark::State& state) {
  const std::string records = boardRecords();
  auto tables = std::make_unique<TopTenTables>();
  clearAll(*tables);
  UserStats stats;
  std::size_t i = 0;
  for (auto _ : state) {
    rankUserRecord(recordAt(records, i++ & (SAMPLE_USERS - 1)), *tables, stats);
    benchmark::DoNotOptimize(*tables);
  }
}
BENCHMARK(BM_RankUserRecord_Board);

// Every user enters all nine tables: the tables are cleared at the start
// of each lap of the ring (outside the timing), so each offer beats them all.
void BM_RankUser_Rising(benchmark::State& state) {
  const std::vector<UserStats> users = risingStats();
  auto tables = std::make_unique<TopTenTables>();
  clearAll(*tables);
  std::size_t i = 0;
  for (auto _ : state) {
    if ((i & (SAMPLE_USERS - 1)) == 0) {
      state.PauseTiming();
      clearAll(*tables);
      state.ResumeTiming();
    }
    rankUser(users[i++ & (SAMPLE_USERS - 1)], *tables);
    benchmark::DoNotOptimize(*tables);
  }
}
BENCHMARK(BM_RankUser_Rising);

// A full table of 40-character names with wide values: the longest rows.
void BM_LayOutBulletin(benchmark::State& state) {
  TopTenTable table;
  clearTable(table);
  for (int i = 0; i < PUBLISHED_SLOTS; ++i) {
    UserName name;
    name.assign("A NAME THAT FILLS ALL FORTY POSITIONS 00");
    offerToTable(table, name, 2000000000 - i);
  }
  BoardName board;
  board.assign("THE BENCHMARK BOARD");
  const ColourSet colours = standardColourSet();
  const bool coloured = state.range(0) != 0;
  BulletinText out;
  for (auto _ : state) {
    out.length = 0;
    layOutBulletin(CATEGORY_CATALOGUE[static_cast<int>(Category::TopUsers)],
                   table, board, coloured ? &colours : nullptr, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LayOutBulletin)->Arg(0)->Arg(1)->ArgName("colour");

}  // namespace

BENCHMARK_MAIN();
