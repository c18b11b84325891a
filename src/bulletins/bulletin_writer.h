// The two bulletins of a category: colour (.ANS) and plain (.TXT).
//
// Both are a framed heading with the board's name and the category, then
// ten rows of rank, name and value, every line behind a 15-blank margin and
// ended by CR LF. The colour bulletin carries the ColourSet's strings in
// fixed places and ends with RESET_SEQUENCE behind the CR LF of row 10;
// without those strings it is the plain bulletin byte for byte.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "base/fixed_text.h"
#include "base/stop_run.h"
#include "bulletins/catalogue.h"
#include "bulletins/colour_set.h"
#include "ranking/top_ten.h"

constexpr int LEFT_MARGIN = 15;
constexpr std::string_view RESET_SEQUENCE = "\x1b[0;37m";

// Large enough for the longest colour bulletin: five frame lines and ten
// rows of 40-character names, with every colour string.
constexpr std::size_t BULLETIN_CAPACITY = 2048;

struct BulletinText {
  std::size_t length = 0;
  char bytes[BULLETIN_CAPACITY];

  std::string_view view() const { return {bytes, length}; }
};

// Lays out one bulletin. With `colours` null the plain bulletin is made.
void layOutBulletin(const CategoryLayout& layout, const TopTenTable& table,
                    const BoardName& boardName, const ColourSet* colours,
                    BulletinText& out);

// The two files of a category, in the order they are written.
struct BulletinFile {
  std::string_view extension;  // behind the category's base name
  bool colour;                 // the colour bulletin, or the plain one
  FailureSite createSite;
  FailureSite writeSite;
  FailureSite closeSite;
};
constexpr BulletinFile BULLETIN_FILES[2] = {
    {".ANS", true, SITE_COLOUR_BULLETIN_CREATE, SITE_COLOUR_BULLETIN_WRITE,
     SITE_COLOUR_BULLETIN_CLOSE},
    {".TXT", false, SITE_PLAIN_BULLETIN_CREATE, SITE_PLAIN_BULLETIN_WRITE,
     SITE_PLAIN_BULLETIN_CLOSE},
};

// Every bulletin of a run: a pair for each category.
constexpr int BULLETIN_COUNT =
    CATEGORY_COUNT * static_cast<int>(std::size(BULLETIN_FILES));

// The file's name as the host spells it ("ZTIME.ANS"), into `out`, which
// holds BULLETIN_NAME_CAPACITY bytes.
constexpr std::size_t BULLETIN_NAME_CAPACITY = 16;
void bulletinFileName(const CategoryLayout& layout, const BulletinFile& file,
                      char* out);

// Shows the category's progress line, writes its colour bulletin and then
// its plain bulletin, each created or truncated and written in one piece,
// and finishes the line with "Finished!". A failure stops the run.
void writeCategoryBulletins(const CategoryLayout& layout,
                            const TopTenTable& table,
                            const BoardName& boardName,
                            const ColourSet& colours);
