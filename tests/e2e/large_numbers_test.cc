// The numbers a 32-bit build must hold as a 64-bit one does (large files
// and 64-bit inode numbers): a user file past 2 GiB, read to its end, and
// a board on a file system whose inode numbers do not fit 32 bits. Each
// run gives the standard board's bulletins byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/board.h"

namespace fs = std::filesystem;

namespace {

TEST(LargeNumbers, AUserFilePast2GiBIsReadToItsEnd) {
  // Records of nobody (level 0, never ranked) up to past 2 GiB, the file
  // sparse, then the standard board's users.
  constexpr std::uint64_t PAST_2_GIB =
      (std::uint64_t{1} << 31) / USER_RECORD_SIZE * USER_RECORD_SIZE +
      USER_RECORD_SIZE;
  Board board;
  board.put("RANKER.CFG", STANDARD_CONFIGURATION);
  board.put("USERFILE.DAT", "");
  fs::resize_file(board.file("USERFILE.DAT"), PAST_2_GIB);
  {
    std::ofstream users(board.file("USERFILE.DAT"),
                        std::ios::binary | std::ios::app);
    users << STANDARD_USER_FILE;
    ASSERT_TRUE(users.good());
  }
  ASSERT_GT(fs::file_size(board.file("USERFILE.DAT")), std::uint64_t{1} << 31);
  const ProcessResult result = board.run();
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError, CONSOLE_OF_COMPLETE_RUN);
  expectBulletinsMatch(board, EXPECTED_DIR);
}

// The board on an overlay whose lower layer is another file system: with
// xino the overlay gives that layer's files inode numbers with the upper
// bits set, as listed. Made in a mount namespace of its own, which goes
// with the run; the bulletins are copied out for the comparison.
TEST(LargeNumbers, ABoardWhoseInodeNumbersPass32BitsIsListed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting the overlay needs root";
  if (findProgram("unshare").empty()) GTEST_SKIP() << "unshare is missing";
  Board board;  // the bulletins, copied out
  TemporaryDirectory layers;
  const std::string script =
      "set -e; cd \"$0\"; mkdir lower upper work board\n"
      "mount -t tmpfs tmpfs lower\n"
      "cp \"$1\"/RANKER.CFG \"$1\"/USERFILE.DAT lower/\n"
      "mount -t overlay overlay -o "
      "lowerdir=lower,upperdir=upper,workdir=work,xino=on board\n"
      "inode=$(stat -c %i board/USERFILE.DAT)\n"
      "awk -v n=\"$inode\" 'BEGIN { exit !(n > 4294967295) }' || "
      "{ echo \"inode number $inode fits 32 bits: this overlay gives no "
      "large ones\"; exit 77; }\n"
      "cd board; set +e; " +
      emulatorPrefix() + "'" + RANKER_PATH +
      "' 2>\"$1\"/console; status=$?\n"
      "cp ./*.ANS ./*.TXT \"$1\"/ 2>/dev/null; exit $status\n";
  board.putStandardInputs();
  const ProcessResult result =
      runProcess({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                  script, layers.path().string(), board.path().string()},
                 "/");
  if (result.exitStatus == 77) GTEST_SKIP() << result.standardOutput;
  ASSERT_EQ(result.exitStatus, 0)
      << result.standardOutput << result.standardError
      << readWholeFile(board.file("console"));
  EXPECT_EQ(readWholeFile(board.file("console")), CONSOLE_OF_COMPLETE_RUN);
  expectBulletinsMatch(board, EXPECTED_DIR);
}

}  // namespace
