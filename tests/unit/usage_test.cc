// The command line and the usage text of both systems, on any system: the
// POSIX and the Windows usage are plain data, so each row runs here.
#include "run/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// One command line as typed after the program name, read by the rules of one system, with the
// request it must give.
struct RequestCase {
  const char* name;
  const SystemUsage* usage;
  std::vector<const char*> arguments;
  Request expected;
  // A nullptr here means that the row leaves the reported argument unchecked, not that it must
  // stay null.
  const char* refused;  // the argument named when refused
};

TEST(RequestOf, TakesEachSystemsFormsAndRefusesTheRest) {
  const SystemUsage* posix = &POSIX_USAGE;
  const SystemUsage* windows = &WINDOWS_USAGE;
  // The rows fix two rules of precedence. Help beats a check given before it, while between
  // --version and --help the order decides. Letter case counts for the long forms but not for the
  // slash forms: on Windows /CHECK is a check, --CHECK is refused.
  const RequestCase cases[] = {
      {"no arguments", posix, {}, Request::Run, nullptr},
      {"--check", posix, {"--check"}, Request::Check, nullptr},
      {"--help wins over --check",
       posix,
       {"--check", "--help"},
       Request::Help,
       nullptr},
      {"the first of --version and --help wins",
       posix,
       {"--version", "--help"},
       Request::Version,
       nullptr},
      {"a slash form is no option on POSIX",
       posix,
       {"/check"},
       Request::Refused,
       "/check"},
      {"a mistyped option refuses the line",
       posix,
       {"--check", "--chek"},
       Request::Refused,
       "--chek"},
      {"long forms on Windows too",
       windows,
       {"--check"},
       Request::Check,
       nullptr},
      {"slash forms in any letter case",
       windows,
       {"/CHECK"},
       Request::Check,
       nullptr},
      {"/? asks for the usage", windows, {"/?"}, Request::Help, nullptr},
      {"/Help asks for the usage", windows, {"/Help"}, Request::Help, nullptr},
      {"/version", windows, {"/VERSION"}, Request::Version, nullptr},
      {"no near miss of a slash form",
       windows,
       {"/checks"},
       Request::Refused,
       "/checks"},
      {"a long form in capitals is refused",
       windows,
       {"--CHECK"},
       Request::Refused,
       "--CHECK"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The program's name takes argv[0], so the row without arguments passes a count of 1. No null
    // pointer follows the last argument, as it would in main, so the count alone marks the end.
    std::vector<const char*> argv = {"ranker"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // Set anew for each row, so that a name reported for an earlier row cannot satisfy this one.
    const char* refused = nullptr;
    EXPECT_EQ(requestOf(static_cast<int>(argv.size()), argv.data(), *c.usage,
                        &refused),
              c.expected);
    if (c.refused != nullptr) {
      ASSERT_NE(refused, nullptr);
      // Compares the text, so the argument must come back as it was typed, capitals included.
      EXPECT_STREQ(refused, c.refused);
    }
  }
}

// The settings that go with any request: -q and -C DIR, in each form.
struct CommandLineCase {
  const char* name;
  const SystemUsage* usage;
  std::vector<const char*> arguments;
  Request request;
  bool quiet;
  const char* directory;  // nullptr: none
  const char* refused;    // the argument named when refused
  const char* refusal;    // why, when it is an option after all
};

// Where requestOf hands back the request and the refused argument, commandLineOf returns them in
// one value with the settings and the reason for a refusal.
TEST(CommandLineOf, TakesTheQuietAndDirectorySettingsBesideTheRequest) {
  const SystemUsage* posix = &POSIX_USAGE;
  const SystemUsage* windows = &WINDOWS_USAGE;
  const char* NEEDS = "needs the board's directory after it";
  // A refused argument is named whole, as in --quiet=yes, not cut at the equals sign. For a
  // directory given twice it is the second value that is named: -C a -C b reports b.
  const CommandLineCase cases[] = {
      {"-q", posix, {"-q"}, Request::Run, true, nullptr, nullptr, nullptr},
      {"--quiet with --check",
       posix,
       {"--quiet", "--check"},
       Request::Check,
       true,
       nullptr,
       nullptr,
       nullptr},
      {"/q on Windows",
       windows,
       {"/Q"},
       Request::Run,
       true,
       nullptr,
       nullptr,
       nullptr},
      {"/q is no option on POSIX",
       posix,
       {"/q"},
       Request::Refused,
       false,
       nullptr,
       "/q",
       nullptr},
      {"-C DIR",
       posix,
       {"-C", "/srv/bbs"},
       Request::Run,
       false,
       "/srv/bbs",
       nullptr,
       nullptr},
      {"--directory=DIR",
       posix,
       {"--directory=/srv/bbs", "-q"},
       Request::Run,
       true,
       "/srv/bbs",
       nullptr,
       nullptr},
      {"--directory DIR",
       windows,
       {"--directory", "C:\\ZARN", "/check"},
       Request::Check,
       false,
       "C:\\ZARN",
       nullptr,
       nullptr},
      {"-C with nothing after it",
       posix,
       {"-C"},
       Request::Refused,
       false,
       nullptr,
       "-C",
       NEEDS},
      {"--directory= empty",
       posix,
       {"--directory="},
       Request::Refused,
       false,
       nullptr,
       "--directory=",
       NEEDS},
      {"-C twice",
       posix,
       {"-C", "a", "-C", "b"},
       Request::Refused,
       false,
       nullptr,
       "b",
       "is given twice"},
      {"a value to an option that takes none",
       posix,
       {"--quiet=yes"},
       Request::Refused,
       false,
       nullptr,
       "--quiet=yes",
       nullptr},
      {"-Q is no option",
       posix,
       {"-Q"},
       Request::Refused,
       false,
       nullptr,
       "-Q",
       nullptr},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {"ranker"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // argv lives to the end of the loop body, so pointers into it stay valid through the checks
    // below.
    CommandLine line =
        commandLineOf(static_cast<int>(argv.size()), argv.data(), *c.usage);
    EXPECT_EQ(line.request, c.request);
    // The branch follows the expected request, not the returned one, so a line wrongly accepted
    // must still pass the checks of a refusal.
    if (c.request == Request::Refused) {
      ASSERT_NE(line.refused, nullptr);
      EXPECT_STREQ(line.refused, c.refused);
      // Two null pointers count as equal here, and null differs from any text. So a nullptr in the
      // row demands that no reason be given, as for -Q.
      EXPECT_STREQ(line.refusal, c.refusal);
      // The settings of a refused line are not compared; the false and nullptr in those rows
      // promise nothing about them.
      continue;
    }
    EXPECT_EQ(line.quiet, c.quiet);
    // An empty string would not pass for nullptr, so a row without a directory requires a null
    // pointer.
    EXPECT_STREQ(line.directory, c.directory);
  }
}

// A file that cannot be opened gives an empty string, which then shows as a difference in the
// text. The stream is in text mode, so on Windows a CR LF in the file is read as a plain line
// feed.
std::string fileText(const std::string& name) {
  std::ifstream stream(std::string(TEST_DATA_DIR) + "/" + name);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The usage as each system shows it, byte for byte (Windows adds its CR
// at the output): built from the options, the catalogue and the codes.
TEST(UsageText, IsEachSystemsTextAsItStands) {
  // Any change to the wording, the options or the codes shown needs the same change in the
  // expected file.
  EXPECT_EQ(usageText(POSIX_USAGE), fileText("usage_posix.txt"));
  EXPECT_EQ(usageText(WINDOWS_USAGE), fileText("usage_windows.txt"));
}

}  // namespace
