// Checks over the in-memory platform shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/stop_run.h"
#include "support/fake_platform.h"

// How often the operation stands in the fake's log.
inline long countOperations(const std::string& operation) {
  const std::vector<std::string>& log = fakePlatform().operations;
  return std::count(log.begin(), log.end(), operation);
}

// The whole of standard output after a stop: the report line alone, with
// the code in three digits and the location of the failed test; and one
// diagnostic line on standard error naming the file.
inline void expectStopReport(int code, FailureSite site, const char* file) {
  char expected[64];
  std::snprintf(expected, sizeof expected,
                "Runtime error %03d at %04X:%04X.\r\n", code, site.segment,
                site.offset);
  EXPECT_EQ(fakePlatform().standardOutput, expected);
  const std::string& diagnostic = fakePlatform().standardError;
  EXPECT_NE(diagnostic.find(file), std::string::npos) << diagnostic;
  EXPECT_EQ(std::count(diagnostic.begin(), diagnostic.end(), '\n'), 1)
      << diagnostic;
  EXPECT_TRUE(diagnostic.ends_with("\n")) << diagnostic;
}
