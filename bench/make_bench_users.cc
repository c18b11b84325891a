// make_bench_users KIND RECORDS USERFILE: writes a synthetic user file.
//
// KIND "board" is a plausible board: mostly ordinary callers at the low
// levels, some new users below level 20 and a few sysops above 249, with
// counts spread over several orders of magnitude and the odd negative value
// a host leaves behind. KIND "rising" is the worst case for the ranking
// pass: every user is ranked and every measure, the composite score
// included, rises from one user to the next, so each user enters every
// table at slot 1 and pushes all ten entries down.
//
// The output depends only on the arguments: the same call writes the same
// bytes on every machine (integer arithmetic only, a fixed seed).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_users.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "board") != 0 &&
                    std::strcmp(argv[1], "rising") != 0)) {
    std::fprintf(stderr, "usage: make_bench_users board|rising RECORDS FILE\n");
    return 2;
  }
  const bool rising = std::strcmp(argv[1], "rising") == 0;
  const std::uint64_t records = std::strtoull(argv[2], nullptr, 10);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  Random random{20240601};
  for (std::uint64_t i = 0; i < records; ++i) {
    UserListingEntry user = rising ? risingUser(i) : boardUser(random, i + 1);
    std::string record = encodeUserRecord(user, static_cast<char>(i & 0x7F));
    std::fwrite(record.data(), 1, record.size(), out);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
