// How a step of the run ended over the in-memory platform. The fake's
// exitProcess throws RunStopped, so a stop ends the step where it would end
// the process, and the test or fuzz target looks at what it left.
// Free of GoogleTest, so the fuzz targets share it with the unit tests.
#pragma once

#include <optional>
#include <utility>

#include "support/fake_platform.h"

// Makes `step`; the status it stopped with, or nullopt when it returned.
template <typename Step>
std::optional<int> stopStatusOf(Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const RunStopped& stop) {
    return stop.status;
  }
  return std::nullopt;
}

// Makes a whole run, `run` returning its exit status; the status the
// process ends with, whether the run returned it or stopped with it.
template <typename Run>
int runExitStatus(Run&& run) {
  int returned = 0;
  const std::optional<int> stop =
      stopStatusOf([&] { returned = std::forward<Run>(run)(); });
  return stop.value_or(returned);
}
