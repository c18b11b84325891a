// Fuzz target: a whole run over arbitrary user-file bytes.
//
// Input: a 6-byte header, then USERFILE.DAT as it stands.
//   byte 0     board-name length, modulo 21 (the name is BOARD_NAME_SOURCE)
//   byte 1     largest read the platform hands out: 0 none, else 37 x byte,
//              so records arrive split across reads
//   bytes 2-3  upper level bound, little-endian signed 16-bit
//   bytes 4-5  lower level bound, likewise
// The run must end with 0, or with 100 exactly when the file ends inside a
// record. Afterwards every table must hold the ten highest values of 0 or
// more, highest first, and each category's files must be the bulletins of
// its table, the colour one differing from the plain one only by the
// colour strings in their places.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop_run.h"
#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "platform/error_codes.h"
#include "run/run.h"
#include "support/expected_text.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"

namespace {

constexpr std::size_t HEADER_SIZE = 6;
constexpr std::string_view BOARD_NAME_SOURCE = "FUZZ TEST BOARD NAME";
static_assert(BOARD_NAME_SOURCE.size() == BOARD_NAME_LENGTH);

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "run_fuzzer: %s %.*s\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::int16_t int16At(const std::uint8_t* at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(at[0] | at[1] << 8));
}

// The ten highest values of 0 or more among the ranked users, highest first,
// with -1 for each slot nobody reached.
std::vector<std::int32_t> expectedValues(const std::vector<UserStats>& ranked,
                                         Measure measure) {
  std::vector<std::int32_t> values;
  for (const UserStats& stats : ranked) {
    if (measureValue(stats, measure) >= 0) {
      values.push_back(measureValue(stats, measure));
    }
  }
  std::sort(values.begin(), values.end(), std::greater<>());
  values.resize(PUBLISHED_SLOTS, EMPTY_SLOT_VALUE);
  return values;
}

void checkTable(const TopTenTable& table, const std::vector<UserStats>& ranked,
                Measure measure) {
  std::vector<std::int32_t> expected = expectedValues(ranked, measure);
  for (int slot = 1; slot <= PUBLISHED_SLOTS; ++slot) {
    const RankEntry& entry = table.slot(slot);
    if (slot > 1 && entry.value > table.slot(slot - 1).value) {
      fail("table values rise");
    }
    bool empty =
        entry.name.view() == EMPTY_SLOT_NAME && entry.value == EMPTY_SLOT_VALUE;
    if (!empty && (entry.value < 0 || entry.name.length != USER_NAME_LENGTH)) {
      fail("published slot is neither empty nor a user");
    }
    if (entry.value != expected[slot - 1]) fail("not the ten highest values");
  }
}

// Colour strings that cannot be mistaken for bulletin text: each is the pair
// `lead`, `second` (a pair the plain bulletin lacks), its number 0 to 5 and
// four more `second`. Neither the number nor `second` equals `lead`, so the
// pair starts nowhere but at a colour string.
struct Markers {
  char lead;
  char second;
  ColourSet colours;
};

Markers markersFor(std::string_view plain) {
  std::vector<bool> present(1 << 16);
  for (std::size_t i = 0; i + 1 < plain.size(); ++i) {
    present[static_cast<unsigned char>(plain[i]) << 8 |
            static_cast<unsigned char>(plain[i + 1])] = true;
  }
  for (int lead = 255; lead >= 6; --lead) {
    for (int second = 255; second >= 6; --second) {
      if (lead == second || present[lead << 8 | second]) continue;
      Markers m{static_cast<char>(lead), static_cast<char>(second), {}};
      ColourText* members[] = {
          &m.colours.frameColour,   &m.colours.boardColour,
          &m.colours.headingColour, &m.colours.rankColour,
          &m.colours.nameColour,    &m.colours.valueColour};
      for (int k = 0; k < 6; ++k) {
        std::string text = {m.lead, m.second, static_cast<char>(k)};
        text.append(4, m.second);
        members[k]->assign(text);
      }
      return m;
    }
  }
  fail("no free byte pair");  // cannot happen: 2048 bytes, 62500 pairs
}

// Member numbers in file order: frame, board, heading, rank, name, value.
std::vector<int> expectedColourOrder(const CategoryLayout& layout) {
  std::vector<int> order = {0, 1, 0, 2, 0, 2, 0};
  if (layout.bottomFrameColoured) order.push_back(0);
  for (int row = 0; row < PUBLISHED_SLOTS; ++row) {
    order.insert(order.end(), {3, 4, 5});
  }
  return order;
}

// Takes RESET_SEQUENCE off the end and every marker out, noting the order.
void checkColourStrings(const CategoryLayout& layout, const TopTenTable& table,
                        const BoardName& boardName, std::string_view plain) {
  Markers m = markersFor(plain);
  BulletinText colour;
  layOutBulletin(layout, table, boardName, &m.colours, colour);
  std::string_view rest = colour.view();
  if (!rest.ends_with(RESET_SEQUENCE)) fail("no reset at the end");
  rest.remove_suffix(RESET_SEQUENCE.size());
  std::string stripped;
  std::vector<int> order;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == m.lead && i + 1 < rest.size() && rest[i + 1] == m.second) {
      order.push_back(i + 2 < rest.size() ? rest[i + 2] : -1);
      i += COLOUR_TEXT_LENGTH - 1;
      continue;
    }
    stripped += rest[i];
  }
  if (stripped != plain) fail("colour bulletin is not plain + colours");
  if (order != expectedColourOrder(layout)) fail("colour strings misplaced");
}

// With the run's own colours, where no name holds an ESC that could be
// taken for one: every colour string and the reset removed give the plain.
void checkRunColours(std::string_view colour, std::string_view plain,
                     const TopTenTable& table, const ColourSet& colours) {
  for (int slot = 1; slot <= PUBLISHED_SLOTS; ++slot) {
    if (table.slot(slot).name.view().find('\x1b') != std::string_view::npos) {
      return;
    }
  }
  const ColourText* members[] = {&colours.frameColour,   &colours.boardColour,
                                 &colours.headingColour, &colours.rankColour,
                                 &colours.nameColour,    &colours.valueColour};
  std::string stripped(colour);
  for (std::string_view text :
       {RESET_SEQUENCE, members[0]->view(), members[1]->view(),
        members[2]->view(), members[3]->view(), members[4]->view(),
        members[5]->view()}) {
    for (std::size_t at;
         !text.empty() && (at = stripped.find(text)) != std::string::npos;) {
      stripped.erase(at, text.size());
    }
  }
  if (stripped != plain) fail("run's colour bulletin minus colours differs");
}

void checkBulletins(const WorkingAreas& areas) {
  const FakePlatform& platform = fakePlatform();
  for (const CategoryLayout& layout : CATEGORY_CATALOGUE) {
    std::string base(layout.fileBaseName);
    auto ans = platform.files.find(base + ".ANS");
    auto txt = platform.files.find(base + ".TXT");
    if (ans == platform.files.end() || txt == platform.files.end()) {
      fail("bulletin missing", base);
    }
    const TopTenTable& table = areas.tables.table(tableNumber(layout.measure));
    const BoardName& board = areas.configuration.boardName;
    BulletinText plain, colour;
    layOutBulletin(layout, table, board, nullptr, plain);
    layOutBulletin(layout, table, board, &areas.colours, colour);
    if (txt->second.bytes != plain.view()) fail("plain bulletin", base);
    if (ans->second.bytes != colour.view()) fail("colour bulletin", base);
    if (!plain.view().ends_with("\r\n")) fail("plain bulletin's end", base);
    checkColourStrings(layout, table, board, plain.view());
    checkRunColours(colour.view(), plain.view(), table, areas.colours);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < HEADER_SIZE) return -1;  // not kept in the corpus
  std::string_view name = BOARD_NAME_SOURCE.substr(0, data[0] % 21);
  std::int16_t upper = int16At(data + 2);
  std::int16_t lower = int16At(data + 4);
  std::string userFile(reinterpret_cast<const char*>(data) + HEADER_SIZE,
                       size - HEADER_SIZE);

  resetFakePlatform();
  if (data[1] != 0) fakePlatform().readLimit = 37u * data[1];
  addFakeFile(CONFIGURATION_FILE_NAME, std::string(name) + "\r\n" +
                                           std::to_string(upper) + "\r\n" +
                                           std::to_string(lower) + "\r\n");
  addFakeFile(USER_FILE_NAME, userFile);

  auto areas = std::make_unique<WorkingAreas>();
  const int status = runExitStatus([&] { return runRanker(*areas); });

  const FakePlatform& platform = fakePlatform();
  bool partial = userFile.size() % USER_RECORD_SIZE != 0;
  if (status != (partial ? ERROR_SHORT_READ : 0)) fail("unexpected status");
  if (platform.mostOpenFiles > 1) fail("two files open at once");
  if (platform.console.find('\x1b') != std::string::npos) {
    fail("an escape reached the console");
  }
  if (areas->configuration.boardName.view() != name ||
      areas->configuration.levelUpperBound != upper ||
      areas->configuration.levelLowerBound != lower) {
    fail("configuration misread");
  }

  // The records the scan took: every whole one, up to a partial end.
  std::vector<UserStats> ranked;
  for (std::size_t at = 0; at + USER_RECORD_SIZE <= userFile.size();
       at += USER_RECORD_SIZE) {
    UserRecord record{reinterpret_cast<const unsigned char*>(userFile.data()) +
                      at};
    if (!isEligibleUser(record, lower, upper)) continue;
    ranked.emplace_back();
    buildUserStats(record, ranked.back());
  }
  for (int k = 1; k <= TABLE_COUNT; ++k) {
    checkTable(areas->tables.table(k), ranked, static_cast<Measure>(k));
  }

  if (partial) {
    if (platform.files.size() != 2) fail("a file was written after a stop");
    if (platform.standardOutput !=
        expectedReportLine(ERROR_SHORT_READ, SITE_USER_FILE_SHORT)) {
      fail("wrong report");
    }
    return 0;
  }
  if (!platform.standardOutput.empty()) fail("a report after a full run");
  checkBulletins(*areas);
  return 0;
}
