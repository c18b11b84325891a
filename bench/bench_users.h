// The synthetic users of the benchmarks: a plausible board, and the worst
// case for the ranking pass. Shared by make_bench_users and the
// micro-benchmarks, so both time the same kind of data.
//
// Everything depends only on the seed and the user's number: integer
// arithmetic only, so the same bytes come out on every machine.
#pragma once

#include <cstdint>
#include <string>

#include "user_listing.h"

// splitmix64: small, fast and the same everywhere.
struct Random {
  std::uint64_t state;

  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1.
  std::int32_t below(std::uint32_t bound) {
    return static_cast<std::int32_t>(next() % bound);
  }
  // Roughly log-uniform from 0 to 2^maxBits - 1: as many users in the
  // tens as in the thousands, which is how board counters spread.
  std::int32_t spread(int maxBits) {
    int bits = static_cast<int>(next() % static_cast<unsigned>(maxBits + 1));
    return bits == 0 ? 0 : static_cast<std::int32_t>(next() % (1ull << bits));
  }
};

inline constexpr const char* FIRST_NAMES[] = {
    "ALICE", "BOB",  "CAROL", "DAVE", "ERIN",  "FRANK", "GRACE",  "HEIDI",
    "IVAN",  "JUDY", "MIKE",  "NIAJ", "OSCAR", "PEGGY", "RUPERT", "SYBIL",
};
inline constexpr const char* LAST_NAMES[] = {
    "SMITH", "JONES",  "MILLER", "DAVIS",  "GARCIA", "WILSON",
    "MOORE", "TAYLOR", "WHITE",  "HARRIS", "CLARK",  "LEWIS",
};

// Levels: 12% new users below 20, 85% from 20 to 249, 3% sysops above.
inline std::int16_t boardLevel(Random& random) {
  int roll = random.below(100);
  if (roll < 12) return random.below(2) == 0 ? 5 : 10;  // new, not ranked
  if (roll < 72) return static_cast<std::int16_t>(20 + random.below(41));
  if (roll < 92) return static_cast<std::int16_t>(61 + random.below(90));
  if (roll < 97) return static_cast<std::int16_t>(151 + random.below(99));
  return static_cast<std::int16_t>(250 + random.below(6));  // sysops
}

// One user of a plausible board; `number` only goes into the name.
inline UserListingEntry boardUser(Random& random, std::uint64_t number) {
  UserListingEntry user;
  user.name = std::string(FIRST_NAMES[random.below(16)]) + " " +
              LAST_NAMES[random.below(12)] + " " + std::to_string(number);
  user.level = boardLevel(random);
  user.callCount = random.spread(14);
  user.totalTime = user.callCount * (1 + random.below(90));
  user.uploadCount = random.spread(10);
  user.uploadK = user.uploadCount * random.spread(11);
  user.downloadCount = random.spread(13);
  user.downloadK = user.downloadCount * random.spread(11);
  user.postCount = random.spread(12);
  user.credits = random.spread(16) - random.spread(8);  // may go negative
  if (random.below(1000) == 0) user.uploadK = -1 - random.spread(20);
  return user;
}

// Every measure and the composite score rise with `number`; level 50.
inline UserListingEntry risingUser(std::uint64_t number) {
  auto n = static_cast<std::int32_t>(number);
  UserListingEntry user;
  user.name = "CLIMBER " + std::to_string(number);
  user.level = 50;
  user.uploadCount = n;
  user.uploadK = 2 * n;
  user.downloadCount = 0;
  user.downloadK = 3 * n;
  user.postCount = n;
  user.callCount = n + 2;
  user.totalTime = 60 * (n + 2);  // 60 per call: a constant time term
  user.credits = n;
  return user;
}
