#include "run/usage.h"

#include <string>
#include <string_view>

#include "platform/platform.h"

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
// and the slash forms a Windows user types, taken where the system's
// usage says so, in any letter case.
struct Option {
  Request request;
  std::string_view longForm;
  std::string_view slashForms[2];
};

constexpr Option OPTIONS[] = {
    {Request::Check, "--check", {"/check", {}}},
    {Request::Help, "--help", {"/?", "/help"}},
    {Request::Version, "--version", {"/version", {}}},
};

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

Request optionNamed(std::string_view argument) {
  for (const Option& option : OPTIONS) {
    if (argument == option.longForm) return option.request;
    if (!SYSTEM_USAGE.slashOptions) continue;
    for (std::string_view slash : option.slashForms) {
      if (!slash.empty() && equalIgnoringCase(argument, slash)) {
        return option.request;
      }
    }
  }
  return Request::Refused;
}

// The usage's words for a folder, on the systems that say folder.
std::string withDirectoryWord(std::string_view text) {
  std::string out(text);
  if (SYSTEM_USAGE.directoryWord == "directory") return out;
  for (std::size_t at = out.find("directory"); at != std::string::npos;
       at = out.find("directory", at)) {
    out.replace(at, 9, SYSTEM_USAGE.directoryWord);
    at += SYSTEM_USAGE.directoryWord.size();
  }
  return out;
}

// Short enough for one screen; the guide the system names (the manual page,
// README.txt) has the rest. What differs between systems comes from the
// platform's SYSTEM_USAGE.
constexpr std::string_view USAGE_DESCRIPTION =
    "\n"
    "Ranks the users of a ZARN bulletin board in nine categories and writes\n"
    "a colour (.ANS) and a plain (.TXT) top-ten bulletin for each:\n"
    "ZTIME, ZUPF, ZUPK, ZDNF, ZDNK, ZPOSTS, ZCREDITS, ZCAllS and ZTUSER.\n"
    "\n"
    "Run it with no arguments in the board's directory. It reads RANKER.CFG\n"
    "(board name, upper and lower level bound) and USERFILE.DAT from that\n"
    "directory, and creates or replaces the eighteen bulletins there.\n"
    "It never writes RANKER.CFG or USERFILE.DAT. If the bulletins come out\n"
    "empty, run ranker CHECK.\n"
    "\n";

constexpr std::string_view USAGE_EXIT_STATUS =
    "\n"
    "Exit status: 0 when every bulletin was written; otherwise the error code\n"
    "of the report \"Runtime error CCC at SSSS:OOOO.\" on standard output:\n"
    "2 file not found, 5 access denied, 100 partial user record, 101 disk\n"
    "full, 106 bad number in RANKER.CFG, 150 and up device errors (see\n";

// The name the usage gives an option: the slash form where the system
// takes one, else the long form.
std::string_view shownName(const Option& option) {
  return SYSTEM_USAGE.slashOptions ? option.slashForms[0] : option.longForm;
}

// One option of the list, its name padded to the column of the texts.
void addOption(std::string& text, std::string_view name,
               std::string_view what) {
  constexpr std::size_t NAME_COLUMN_WIDTH = 11;
  text += "  ";
  text += name;
  text.append(NAME_COLUMN_WIDTH - name.size(), ' ');
  text += what;
  text += '\n';
}

}  // namespace

std::string_view checkOptionName() { return shownName(OPTIONS[0]); }

namespace {

std::string usageText() {
  const Option& check = OPTIONS[0];
  const Option& help = OPTIONS[1];
  const Option& version = OPTIONS[2];
  std::string text = "Usage: ranker [";
  text += shownName(check);
  text += " | ";
  text += shownName(help);
  text += " | ";
  text += shownName(version);
  text += "]\n";
  std::string description(USAGE_DESCRIPTION);
  description.replace(description.find("CHECK"), 5, shownName(check));
  text += withDirectoryWord(description);
  addOption(text, shownName(check),
            "read both files, look at the bulletins as a run would,");
  addOption(text, "",
            "write nothing; report what a run would do, with its status");
  addOption(text, shownName(help), "show this text and exit");
  if (SYSTEM_USAGE.slashOptions)
    addOption(text, help.slashForms[1], "the same");
  addOption(text, shownName(version), "show the version and exit");
  if (SYSTEM_USAGE.slashOptions) {
    text +=
        "\nThe options are taken in any letter case, and as --check, --help\n"
        "and --version as well.\n";
  }
  text += USAGE_EXIT_STATUS;
  text += SYSTEM_USAGE.guide;
  text += "); 255 after a break (";
  text += SYSTEM_USAGE.breakKeys;
  text +=
      "); 64 an argument\n"
      "that is not an option; 74 standard output could not be written.\n";
  return text;
}

// The argument as one line shows it: control bytes become '?'.
std::string shownArgument(std::string_view argument) {
  std::string shown(argument);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32 || c == '\x7F') c = '?';
  }
  return shown;
}

}  // namespace

Request requestOf(int argc, const char* const* argv, const char** refused) {
  Request request = Request::Run;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    Request named = optionNamed(argument);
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
    writeStandardOutput(usageText());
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
