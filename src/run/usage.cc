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
// the slash forms a Windows user types, taken where the system's usage
// says so, in any letter case, and what the usage says of it, a line each
// (the second slash form is listed as "the same").
struct Option {
  Request request;
  std::string_view longForm;
  std::string_view slashForms[2];
  std::string_view description[2];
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
};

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

Request optionNamed(std::string_view argument, const SystemUsage& usage) {
  for (const Option& option : OPTIONS) {
    if (argument == option.longForm) return option.request;
    if (!usage.slashOptions) continue;
    for (std::string_view slash : option.slashForms) {
      if (!slash.empty() && equalIgnoringCase(argument, slash)) {
        return option.request;
      }
    }
  }
  return Request::Refused;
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
  return "\n"
         "Exit status: 0 when every bulletin was written; otherwise the error "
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

// Each option with its lines, and where the system takes a second slash
// form, that form as "the same".
void addOptions(std::string& text, const SystemUsage& usage) {
  for (const Option& option : OPTIONS) {
    addOption(text, shownName(option, usage), option.description[0]);
    if (!option.description[1].empty()) {
      addOption(text, "", option.description[1]);
    }
    if (usage.slashOptions && !option.slashForms[1].empty()) {
      addOption(text, option.slashForms[1], "the same");
    }
  }
}

// "Usage: ranker [--check | --help | --version]".
std::string usageLine(const SystemUsage& usage) {
  std::string line = "Usage: ranker [";
  for (const Option& option : OPTIONS) {
    if (&option != OPTIONS) line += " | ";
    line += shownName(option, usage);
  }
  return line + "]\n";
}

// "--check, --help\nand --version".
std::string longForms() {
  return std::string(OPTIONS[0].longForm) + ", " +
         std::string(OPTIONS[1].longForm) + "\nand " +
         std::string(OPTIONS[2].longForm);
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

Request requestOf(int argc, const char* const* argv, const SystemUsage& usage,
                  const char** refused) {
  Request request = Request::Run;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    Request named = optionNamed(argument, usage);
    if (named == Request::Refused) {
      *refused = argument;
      return Request::Refused;
    }
    // The first information request wins over everything; --check over a
    // run.
    if (request == Request::Run || request == Request::Check) request = named;
  }
  return request;
}

int answerInformationRequest(Request request) {
  if (request == Request::Help) {
    writeStandardOutput(usageText(SYSTEM_USAGE));
  } else {
    writeStandardOutput(VERSION_TEXT);
  }
  return reportFailedStandardOutput() ? WRITE_FAILED_STATUS : 0;
}

int refuseArgument(const char* argument) {
  std::string line = "ranker: '";
  line += shownArgument(argument);
  line += "' is not an option. Try 'ranker ";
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
