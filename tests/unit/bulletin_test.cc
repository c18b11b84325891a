// The bulletins: every byte of both files of a category, the catalogue's
// order and measures, and what writing them does on the console and to
// the files.
//
// Expected bytes are written out from the bulletin line tables with the
// small helpers below, never taken from the writer itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bulletins/bulletin_writer.h"
#include "bulletins/catalogue.h"
#include "platform/error_codes.h"
#include "ranking/top_ten.h"
#include "support/expected_categories.h"
#include "support/fake_checks.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"

namespace {

constexpr std::int32_t INT32_MAX_VALUE =
    std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_VALUE =
    std::numeric_limits<std::int32_t>::min();

// The run's colour strings, in ColourSet order, and the closing reset.
const std::string FRAME = "\x1b[0;37m";
// Several of these strings hold the same bytes: FRAME, RANK and RESET are equal, as are BOARD and
// NAME, and HEADING and VALUE. A test that counts or tells apart the colours therefore needs
// markers of its own.
const std::string BOARD = "\x1b[1;33m";
const std::string HEADING = "\x1b[1;37m";
const std::string RANK = "\x1b[0;37m";
const std::string NAME = "\x1b[1;33m";
const std::string VALUE = "\x1b[1;37m";
const std::string RESET = "\x1b[0;37m";

const std::string CRLF = "\r\n";
const std::string TOP_TEN = "T O P  T E N  U S E R S";

std::string blanks(int count) { return std::string(count, ' '); }
std::string horizontal(int count) { return std::string(count, '\xC4'); }

// Brings a name to 40 bytes, filling with blanks on the right; a longer name would be cut to 40.
std::string padded(std::string name) {
  name.resize(40, ' ');
  return name;
}

// All six parameters have the same type, so the compiler catches no swapped pair; keep the order
// frame, board, heading, rank, name, value.
ColourSet colourSet(const std::string& frame, const std::string& board,
                    const std::string& heading, const std::string& rank,
                    const std::string& name, const std::string& value) {
  ColourSet colours;
  colours.frameColour.assign(frame);
  colours.boardColour.assign(board);
  colours.headingColour.assign(heading);
  colours.rankColour.assign(rank);
  colours.nameColour.assign(name);
  colours.valueColour.assign(value);
  return colours;
}

ColourSet runColours() {
  return colourSet(FRAME, BOARD, HEADING, RANK, NAME, VALUE);
}

BoardName boardName(const std::string& text) {
  BoardName name;
  name.assign(text);
  return name;
}

// Slots are numbered from 1 as in the bulletins, so number 1 is index 0. The number must lie
// between 1 and TABLE_SLOTS, as nothing checks it here.
void setSlot(TopTenTable& table, int number, const std::string& name,
             std::int32_t value) {
  table.slots[number - 1].name.assign(name);
  table.slots[number - 1].value = value;
}

// A table with all eleven slots empty.
TopTenTable emptyTable() {
  TopTenTable table;
  for (int number = 1; number <= TABLE_SLOTS; ++number) {
    // The name "N" with the value -1 stands for an empty slot, and such a slot still gets its row:
    // workedBulletin expects "N" and -1 in rows 7 to 10.
    setSlot(table, number, "N", -1);
  }
  return table;
}

// The data of the worked example: six users, four empty slots, and a slot
// 11 that must never show.
struct WorkedUser {
  const char* name;
  std::int32_t value;
};
// The values have six, five, four, three, two and one digits, so the six rows go through six
// different ranges of the gap between name and value.
const WorkedUser WORKED_USERS[] = {{"USER ONE", 123456}, {"USER TWO", 54321},
                                   {"USER THREE", 7200}, {"USER FOUR", 950},
                                   {"USER FIVE", 42},    {"USER SIX", 5}};

TopTenTable workedTable() {
  TopTenTable table = emptyTable();
  for (int k = 1; k <= 6; ++k) {
    setSlot(table, k, padded(WORKED_USERS[k - 1].name),
            WORKED_USERS[k - 1].value);
  }
  // The bulletins show ten rows. The expected bytes contain neither this name nor 888, so a row
  // too many makes the whole-file comparison fail.
  setSlot(table, 11, "SLOT ELEVEN", 888);
  return table;
}

// Everything of one category's bulletins that the worked example states.
struct Golden {
  const char* label;
  Category category;
  const char* fileBaseName;
  int width;
  int boardLeft, boardRight;
  int heading1Indent, heading1Trail;
  int heading2Indent;
  const char* heading2Text;
  int heading2Trail;
  // When set, the frame colour is sent once more ahead of the bottom border line.
  bool bottomFrameColoured;
  // The first six entries belong to the users of the worked table; the last four belong to the
  // empty slots with value -1.
  int gaps[10];  // blanks between name and value, rows 1 to 10
};

// The first entry must stay TopTime: the tests of sizes, replaced files and failed operations use
// GOLDEN[0] for the ZTIME files. The three entries cover both widths and both forms of the bottom
// border.
const Golden GOLDEN[] = {
    {"TopTime",
     Category::TopTime,
     "ZTIME",
     48,
     19,
     20,
     13,
     12,
     19,
     "TOTAL TIME",
     19,
     false,
     {0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
    {"TopUploadCount",
     Category::TopUploadCount,
     "ZUPF",
     48,
     19,
     20,
     14,
     11,
     16,
     "# OF FILES UPLOADED",
     13,
     true,
     {1, 1, 2, 3, 4, 5, 5, 5, 5, 5}},
    {"TopUploadK",
     Category::TopUploadK,
     "ZUPK",
     49,
     20,
     20,
     13,
     13,
     11,
     "AMOUNT(K) OF FILES UPLOADED",
     11,
     false,
     {1, 2, 3, 4, 5, 5, 5, 5, 5, 5}},
};

// One bulletin of the worked example, line by line from the layout tables;
// `colour` selects the .ANS form.
std::string workedBulletin(const Golden& g, bool colour) {
  // Each colour string passes through this helper, which gives nothing for the plain form. The two
  // forms thus share a single description and can differ only in colours.
  auto c = [colour](const std::string& text) {
    return colour ? text : std::string();
  };
  const std::string margin = blanks(15);
  std::string out;
  out += margin + c(FRAME) + "\xDA" + horizontal(g.width) + "\xBF" + CRLF;
  out += margin + "\xB3" + c(BOARD) + blanks(g.boardLeft) + "THE BOARD" +
         blanks(g.boardRight) + c(FRAME) + "\xB3" + CRLF;
  out += margin + "\xB3" + blanks(g.heading1Indent) + c(HEADING) + TOP_TEN +
         blanks(g.heading1Trail) + c(FRAME) + "\xB3" + CRLF;
  out += margin + "\xB3" + blanks(g.heading2Indent) + c(HEADING) +
         g.heading2Text + blanks(g.heading2Trail) + c(FRAME) + "\xB3" + CRLF;
  // Here the colour comes before the margin, whereas in the top line it follows the margin.
  if (g.bottomFrameColoured) out += c(FRAME);
  out += margin + "\xC0" + horizontal(g.width) + "\xD9" + CRLF;
  for (int k = 1; k <= 10; ++k) {
    const bool user = k <= 6;
    // The rank takes four columns in each row: "1." is followed by two blanks and "10." by one.
    // The name of an empty slot is the bare "N", without padding to 40, so its value stands close
    // behind it.
    out += c(RANK) + margin + std::to_string(k) + "." + blanks(k < 10 ? 2 : 1) +
           c(NAME) +
           (user ? padded(WORKED_USERS[k - 1].name) : std::string("N")) +
           blanks(g.gaps[k - 1]) + c(VALUE) +
           std::to_string(user ? WORKED_USERS[k - 1].value : -1) + CRLF;
  }
  // The reset follows the last CR LF, so it forms a piece of its own without a line end.
  out += c(RESET);
  return out;
}

// Splits at CR LF and keeps whatever follows the last one, even when that is empty. A bulletin
// gives 16 pieces: five heading lines at 0 to 4, row k at 4 + k, and at 15 the reset or an empty
// string.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(CRLF, start)) != std::string::npos;
       start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));  // after the last CR LF
  return lines;
}

// A category's row of the catalogue, which is in Category order.
const CategoryLayout& layoutOf(Category category) {
  return CATEGORY_CATALOGUE[static_cast<int>(category)];
}

// Lays out one bulletin in memory, without the platform. A null `colours` asks for the plain form.
std::string layOut(Category category, const TopTenTable& table,
                   const std::string& board, const ColourSet* colours) {
  BulletinText text;
  layOutBulletin(layoutOf(category), table, boardName(board), colours, text);
  // The view refers to the local `text`, so the bytes are copied before it goes.
  return std::string(text.view());
}

// Writes one category through the in-memory platform; the stop status, or
// nullopt when the call returned.
std::optional<int> writeBulletins(Category category, const TopTenTable& table,
                                  const ColourSet& colours) {
  return stopStatusOf([&] {
    writeCategoryBulletins(layoutOf(category), table, boardName("THE BOARD"),
                           colours);
  });
}

// The reference leads into the fake platform's own state. A test that compares two runs has to
// copy the bytes before the next run or reset.
const std::string& fileBytes(const std::string& name) {
  return fakePlatform().files[name].bytes;
}

class BulletinFileTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFakePlatform(); }
};

// --- Layout --------------------------------------------------------------

TEST_F(BulletinFileTest, WorkedExampleGivesEveryByteOfBothBulletins) {
  for (const Golden& g : GOLDEN) {
    SCOPED_TRACE(g.label);
    // SetUp resets once per test, so a loop over categories resets again to keep one category's
    // files and log out of the next.
    resetFakePlatform();
    ASSERT_EQ(writeBulletins(g.category, workedTable(), runColours()),
              std::nullopt);
    const std::string base = g.fileBaseName;
    EXPECT_EQ(fileBytes(base + ".ANS"), workedBulletin(g, true));
    EXPECT_EQ(fileBytes(base + ".TXT"), workedBulletin(g, false));
  }
  // The stated sizes hold for the expectation itself.
  EXPECT_EQ(workedBulletin(GOLDEN[0], true).size(), 1108u);
  // Five heading lines of 15 + 1 + 48 + 1 + 2 = 67 bytes make 335, the six user rows 399 and the
  // four empty rows of 27 bytes 108, together 842. The colour form adds 38 strings of seven bytes:
  // 4 frame, 1 board, 2 heading, 30 in the rows and the reset, so 842 + 266 = 1108.
  EXPECT_EQ(workedBulletin(GOLDEN[0], false).size(), 842u);
}

TEST(BulletinLayoutTest, BoardNameIsCentredWithTheOddBlankOnTheRight) {
  struct Case {
    int length;
    int left48, right48, left49, right49;
  };
  // The left side gets half the free space, rounded down: 9 letters in 48 leave 39, so 19 and 20.
  // The empty name is the exception, with the whole width on the left and nothing on the right.
  const Case cases[] = {{0, 48, 0, 49, 0},    {1, 23, 24, 24, 24},
                        {2, 23, 23, 23, 24},  {9, 19, 20, 20, 20},
                        {14, 17, 17, 17, 18}, {19, 14, 15, 15, 15},
                        {20, 14, 14, 14, 15}};
  const std::string letters = "ABCDEFGHIJKLMNOPQRST";
  for (const Case& c : cases) {
    // The letters run to 20, the longest length listed; a longer case would silently get a shorter
    // name than it says.
    const std::string name = letters.substr(0, c.length);
    struct Width {
      Category category;
      int width, left, right;
    };
    // Two categories stand in for the two widths, so each length meets both an even and an odd
    // amount of free space.
    for (const Width& w :
         {Width{Category::TopTime, 48, c.left48, c.right48},
          Width{Category::TopUploadK, 49, c.left49, c.right49}}) {
      SCOPED_TRACE("length " + std::to_string(c.length) + ", width " +
                   std::to_string(w.width));
      const std::string plain = layOut(w.category, emptyTable(), name, nullptr);
      // Index 1 is the board line, just below the top border.
      EXPECT_EQ(linesOf(plain)[1], blanks(15) + "\xB3" + blanks(w.left) + name +
                                       blanks(w.right) + "\xB3");
    }
  }
}

// The blanks for each range of values, per category, in the columns: below
// 10, 10-99, 100-999, 1000-9999, 10000-99999, 100000-999999, 1000000 up.
struct GapRow {
  Category category;
  const char* label;
  int blanks[7];
};
// The gaps are written out because no single rule gives them: TopUsers drops from 6 to 4 at the
// first step and stays at 2 from 10000 on, while TopDownloadK keeps 3 up to 9999.
const GapRow GAP_ROWS[] = {
    {Category::TopTime, "TopTime", {3, 3, 3, 2, 1, 0, 0}},
    {Category::TopUploadCount, "TopUploadCount", {5, 4, 3, 2, 1, 1, 1}},
    {Category::TopUploadK, "TopUploadK", {5, 5, 4, 3, 2, 1, 0}},
    {Category::TopDownloadCount, "TopDownloadCount", {4, 4, 3, 2, 1, 0, 0}},
    {Category::TopDownloadK, "TopDownloadK", {3, 3, 3, 3, 2, 1, 0}},
    {Category::TopPosters, "TopPosters", {5, 4, 3, 2, 1, 0, 0}},
    {Category::TopCredits, "TopCredits", {5, 4, 3, 2, 1, 0, 0}},
    {Category::TopCallers, "TopCallers", {5, 4, 3, 2, 1, 0, 0}},
    {Category::TopUsers, "TopUsers", {6, 4, 3, 2, 2, 2, 2}},
};

// Each value with the column of its range: both ends of every range.
struct GapValue {
  std::int32_t value;
  int column;
};
// Negative values fall in the first column whatever their printed length. INT32_MIN_VALUE prints
// as 11 characters and still takes the gap of a single digit.
const GapValue GAP_VALUES[] = {{INT32_MIN_VALUE, 0},
                               {-65536, 0},
                               {-1, 0},
                               {0, 0},
                               {9, 0},
                               {10, 1},
                               {99, 1},
                               {100, 2},
                               {999, 2},
                               {1000, 3},
                               {9999, 3},
                               {10000, 4},
                               {99999, 4},
                               {100000, 5},
                               {999999, 5},
                               {1000000, 6},
                               {INT32_MAX_VALUE, 6}};

TEST(BulletinLayoutTest, ValueGapFollowsTheRangeOfTheValue) {
  const std::string name = padded("GAP USER");
  const ColourSet colours = runColours();
  for (const GapRow& row : GAP_ROWS) {
    for (const GapValue& v : GAP_VALUES) {
      SCOPED_TRACE(std::string(row.label) + ", value " +
                   std::to_string(v.value));
      TopTenTable table = emptyTable();
      // All ten rows get the same value, so the gap is checked for the one-digit ranks and for
      // rank 10 alike.
      for (int k = 1; k <= 10; ++k) setSlot(table, k, name, v.value);
      const int gap = row.blanks[v.column];
      const std::vector<std::string> plain =
          linesOf(layOut(row.category, table, "B", nullptr));
      const std::vector<std::string> colour =
          linesOf(layOut(row.category, table, "B", &colours));
      for (int k = 1; k <= 10; ++k) {
        const std::string rank =
            std::to_string(k) + "." + blanks(k < 10 ? 2 : 1);
        EXPECT_EQ(plain[4 + k], blanks(15) + rank + name + blanks(gap) +
                                    std::to_string(v.value))
            << "row " << k;
        // In the colour form the rank colour opens the line ahead of the margin, and the value
        // colour comes after the gap, so the blanks between still belong to the name colour.
        EXPECT_EQ(colour[4 + k], RANK + blanks(15) + rank + NAME + name +
                                     blanks(gap) + VALUE +
                                     std::to_string(v.value))
            << "row " << k;
      }
    }
  }
}

TEST(BulletinLayoutTest, NamesAreWrittenExactlyAsHeld) {
  // The names include zero bytes, a border byte and an escape byte. Those with a zero byte are
  // built with an explicit length, since a plain C string would end at the zero.
  const std::string names[] = {"N",
                               "AB",
                               std::string("A\0B", 3),
                               std::string(40, '\0'),
                               std::string(39, 'x'),
                               std::string("\xB3\xDA\x1b", 3) + "Z"};
  TopTenTable table = emptyTable();
  // The values 1001 to 1006 lie in one range, so the gap is the same in all six rows and only the
  // name varies.
  for (int k = 1; k <= 6; ++k) setSlot(table, k, names[k - 1], 1000 + k);
  const std::vector<std::string> plain =
      linesOf(layOut(Category::TopTime, table, "B", nullptr));
  // This stops the test before the indexing below could run past the end of a shorter result.
  ASSERT_EQ(plain.size(), 16u);
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    // TopTime: values from 1000 to 9999 take two blanks.
    EXPECT_EQ(plain[4 + k], blanks(15) + std::to_string(k) + ".  " +
                                names[k - 1] + "  " + std::to_string(1000 + k));
  }
}

// With every colour string and the final reset taken out, the colour
// bulletin is the plain one; the plain one is the same for any ColourSet.
TEST_F(BulletinFileTest, PlainBulletinIsTheColourOneWithoutColours) {
  struct Case {
    const char* label;
    ColourSet colours;
    bool distinct;  // every text non-empty and unlike the others
  };
  // Counting needs texts that cannot be mistaken for one another. With the run's colours, erasing
  // the frame colour also takes the equal rank colour, and an empty text cannot be counted, so
  // those cases check just the remaining bytes.
  const Case cases[] = {
      {"run colours", runColours(), false},
      {"empty texts", colourSet("", "", "", "", "", ""), false},
      {"short markers", colourSet("{F}", "{B}", "{H}", "{R}", "{N}", "{V}"),
       true},
      {"seven-byte markers",
       colourSet("<FRAME>", "<BOARD>", "<HEAD_>", "<RANK_>", "<NAME_>",
                 "<VALUE>"),
       true},
      {"some empty", colourSet("", "{B}", "", "{R}", "", "{V}"), false},
  };
  // TopTime has an uncoloured bottom border and TopUploadCount a coloured one, so both frame
  // counts below, 4 and 5, occur.
  const Category categories[] = {Category::TopTime, Category::TopUploadCount,
                                 Category::TopUploadK, Category::TopUsers};
  for (Category category : categories) {
    const std::string base(layoutOf(category).fileBaseName);
    std::string firstPlain;
    for (const Case& c : cases) {
      SCOPED_TRACE(base + ", " + c.label);
      resetFakePlatform();
      ASSERT_EQ(writeBulletins(category, workedTable(), c.colours),
                std::nullopt);
      std::string colour = fileBytes(base + ".ANS");
      const std::string plain = fileBytes(base + ".TXT");
      // The first case sets the reference for its category; the later cases must give the same
      // plain bytes although their colours differ.
      if (firstPlain.empty()) firstPlain = plain;
      EXPECT_EQ(plain, firstPlain);

      // The size is checked first because the subtraction in the next line would wrap around on a
      // shorter text.
      ASSERT_GE(colour.size(), RESET.size());
      ASSERT_EQ(colour.substr(colour.size() - RESET.size()), RESET);
      // The reset goes first because it belongs to no ColourSet: with the markers, the erasing
      // below would leave it behind.
      colour.resize(colour.size() - RESET.size());
      const ColourText* texts[] = {
          &c.colours.frameColour,   &c.colours.boardColour,
          &c.colours.headingColour, &c.colours.rankColour,
          &c.colours.nameColour,    &c.colours.valueColour};
      // Frame: lines 1 to 4, and 5 when the bottom is coloured; board once;
      // heading twice; rank, name and value on each of the ten rows.
      const int frameCount = layoutOf(category).bottomFrameColoured ? 5 : 4;
      // The order must match `texts`, as both are read with the same index.
      const int counts[] = {frameCount, 1, 2, 10, 10, 10};
      for (int t = 0; t < 6; ++t) {
        const std::string text(texts[t]->view());
        // Searching for an empty string always succeeds at position 0 and erasing it removes
        // nothing, so the loop below would never end.
        if (text.empty()) continue;
        int found = 0;
        // Each pass erases one occurrence and searches again from the start, until none is left;
        // `found` then holds how many there were.
        for (std::size_t at; (at = colour.find(text)) != std::string::npos;
             ++found) {
          colour.erase(at, text.size());
        }
        if (c.distinct) {
          EXPECT_EQ(found, counts[t]) << text;
        }
      }
      EXPECT_EQ(colour, plain);
    }
  }
}

// --- Writing the files ---------------------------------------------------

TEST_F(BulletinFileTest, WritesColourThenPlainBulletinInOnePieceEach) {
  for (int i = 0; i < CATEGORY_COUNT; ++i) {
    // The expected list and the catalogue are read with the same index, so both must keep the same
    // order.
    const std::string base = EXPECTED_CATEGORIES[i].fileBaseName;
    SCOPED_TRACE(base);
    resetFakePlatform();
    const TopTenTable table = workedTable();
    ASSERT_EQ(
        writeBulletins(CATEGORY_CATALOGUE[i].category, table, runColours()),
        std::nullopt);

    EXPECT_EQ(fakePlatform().console, std::string("<colour 13>") +
                                          EXPECTED_CATEGORIES[i].progressText +
                                          "<colour 9>Finished!\n");
    // The colour file is closed before the plain one is created, and a single write carries each
    // file. Splitting a bulletin over several writes would lengthen this log and fail the
    // comparison.
    const std::vector<std::string> operations = {
        "create " + base + ".ANS", "write " + base + ".ANS",
        "close " + base + ".ANS",  "create " + base + ".TXT",
        "write " + base + ".TXT",  "close " + base + ".TXT"};
    EXPECT_EQ(fakePlatform().operations, operations);
    EXPECT_EQ(fakePlatform().files.size(), 2u);
    EXPECT_EQ(fakePlatform().files.count(base + ".ANS"), 1u);
    EXPECT_EQ(fakePlatform().files.count(base + ".TXT"), 1u);
    // At most one file is open at a time, and none is left open at the end.
    EXPECT_EQ(fakePlatform().mostOpenFiles, 1);
    EXPECT_EQ(fakePlatform().openFiles, 0);
    EXPECT_EQ(fakePlatform().standardOutput, "");

    // Written again from the same table, the bulletins come out the same.
    const std::string colour = fileBytes(base + ".ANS");
    const std::string plain = fileBytes(base + ".TXT");
    ASSERT_EQ(
        writeBulletins(CATEGORY_CATALOGUE[i].category, table, runColours()),
        std::nullopt);
    EXPECT_EQ(fileBytes(base + ".ANS"), colour);
    EXPECT_EQ(fileBytes(base + ".TXT"), plain);
  }
}

TEST_F(BulletinFileTest, ExistingBulletinsAreReplacedWhole) {
  // At 3000 bytes the old files are longer than the new 1108 and 842, so writing over them without
  // cutting them off would leave a tail of old bytes.
  addFakeFile("ZTIME.ANS", std::string(3000, 'o'));
  addFakeFile("ZTIME.TXT", std::string(3000, 'o'));
  ASSERT_EQ(writeBulletins(Category::TopTime, workedTable(), runColours()),
            std::nullopt);
  EXPECT_EQ(fileBytes("ZTIME.ANS"), workedBulletin(GOLDEN[0], true));
  EXPECT_EQ(fileBytes("ZTIME.TXT"), workedBulletin(GOLDEN[0], false));
}

// A failed create, write or close stops at once with its code, reported at
// the site of that operation: nothing after it runs, the line shows no
// "Finished!", and a failure in the colour bulletin leaves the plain one as
// an earlier run left it.
TEST_F(BulletinFileTest, FailedFileOperationStopsWithItsCode) {
  struct OperationSite {
    const char* operation;
    FailureSite site;
  };
  // The entries follow the order in which the operations happen, because the list also serves as
  // the expected log at the end of the test.
  const OperationSite sites[] = {
      {"create ZTIME.ANS", SITE_COLOUR_BULLETIN_CREATE},
      {"write ZTIME.ANS", SITE_COLOUR_BULLETIN_WRITE},
      {"close ZTIME.ANS", SITE_COLOUR_BULLETIN_CLOSE},
      {"create ZTIME.TXT", SITE_PLAIN_BULLETIN_CREATE},
      {"write ZTIME.TXT", SITE_PLAIN_BULLETIN_WRITE},
      {"close ZTIME.TXT", SITE_PLAIN_BULLETIN_CLOSE},
  };
  const std::vector<std::string> cleanLog = sweepFailedOperations({
      .setUp =
          [] {
            resetFakePlatform();
            // Gives the plain bulletin content from before the run, so that checkStop can tell an
            // untouched file from one created anew.
            addFakeFile("ZTIME.TXT", "EARLIER PLAIN");
          },
      .body =
          [] {
            // A normal return becomes status 0 and a stop gives its own status, so the sweep gets
            // a number in both cases.
            return writeBulletins(Category::TopTime, workedTable(),
                                  runColours())
                .value_or(0);
          },
      .siteOf =
          [&](const std::string& operation) {
            for (const OperationSite& known : sites) {
              if (operation == known.operation) return known.site;
            }
            // An operation missing from the list fails the test by name; the empty site after it
            // merely gives the function something to return.
            ADD_FAILURE() << "no site for " << operation;
            return FailureSite{};
          },
      .codes = {ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ERROR_WRITE_PROTECTED,
                ERROR_NO_FILE_HANDLE, ERROR_DISK_FULL, ERROR_GENERAL_FAILURE},
      .checkStop =
          [](const std::string& operation) {
            EXPECT_EQ(fakePlatform().console,
                      "<colour 13>Writing Top Time Users Bulletins........");
            if (operation.ends_with(".ANS")) {
              EXPECT_EQ(fileBytes("ZTIME.TXT"), "EARLIER PLAIN");
            } else {
              // A failure in the plain bulletin comes after the colour file was written and
              // closed, so that one must already be complete.
              EXPECT_EQ(fileBytes("ZTIME.ANS"),
                        workedBulletin(GOLDEN[0], true));
            }
          },
  });
  std::vector<std::string> everyOperation;
  for (const OperationSite& known : sites) {
    everyOperation.push_back(known.operation);
  }
  // Comparing the logs shows that the sweep met exactly the listed operations, in this order, so
  // an added or dropped file operation fails here.
  EXPECT_EQ(cleanLog, everyOperation) << "each operation fails once";
}

}  // namespace
