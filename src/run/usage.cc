#include "run/usage.h"

#include <iterator>
#include <string>
#include <string_view>

#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "run/configuration.h"
#include "users/user_file.h"

#ifndef RANKER_VERSION
#error "RANKER_VERSION must be defined by the build (CMakeLists.txt)"
#endif

namespace {

// The GNU form: name and version, copyright, licence, warranty.
constexpr std::string_view VERSION_TEXT =
    "ranker " RANKER_VERSION
    "\n"
    "Copyright (c) 2026 the ranker authors\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// One option of the command line: its long form, taken on every system,
// its short form, the slash forms a Windows user types, taken where the
// system's usage says so, in any letter case, and what the usage says of
// it, a line each (the second slash form is listed as "the same"). A
// request option says what the run is to do; the settings (-q, -C) say
// how, and go with any request.
enum class Setting { None, Quiet, Directory };

struct Option {
  Request request;
  std::string_view longForm;
  std::string_view slashForms[2];
  std::string_view description[2];
  Setting setting = Setting::None;
  std::string_view shortForm = {};
};

constexpr Option OPTIONS[] = {
    {Request::Check,
     "--check",
     {"/check", {}},
     {"read both files, look at the bulletins as a run would,",
      "write nothing; report what a run would do, with its status"}},
    {Request::Help, "--help", {"/?", "/help"}, {"show this text and exit", {}}},
    {Request::Version,
     "--version",
     {"/version", {}},
     {"show the version and exit", {}}},
    {Request::Run,
     "--quiet",
     {"/q", {}},
     {"no banner and no progress; warnings and errors still go to",
      "standard error, and the status is the same"},
     Setting::Quiet,
     "-q"},
    {Request::Run,
     "--directory",
     {{}, {}},
     {"go to the board's directory DIR first", {}},
     Setting::Directory,
     "-C"},
};

constexpr int REQUEST_OPTIONS = 3;  // the first ones; the settings follow

constexpr const Option& CHECK_OPTION = OPTIONS[0];

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Option* optionNamed(std::string_view argument, const SystemUsage& usage) {
  for (const Option& option : OPTIONS) {
    if (argument == option.longForm) return &option;
    if (!option.shortForm.empty() && argument == option.shortForm) {
      return &option;
    }
    if (!usage.slashOptions) continue;
    for (std::string_view slash : option.slashForms) {
      if (!slash.empty() && equalIgnoringCase(argument, slash)) {
        return &option;
      }
    }
  }
  return nullptr;
}

// The usage's words for a folder, on the systems that say folder.
std::string withDirectoryWord(std::string_view text, const SystemUsage& usage) {
  std::string out(text);
  if (usage.directoryWord == "directory") return out;
  for (std::size_t at = out.find("directory"); at != std::string::npos;
       at = out.find("directory", at)) {
    out.replace(at, 9, usage.directoryWord);
    at += usage.directoryWord.size();
  }
  return out;
}

// Numbers the usage spells out.
std::string_view numberWord(int number) {
  constexpr std::string_view WORDS[] = {
      "no",       "one",      "two",      "three",   "four",    "five",
      "six",      "seven",    "eight",    "nine",    "ten",     "eleven",
      "twelve",   "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
      "eighteen", "nineteen", "twenty"};
  return WORDS[number];
}

static_assert(BULLETIN_COUNT <= 20, "the usage spells the count out");

// The categories' file names, "ZTIME, ZUPF, ... and ZTUSER".
std::string categoryNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(CATEGORY_CATALOGUE); ++i) {
    if (i > 0) names += i + 1 == std::size(CATEGORY_CATALOGUE) ? " and " : ", ";
    names += CATEGORY_CATALOGUE[i].fileBaseName;
  }
  return names;
}

// Short enough for one screen; the guide the system names (the manual page,
// README.txt) has the rest. What differs between systems comes from the
// platform's usage.
std::string description(const SystemUsage& usage, std::string_view check) {
  std::string text =
      "\n"
      "Ranks the users of a ZARN bulletin board in " +
      std::string(numberWord(CATEGORY_COUNT)) +
      " categories and writes\n"
      "a colour (.ANS) and a plain (.TXT) top-ten bulletin for each:\n" +
      categoryNames() +
      ".\n"
      "\n"
      "Run it with no arguments in the board's directory. It reads " +
      std::string(CONFIGURATION_FILE_NAME) +
      "\n"
      "(board name, upper and lower level bound) and " +
      std::string(USER_FILE_NAME) +
      " from that\n"
      "directory, and creates or replaces the " +
      std::string(numberWord(BULLETIN_COUNT)) +
      " bulletins there.\n"
      "It never writes " +
      std::string(CONFIGURATION_FILE_NAME) + " or " +
      std::string(USER_FILE_NAME) +
      ". If the bulletins come out\n"
      "empty, run ranker " +
      std::string(check) + ".\n\n";
  return withDirectoryWord(text, usage);
}

std::string code(int value) { return std::to_string(value); }

std::string exitStatusText(const SystemUsage& usage) {
  std::string text = "\n";
  text += usage.statusWord;
  return text +
         ": 0 when every bulletin was written; otherwise the error "
         "code\n"
         "of the report \"Runtime error CCC at SSSS:OOOO.\" on standard "
         "output:\n" +
         code(ERROR_FILE_NOT_FOUND) + " file not found, " +
         code(ERROR_ACCESS_DENIED) + " access denied, " +
         code(ERROR_SHORT_READ) + " partial user record, " +
         code(ERROR_DISK_FULL) + " disk\nfull, " + code(ERROR_BAD_NUMBER) +
         " bad number in " + std::string(CONFIGURATION_FILE_NAME) + ", " +
         code(ERROR_WRITE_PROTECTED) + " and up device errors (see\n" +
         std::string(usage.guide) + "); " + code(BREAK_EXIT_STATUS) +
         " after a break (" + std::string(usage.breakKeys) + "); " +
         code(USAGE_STATUS) +
         " an argument\n"
         "that is not an option; " +
         code(WRITE_FAILED_STATUS) + " standard output could not be written.\n";
}

// The name the usage gives an option: the slash form where the system
// takes one, else the long form.
std::string_view shownName(const Option& option, const SystemUsage& usage) {
  return usage.slashOptions ? option.slashForms[0] : option.longForm;
}

// One line of the option list, its name padded to the column of the texts.
void addOption(std::string& text, std::string_view name,
               std::string_view what) {
  constexpr std::size_t NAME_COLUMN_WIDTH = 11;
  text += "  ";
  text += name;
  text.append(NAME_COLUMN_WIDTH - name.size(), ' ');
  text += what;
  text += '\n';
}

// What stands for the directory -C takes: "DIR", "FOLDER".
std::string_view directoryPlaceholder(const SystemUsage& usage) {
  return usage.directoryWord == "directory" ? "DIR" : "FOLDER";
}

// A line of an option's description in the system's words.
std::string describedAs(const Option& option, int line,
                        const SystemUsage& usage) {
  std::string text = withDirectoryWord(option.description[line], usage);
  std::size_t at = text.find("DIR");
  if (option.setting == Setting::Directory && at != std::string::npos) {
    text.replace(at, 3, directoryPlaceholder(usage));
  }
  return text;
}

// The name of a setting in the option list: "-q, --quiet" ("/q" where
// the system takes the slash forms), "-C DIR, --directory=DIR".
// Windows shows only the short form: its users know no folder as a
// directory.
std::string settingName(const Option& option, const SystemUsage& usage) {
  if (option.setting == Setting::Directory) {
    std::string name = std::string(option.shortForm) + " " +
                       std::string(directoryPlaceholder(usage));
    if (usage.slashOptions) return name;
    return name + ", " + std::string(option.longForm) + "=" +
           std::string(directoryPlaceholder(usage));
  }
  if (usage.slashOptions) return std::string(option.slashForms[0]);
  return std::string(option.shortForm) + ", " + std::string(option.longForm);
}

// Each option with its lines, and where the system takes a second slash
// form, that form as "the same". A setting's name too long for the column
// stands on a line of its own.
void addOptions(std::string& text, const SystemUsage& usage) {
  constexpr std::size_t NAME_COLUMN_WIDTH = 11;
  for (const Option& option : OPTIONS) {
    std::string name = option.setting == Setting::None
                           ? std::string(shownName(option, usage))
                           : settingName(option, usage);
    if (name.size() > NAME_COLUMN_WIDTH - 2) {
      text += "  " + name + "\n";
      name.clear();
    }
    addOption(text, name, describedAs(option, 0, usage));
    if (!option.description[1].empty()) {
      addOption(text, "", describedAs(option, 1, usage));
    }
    if (usage.slashOptions && !option.slashForms[1].empty()) {
      addOption(text, option.slashForms[1], "the same");
    }
  }
}

// "Usage: ranker [-q] [-C DIR] [--check | --help | --version]", or
// "[/q] [-C FOLDER] [/check | /? | /version]".
std::string usageLine(const SystemUsage& usage) {
  std::string line = "Usage: ranker [";
  line += usage.slashOptions ? "/q" : "-q";
  line += "] [-C ";
  line += directoryPlaceholder(usage);
  line += "] [";
  for (int i = 0; i < REQUEST_OPTIONS; ++i) {
    if (i > 0) line += " | ";
    line += shownName(OPTIONS[i], usage);
  }
  return line + "]\n";
}

// "--check, --help,\n--version and --quiet".
std::string longForms() {
  return std::string(OPTIONS[0].longForm) + ", " +
         std::string(OPTIONS[1].longForm) + ",\n" +
         std::string(OPTIONS[2].longForm) + " and " +
         std::string(OPTIONS[3].longForm);
}

}  // namespace

std::string usageText(const SystemUsage& usage) {
  std::string text = usageLine(usage);
  text += description(usage, shownName(CHECK_OPTION, usage));
  addOptions(text, usage);
  if (usage.slashOptions) {
    text += "\nThe options are taken in any letter case, and as " +
            longForms() + " as well.\n";
  }
  text += exitStatusText(usage);
  return text;
}

std::string_view checkOptionName() {
  return shownName(CHECK_OPTION, SYSTEM_USAGE);
}

namespace {

// The argument as one line shows it: control bytes become '?'.
std::string shownArgument(std::string_view argument) {
  std::string shown(argument);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32 || c == '\x7F') c = '?';
  }
  return shown;
}

}  // namespace

CommandLine commandLineOf(int argc, const char* const* argv,
                          const SystemUsage& usage) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    std::string_view value;
    bool valueGiven = false;
    std::size_t equals = argument.find('=');
    if (argument.starts_with("--") && equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
      valueGiven = true;
    }
    const Option* option = optionNamed(argument, usage);
    bool takesValue =
        option != nullptr && option->setting == Setting::Directory;
    if (option == nullptr || (valueGiven && !takesValue)) {
      line.request = Request::Refused;
      line.refused = argv[i] != nullptr ? argv[i] : "";
      return line;
    }
    if (takesValue) {
      if (!valueGiven && i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
        valueGiven = true;
      }
      if (!valueGiven || value.empty() || line.directory != nullptr) {
        line.request = Request::Refused;
        line.refused = argv[i] != nullptr ? argv[i] : "";
        line.refusal = line.directory != nullptr
                           ? "is given twice"
                           : "needs the board's directory after it";
        return line;
      }
      line.directory = value.data();
      continue;
    }
    if (option->setting == Setting::Quiet) {
      line.quiet = true;
      continue;
    }
    // The first information request wins over everything; --check over a
    // run.
    if (line.request == Request::Run || line.request == Request::Check) {
      line.request = option->request;
    }
  }
  return line;
}

Request requestOf(int argc, const char* const* argv, const SystemUsage& usage,
                  const char** refused) {
  CommandLine line = commandLineOf(argc, argv, usage);
  if (line.request == Request::Refused) *refused = line.refused;
  return line.request;
}

int answerInformationRequest(Request request) {
  if (request == Request::Help) {
    writeStandardOutput(usageText(SYSTEM_USAGE));
  } else {
    writeStandardOutput(VERSION_TEXT);
  }
  return reportFailedStandardOutput() ? WRITE_FAILED_STATUS : 0;
}

int refuseArgument(const char* argument, const char* why) {
  std::string line = "ranker: '";
  line += shownArgument(argument);
  line += "' ";
  line += why != nullptr ? why : "is not an option";
  line += ". Try 'ranker ";
  line +=
      SYSTEM_USAGE.helpSwitch != nullptr ? SYSTEM_USAGE.helpSwitch : "--help";
  line += "'.\n";
  writeStandardError(line);
  return USAGE_STATUS;
}

bool reportFailedStandardOutput() {
  const char* failure = standardOutputFailure();
  if (failure == nullptr) return false;
  writeStandardError(std::string("ranker: standard output: ") + failure + "\n");
  return true;
}
