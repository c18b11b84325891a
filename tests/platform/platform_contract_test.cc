// The file contract of platform.h, one table of what a board directory can
// hold under a name, checked against whichever implementation this program
// is linked with: the real POSIX platform, the in-memory fake or the real
// Windows one; then the same setups' inputs opened for --check, and the
// working directory's path. contract_world.h's adapter sets up and reads
// the directory behind the platform's back; every check here goes through
// platform.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/contract_world.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

using contract::Entries;
using contract::Entry;

// The name the program asks for, as it spells bulletins and inputs.
constexpr const char* NAME = "ZTIME.ANS";

enum class Kind { File, ReadOnlyFile, Directory, Fifo };

struct Put {
  const char* name;
  Kind kind;
  std::string bytes;
};

// What an input's opens meet: openForReading's code, openForReadWrite's,
// and the bytes either reads to the end when it opens.
struct Inputs {
  int readCode;
  int readWriteCode;
  std::string bytes;
};

// What a bulletin's look and create meet: the one code of both; the name
// the look says is written, which is the file the create then writes; and
// the spellings the look lists. A FIFO's look opens nothing, so it cannot
// tell whether a reader will be there: it gives 0 and says so in its note
// (`lookNotes`), while the create meets what is there.
struct Bulletin {
  int code;
  const char* writtenAs;
  int spellings;
  const char* spellingList;
  bool lookNotes = false;
};

// One setup of the directory, and what each file operation on NAME meets
// there. A failed open's reason names `reasonNames`.
struct NameCase {
  const char* label;
  std::vector<Put> puts;
  Inputs inputs;
  Bulletin bulletin;
  std::vector<std::string> reasonNames;
};

constexpr int NOT_FOUND = ERROR_FILE_NOT_FOUND;
constexpr int DENIED = ERROR_ACCESS_DENIED;
const std::string EARLIER(3000, 'o');

const NameCase NAME_CASES[] = {
    {"Missing", {}, {NOT_FOUND, NOT_FOUND, ""}, {0, NAME, 0, ""}, {}},
    {"AsSpelt",
     {{NAME, Kind::File, "exact"}},
     {0, 0, "exact"},
     {0, NAME, 1, NAME},
     {}},
    {"OtherLetterCase",
     {{"ztime.ans", Kind::File, EARLIER}},
     {0, 0, EARLIER},
     {0, "ztime.ans", 1, "ztime.ans"},
     {}},
    // Several files that could be meant: an input is none of them, a
    // bulletin is made under the name as spelt beside them.
    {"SeveralOtherLetterCases",
     {{"ztime.ans", Kind::File, "lower"}, {"Ztime.Ans", Kind::File, "mixed"}},
     {NOT_FOUND, NOT_FOUND, ""},
     {0, NAME, 2, "Ztime.Ans, ztime.ans"},
     {"ztime.ans", "Ztime.Ans"}},
    {"AsSpeltBesideOtherLetterCases",
     {{NAME, Kind::File, "exact"},
      {"ztime.ans", Kind::File, "lower"},
      {"ZtIME.ANS", Kind::File, "mixed"}},
     {0, 0, "exact"},
     {0, NAME, 3, "ZTIME.ANS, ZtIME.ANS, ztime.ans"},
     {}},
    {"ReadOnly",
     {{NAME, Kind::ReadOnlyFile, "kept"}},
     {0, DENIED, "kept"},
     {DENIED, NAME, 1, NAME},
     {}},
    {"ReadOnlyInOtherLetterCase",
     {{"ztime.ans", Kind::ReadOnlyFile, "kept"}},
     {0, DENIED, "kept"},
     {DENIED, "ztime.ans", 1, "ztime.ans"},
     {}},
    {"Directory",
     {{NAME, Kind::Directory, ""}},
     {DENIED, DENIED, ""},
     {DENIED, NAME, 1, NAME},
     {}},
    // Nobody reads it: an input is never opened to wait for a writer, a
    // bulletin is not ready.
    {"FifoWithNoReader",
     {{NAME, Kind::Fifo, ""}},
     {DENIED, DENIED, ""},
     {ERROR_NOT_READY, NAME, 1, NAME, true},
     {}},
    {"DirectoryInOtherLetterCase",
     {{"ztime.ans", Kind::Directory, ""}},
     {DENIED, DENIED, ""},
     {DENIED, "ztime.ans", 1, "ztime.ans"},
     {}},
};

// A case is shown by its label in the test's messages.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

bool needsLetterCases(const NameCase& c) {
  for (const Put& put : c.puts) {
    for (const Put& other : c.puts) {
      if (&put != &other && std::string(put.name) != other.name) return true;
    }
  }
  return false;
}

// Each check starts in a fresh directory holding the case's setup, so
// nothing one open leaves behind (an input's identity kept, a lock) meets
// the next.
class NameContract : public testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    const NameCase& c = GetParam();
    if (needsLetterCases(c) && !contract::distinguishesLetterCase()) {
      GTEST_SKIP() << contract::worldName()
                   << " keeps one file per name whatever its letter case";
    }
    contract::enterEmptyDirectory();
    entered_ = true;
    for (const Put& put : c.puts) {
      switch (put.kind) {
        case Kind::File:
          contract::putFile(put.name, put.bytes);
          break;
        case Kind::ReadOnlyFile: {
          contract::Refusal refusal =
              contract::putReadOnlyFile(put.name, put.bytes);
          if (!refusal.empty()) GTEST_SKIP() << refusal;
          break;
        }
        case Kind::Directory:
          contract::putDirectory(put.name);
          break;
        case Kind::Fifo: {
          contract::Refusal refusal = contract::putFifo(put.name);
          if (!refusal.empty()) GTEST_SKIP() << refusal;
          break;
        }
      }
    }
    before_ = contract::entries();
  }

  void TearDown() override {
    if (entered_) contract::leaveDirectory();
  }

  // Leaves the directory and enters a fresh one holding the setup again.
  void again() {
    TearDown();
    SetUp();
  }

  // The directory as the setup left it.
  const Entries& before() const { return before_; }

 private:
  bool entered_ = false;
  Entries before_;
};

std::string readToTheEnd(FileHandle file) {
  std::string bytes;
  for (;;) {
    char chunk[700];
    std::size_t got = 0;
    int error = readBytes(file, chunk, sizeof chunk, &got);
    EXPECT_EQ(error, 0) << lastFailureReason();
    EXPECT_LE(got, sizeof chunk);
    if (error != 0 || got == 0) return bytes;
    bytes.append(chunk, got);
  }
}

void expectReasonNames(const std::vector<std::string>& names) {
  const std::string reason = lastFailureReason();
  for (const std::string& name : names) {
    EXPECT_NE(reason.find(name), std::string::npos) << reason;
  }
}

// An input opened either way reads the file the case resolves to, whole,
// and its size is that file's; a read-write open that is only read changes
// nothing. A failure names what it found.
TEST_P(NameContract, AnInputOpensTheFileTheNameResolvesTo) {
  const NameCase& c = GetParam();
  struct Open {
    const char* label;
    int (*open)(const char*, FileHandle*);
    int code;
  } opens[] = {{"openForReading", openForReading, c.inputs.readCode},
               {"openForReadWrite", openForReadWrite, c.inputs.readWriteCode}};
  for (const Open& open : opens) {
    SCOPED_TRACE(open.label);
    FileHandle file = NO_FILE;
    ASSERT_EQ(open.open(NAME, &file), open.code) << lastFailureReason();
    if (open.code != 0) {
      expectReasonNames(c.reasonNames);
    } else {
      std::uint64_t size = 0;
      EXPECT_EQ(fileSize(file, &size), 0);
      EXPECT_EQ(size, c.inputs.bytes.size());
      EXPECT_EQ(readToTheEnd(file), c.inputs.bytes);
      std::size_t got = 1;
      char spare[8];
      EXPECT_EQ(readBytes(file, spare, sizeof spare, &got), 0);
      EXPECT_EQ(got, 0u) << "0 at the end, and again";
      EXPECT_EQ(closeFile(file), 0);
    }
    EXPECT_EQ(contract::entries(), before());
    again();
  }
}

// The look says what the create then meets: the same code, the same file.
// The look itself changes nothing; a create that succeeds writes that file
// and no other, one that fails leaves the directory as it was.
TEST_P(NameContract, TheLookPredictsTheCreate) {
  const Bulletin& c = GetParam().bulletin;
  BulletinNameLook look;
  EXPECT_EQ(lookAtBulletinName(NAME, &look), c.lookNotes ? 0 : c.code)
      << lastFailureReason();
  EXPECT_EQ(look.note[0] != '\0', c.lookNotes) << look.note;
  EXPECT_STREQ(look.writtenAs, c.writtenAs);
  EXPECT_EQ(look.spellings, c.spellings);
  EXPECT_STREQ(look.spellingList, c.spellingList);
  EXPECT_EQ(contract::entries(), before()) << "the look changed the directory";

  FileHandle file = NO_FILE;
  ASSERT_EQ(openBulletinToRewrite(NAME, &file), c.code) << lastFailureReason();
  Entries expected = before();
  if (c.code == 0) {
    EXPECT_EQ(writeBytes(file, "new", 3), 0) << lastFailureReason();
    EXPECT_EQ(closeFile(file), 0) << lastFailureReason();
    expected[c.writtenAs] = Entry{false, "new"};
  }
  EXPECT_EQ(contract::entries(), expected);
}

// The directory holds the name, in some letter case, exactly when the
// setup put something there; asking opens nothing and changes nothing.
TEST_P(NameContract, HoldsTheNameInAnyLetterCase) {
  EXPECT_EQ(holdsName(NAME), !GetParam().puts.empty());
  EXPECT_EQ(contract::entries(), before());
}

std::string caseLabel(const testing::TestParamInfo<NameCase>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Names, NameContract, testing::ValuesIn(NAME_CASES),
                         caseLabel);

// --- Looking only (ranker --check) -------------------------------------------

// Each setup's inputs, opened after startLookingOnly: the same
// codes as a run's opens, the same bytes, nothing changed. Each mismatch is
// said on standard error; the count of them is returned.
int lookingOnlyMismatches() {
  int mismatches = 0;
  auto mismatch = [&](const NameCase& c, const char* open, const char* what) {
    std::fprintf(stderr, "%s, %s: %s\n", c.label, open, what);
    ++mismatches;
  };
  startLookingOnly();
  for (const NameCase& c : NAME_CASES) {
    if (needsLetterCases(c) && !contract::distinguishesLetterCase()) continue;
    const struct {
      const char* label;
      int (*open)(const char*, FileHandle*);
      int code;
    } opens[] = {
        {"openForReading", openForReading, c.inputs.readCode},
        {"openForReadWrite", openForReadWrite, c.inputs.readWriteCode}};
    for (const auto& open : opens) {
      contract::enterEmptyDirectory();
      bool made = true;
      for (const Put& put : c.puts) {
        if (put.kind == Kind::File) contract::putFile(put.name, put.bytes);
        if (put.kind == Kind::Directory) contract::putDirectory(put.name);
        if (put.kind == Kind::ReadOnlyFile) {
          made = contract::putReadOnlyFile(put.name, put.bytes).empty() && made;
        }
        if (put.kind == Kind::Fifo) {
          made = contract::putFifo(put.name).empty() && made;
        }
      }
      const Entries before = contract::entries();
      FileHandle file = NO_FILE;
      const int code = made ? open.open(NAME, &file) : open.code;
      if (code != open.code) mismatch(c, open.label, "another code");
      if (made && code == 0) {
        std::string bytes;
        char chunk[700];
        std::size_t got = 0;
        while (readBytes(file, chunk, sizeof chunk, &got) == 0 && got > 0) {
          bytes.append(chunk, got);
        }
        if (bytes != c.inputs.bytes) mismatch(c, open.label, "other bytes");
        if (closeFile(file) != 0) mismatch(c, open.label, "the close failed");
      }
      if (contract::entries() != before) {
        mismatch(c, open.label, "the directory changed");
      }
      contract::leaveDirectory();
    }
  }
  return mismatches;
}

// The switch into --check lasts to the process's end, so it is made in a
// process of its own, which must end with no mismatch. (Where the world
// cannot make a setup, such as a read-only file for an administrator, that
// setup is not tried there; NameContract says so.)
// Under an emulator that runs only the program it was started with
// (qemu-user), the test cannot start itself afresh: the process is forked.
TEST(LookingOnlyContract, AnInputOpenedToLookAtMeetsWhatARunsOpenMeets) {
#ifdef TEST_EMULATOR
  GTEST_FLAG_SET(death_test_style, "fast");
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  EXPECT_EXIT(std::exit(lookingOnlyMismatches() == 0 ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

// --- The working directory ---------------------------------------------------

// The path the sysop's messages give is the directory the run works in.
TEST(DirectoryContract, ThePathNamesTheWorkingDirectory) {
  contract::enterEmptyDirectory();
  const char* path = workingDirectoryPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), contract::directoryPath());
  contract::leaveDirectory();
}

// --- Writing and cutting a bulletin ---------------------------------------

// A bulletin over an earlier, longer one: what this run writes, then
// perhaps a write that fails, then the close.
struct WriteCase {
  const char* label;
  std::vector<std::string> writes;  // each write, all succeeding
  bool thenAFailedWrite;
  std::string afterwards;      // the file once the failure returns, or closed
  bool firstCutFails = false;  // at the close; the fallback cut passes
};

const std::string EARLIER_BULLETIN = "an earlier run's bulletin, longer\r\n";

const WriteCase WRITE_CASES[] = {
    {"ClosedUnwrittenIsEmpty", {}, false, ""},
    {"ClosedIsCutToWhatWasWritten", {"new", "er"}, false, "newer"},
    {"ClosedLongerThanTheEarlier",
     {EARLIER_BULLETIN, "more"},
     false,
     EARLIER_BULLETIN + "more"},
    // Nothing of this run's to keep: the earlier file stays whole.
    {"FailedFirstWriteKeepsTheEarlierFile", {}, true, EARLIER_BULLETIN},
    {"FailedLaterWriteCutsToWhatWasWritten", {"new", "er"}, true, "newer"},
    // No cut at this run's end: the cut to nothing leaves no earlier byte.
    {"FailedCutLeavesTheFileEmpty", {"new", "er"}, false, "", true},
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }

class WriteContract : public testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override { contract::enterEmptyDirectory(); }
  void TearDown() override {
    contract::writesMayPassAgain();
    contract::leaveDirectory();
  }
};

TEST_P(WriteContract, ABulletinHoldsOnlyThisRunsBytesOrTheEarlierFile) {
  const WriteCase& c = GetParam();
  contract::putFile(NAME, EARLIER_BULLETIN);
  FileHandle file = NO_FILE;
  ASSERT_EQ(openBulletinToRewrite(NAME, &file), 0) << lastFailureReason();
  std::size_t written = 0;
  for (const std::string& bytes : c.writes) {
    ASSERT_EQ(writeBytes(file, bytes.data(), bytes.size()), 0)
        << lastFailureReason();
    written += bytes.size();
  }
  if (c.thenAFailedWrite) {
    contract::Refusal refusal = contract::failWritesPast(written);
    if (!refusal.empty()) {
      closeFile(file);
      GTEST_SKIP() << refusal;
    }
    EXPECT_EQ(writeBytes(file, "tail", 4), ERROR_DISK_FULL);
    contract::writesMayPassAgain();
    // The run stops here: the file is as the failed write left it.
    EXPECT_EQ(contract::entries(), (Entries{{NAME, {false, c.afterwards}}}));
    closeFile(file);
    return;
  }
  if (c.firstCutFails) {
    contract::Refusal refusal = contract::failTheNextCut();
    if (!refusal.empty()) {
      closeFile(file);
      GTEST_SKIP() << refusal;
    }
    EXPECT_NE(closeFile(file), 0);
    EXPECT_EQ(contract::entries(), (Entries{{NAME, {false, c.afterwards}}}));
    return;
  }
  EXPECT_EQ(closeFile(file), 0) << lastFailureReason();
  EXPECT_EQ(contract::entries(), (Entries{{NAME, {false, c.afterwards}}}));
}

// A bulletin that is a file opened as an input earlier, and closed since,
// is refused by the look and the create alike, the reason naming the
// input, and never written: under the name as spelt and in another case.
TEST(InputContract, ABulletinThatIsAnInputIsNeverWritten) {
  for (const char* onDisk : {NAME, "ztime.ans"}) {
    SCOPED_TRACE(onDisk);
    contract::enterEmptyDirectory();
    contract::putFile(onDisk, EARLIER);
    const Entries before = contract::entries();
    FileHandle input = NO_FILE;
    EXPECT_EQ(openForReading(NAME, &input), 0) << lastFailureReason();
    EXPECT_EQ(closeFile(input), 0);
    BulletinNameLook look;
    EXPECT_EQ(lookAtBulletinName(NAME, &look), DENIED);
    EXPECT_NE(std::string(lastFailureReason()).find(NAME), std::string::npos)
        << lastFailureReason();
    FileHandle file = NO_FILE;
    EXPECT_EQ(openBulletinToRewrite(NAME, &file), DENIED);
    EXPECT_NE(std::string(lastFailureReason()).find(NAME), std::string::npos)
        << lastFailureReason();
    EXPECT_EQ(contract::entries(), before);
    contract::leaveDirectory();
  }
}

// A file opened as an input is never cut, however little of it was read.
TEST(InputContract, AnInputClosedPartWayKeepsEveryByte) {
  contract::enterEmptyDirectory();
  contract::putFile("USERFILE.DAT", EARLIER);
  FileHandle file = NO_FILE;
  EXPECT_EQ(openForReadWrite("USERFILE.DAT", &file), 0);
  char buffer[100];
  std::size_t got = 0;
  EXPECT_EQ(readBytes(file, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, sizeof buffer);
  EXPECT_EQ(closeFile(file), 0);
  EXPECT_EQ(contract::entries(), (Entries{{"USERFILE.DAT", {false, EARLIER}}}));
  contract::leaveDirectory();
}

std::string writeLabel(const testing::TestParamInfo<WriteCase>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Bulletins, WriteContract,
                         testing::ValuesIn(WRITE_CASES), writeLabel);

}  // namespace
