// The benchmark's timer, bench/measure_pair: the peak memory it reports for
// a program is that program's own, not the memory of the timer that
// started it, which a child started with vfork would otherwise carry.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/process.h"

namespace {

struct PairFigures {
  double secondsA = 0;
  double secondsB = 0;
  long peakKibA = 0;
  long peakKibB = 0;
  double ratio = 0;
};

TEST(MeasurePair, ReportsEachProgramsOwnPeakMemory) {
  if (underEmulator()) {
    GTEST_SKIP() << "measure_pair starts the programs it measures itself, "
                    "and qemu-user does not follow its exec into them";
  }
  if (findProgram("dd").empty()) GTEST_SKIP() << "dd is missing";
  // dd's buffer of 16 MiB is all touched, by the read from /dev/zero;
  // /bin/true touches little more than the C library's start.
  TemporaryDirectory directory;
  const ProcessResult result = runProcess(
      {MEASURE_PAIR_PATH, ".", "3", "--", findProgram("dd"), "if=/dev/zero",
       "of=/dev/null", "bs=16M", "count=1", "--", findProgram("true")},
      directory.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::istringstream line(result.standardOutput);
  PairFigures figures;
  line >> figures.secondsA >> figures.secondsB >> figures.peakKibA >>
      figures.peakKibB >> figures.ratio;
  ASSERT_FALSE(line.fail()) << result.standardOutput;

  EXPECT_GE(figures.peakKibA, 16 * 1024) << "dd's buffer";
  EXPECT_LT(figures.peakKibA, 24 * 1024);
  // The timer's own memory is above 2.5 MiB (more under the sanitizers);
  // a figure that included it would be that large for true too.
  EXPECT_GT(figures.peakKibB, 0);
  EXPECT_LT(figures.peakKibB, 2048) << "true's own peak";
  EXPECT_GT(figures.ratio, 1.0) << "dd writes 16 MiB, true nothing";
}

}  // namespace
