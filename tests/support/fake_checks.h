// Checks over the in-memory platform shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/stop_run.h"
#include "support/expected_text.h"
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
  EXPECT_EQ(fakePlatform().standardOutput, expectedReportLine(code, site));
  const std::string& diagnostic = fakePlatform().standardError;
  EXPECT_NE(diagnostic.find(file), std::string::npos) << diagnostic;
  EXPECT_EQ(std::count(diagnostic.begin(), diagnostic.end(), '\n'), 1)
      << diagnostic;
  EXPECT_TRUE(diagnostic.ends_with("\n")) << diagnostic;
}

// One step of the run (reading the configuration, scanning the user file,
// writing a category) whose file operations are made to fail one at a time.
struct FailedOperationSweep {
  // Puts the fake in the step's starting state; called before every run.
  std::function<void()> setUp;
  // Makes the step; its status, 0 when it ran to its end.
  std::function<int()> body;
  // Where the step reports a failure of `operation` ("read RANKER.CFG").
  std::function<FailureSite(const std::string& operation)> siteOf;
  // The codes injected in turn: operation n fails with codes[(n - 1) % size].
  std::vector<int> codes;
  // What else a stop at `operation` must leave; may be left empty.
  std::function<void(const std::string& operation)> checkStop;
  // Operations the stop itself may make after the failed one (ranker
  // --check asks the user file's size to say why it stopped); none else.
  std::vector<std::string> mayFollowAStop = {};
};

// Runs the step clean, then once for each operation of that clean run, made
// to fail: the step stops at once with the injected code, nothing runs
// after it but the stop's questions of the directory, and the report names the
// operation's site and file. Returns the clean run's operations, so the caller
// can check that the sweep met the operations it is meant to (several reads,
// say).
inline std::vector<std::string> sweepFailedOperations(
    const FailedOperationSweep& sweep) {
  if (sweep.codes.empty()) {
    ADD_FAILURE() << "a sweep needs at least one code to inject";
    return {};
  }
  sweep.setUp();
  if (const int status = sweep.body(); status != 0) {
    ADD_FAILURE() << "the clean run stopped with " << status << ": "
                  << fakePlatform().standardError;
    return {};
  }
  const std::vector<std::string> cleanLog = fakePlatform().operations;
  for (std::size_t n = 1; n <= cleanLog.size(); ++n) {
    const std::string& operation = cleanLog[n - 1];
    const int code = sweep.codes[(n - 1) % sweep.codes.size()];
    SCOPED_TRACE("operation " + std::to_string(n) + ": " + operation);
    sweep.setUp();
    fakePlatform().failAt = static_cast<int>(n);
    fakePlatform().failCode = code;
    EXPECT_EQ(sweep.body(), code);
    EXPECT_EQ(fakePlatform().faultsInjected, 1);
    const std::vector<std::string>& log = fakePlatform().operations;
    EXPECT_GE(log.size(), n);
    for (std::size_t after = n; after < log.size(); ++after) {
      // The stop asks where the inputs were looked for, for its line.
      if (log[after] == "path ." || log[after].starts_with("holds ")) continue;
      EXPECT_NE(std::find(sweep.mayFollowAStop.begin(),
                          sweep.mayFollowAStop.end(), log[after]),
                sweep.mayFollowAStop.end())
          << "nothing runs after, but " << log[after] << " did";
    }
    const std::string file = operation.substr(operation.find(' ') + 1);
    expectStopReport(code, sweep.siteOf(operation), file.c_str());
    if (sweep.checkStop) sweep.checkStop(operation);
  }
  return cleanLog;
}
