// The nine categories as a sysop sees them, in output order: the names the
// host spells the bulletins with, and the 40-character progress texts of
// the console. Written out here, not taken from the program's catalogue,
// so that the tests check the catalogue instead of restating it.
#pragma once

#include <string>
#include <vector>

struct ExpectedCategory {
  const char* fileBaseName;
  const char* progressText;
};

inline constexpr ExpectedCategory EXPECTED_CATEGORIES[] = {
    {"ZTIME", "Writing Top Time Users Bulletins........"},
    {"ZUPF", "Writing Top Uploaders(#) Bulletins......"},
    {"ZUPK", "Writing Top Uploaders(K) Bulletins......"},
    {"ZDNF", "Writing Top Downloaders(#) Bulletins...."},
    {"ZDNK", "Writing Top Downloaders(K) Bulletins...."},
    {"ZPOSTS", "Writing Top Posters Bulletins..........."},
    {"ZCREDITS", "Writing Top Credit Holders Bulletins...."},
    {"ZCAllS", "Writing Top Callers Bulletins..........."},
    {"ZTUSER", "Writing Top Users Bulletins............."},
};

// The colour bulletin, then the plain one, of every category in order.
inline std::vector<std::string> expectedBulletinNames() {
  std::vector<std::string> names;
  for (const ExpectedCategory& category : EXPECTED_CATEGORIES) {
    names.push_back(std::string(category.fileBaseName) + ".ANS");
    names.push_back(std::string(category.fileBaseName) + ".TXT");
  }
  return names;
}
