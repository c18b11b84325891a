/*
 * Builds a category's bulletins in memory and writes each to its file. writeCategoryBulletins
 * drives the work: for each BULLETIN_FILES entry layOutBulletin fills one reused BulletinText
 * through a Writer, and writeBulletinFile stores the bytes. Both bulletins take the same path; a
 * null ColourSet pointer makes the colour calls append nothing. The first failure goes to stopRun,
 * which does not return, so no later step runs.
 */
#include "bulletins/bulletin_writer.h"

#include <cstdint>
#include <cstring>

#include "base/console_colours.h"
#include "base/stop_run.h"
#include "platform/platform.h"

namespace {

constexpr char TOP_LEFT = '\xDA';
constexpr char HORIZONTAL = '\xC4';
constexpr char TOP_RIGHT = '\xBF';
constexpr char VERTICAL = '\xB3';
constexpr char BOTTOM_LEFT = '\xC0';
constexpr char BOTTOM_RIGHT = '\xD9';
constexpr std::string_view LINE_END = "\r\n";

// Appends at out.length without checking for room, so a longer field or an extra row must be
// weighed against BULLETIN_CAPACITY. A row takes at most 99 bytes: 21 of colour, 15 margin, 4
// rank, 40 name, 6 gap, 11 value, 2 line end.
struct Writer {
  BulletinText& out;
  const ColourSet* colours;  // null for the plain bulletin

  // Whole pieces at a time: a loop of single bytes would store the length
  // after every byte, since a byte store may change any object.
  void text(std::string_view bytes) {
    std::memcpy(out.bytes + out.length, bytes.data(), bytes.size());
    out.length += bytes.size();
  }
  void repeat(char c, int count) {
    // A gap of 0 is normal; a negative count must stop here, as the cast would make it a huge
    // length.
    if (count <= 0) return;
    std::memset(out.bytes + out.length, c, static_cast<std::size_t>(count));
    out.length += static_cast<std::size_t>(count);
  }
  void blanks(int count) { repeat(' ', count); }
  void colour(const ColourText ColourSet::*member) {
    if (colours != nullptr) text((colours->*member).view());
  }
  void number(std::int32_t value) {
    char digits[11];
    int count = 0;
    // Work on the magnitude as unsigned so -2147483648 needs no care.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    // Digits come lowest first: 305 is stored as 5, 0, 3 and copied out back to front. Testing at
    // the end gives 0 its one digit.
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) text("-");
    while (count > 0) out.bytes[out.length++] = digits[--count];
  }
};

void frameLine(Writer& w, char left, int width, char right) {
  w.text(std::string_view(&left, 1));
  w.repeat(HORIZONTAL, width);
  w.text(std::string_view(&right, 1));
}

// The name centred in `width` blanks; an odd blank goes to the right. The
// half is taken on 16 bits, as the hosts' own tools did.
void boardNameField(Writer& w, std::string_view name, int width) {
  // A 5-character name in 48 gives 43 / 2 = 21 on each side and one blank more. The name must not
  // exceed the width, or the difference wraps to a large count; BoardName's 20 characters stay
  // below it.
  auto half = static_cast<std::uint16_t>(
      static_cast<std::uint16_t>(width - static_cast<int>(name.size())) / 2);
  w.blanks(half);
  w.text(name);
  w.blanks(half);
  if (2 * half + static_cast<int>(name.size()) < width) w.blanks(1);
}

// The left bar still has the frame colour set earlier, so the colour changes only behind it and is
// set back before the right bar.
void headingLine(Writer& w, int indent, std::string_view heading, int trail) {
  w.blanks(LEFT_MARGIN);
  w.text(std::string_view(&VERTICAL, 1));
  w.blanks(indent);
  w.colour(&ColourSet::headingColour);
  w.text(heading);
  w.blanks(trail);
  w.colour(&ColourSet::frameColour);
  w.text(std::string_view(&VERTICAL, 1));
  w.text(LINE_END);
}

void frame(Writer& w, const CategoryLayout& layout, std::string_view board) {
  w.blanks(LEFT_MARGIN);
  w.colour(&ColourSet::frameColour);
  frameLine(w, TOP_LEFT, layout.boxWidth, TOP_RIGHT);
  w.text(LINE_END);

  w.blanks(LEFT_MARGIN);
  w.text(std::string_view(&VERTICAL, 1));
  w.colour(&ColourSet::boardColour);
  boardNameField(w, board, layout.boxWidth);
  w.colour(&ColourSet::frameColour);
  w.text(std::string_view(&VERTICAL, 1));
  w.text(LINE_END);

  headingLine(w, layout.heading1Indent, layout.heading1Text,
              layout.heading1Trail);
  headingLine(w, layout.heading2Indent, layout.heading2Text,
              layout.heading2Trail);

  // The frame colour is already in force from the heading line, so this changes the file's bytes
  // but not the picture.
  if (layout.bottomFrameColoured) w.colour(&ColourSet::frameColour);
  w.blanks(LEFT_MARGIN);
  frameLine(w, BOTTOM_LEFT, layout.boxWidth, BOTTOM_RIGHT);
  w.text(LINE_END);
}

void row(Writer& w, const CategoryLayout& layout, int rank,
         const RankEntry& entry) {
  w.colour(&ColourSet::rankColour);
  w.blanks(LEFT_MARGIN);
  w.number(rank);
  w.text(".");
  // One blank less behind 10 keeps the names in one column: "1." and two blanks are as wide as
  // "10." and one.
  w.blanks(rank < 10 ? 2 : 1);
  w.colour(&ColourSet::nameColour);
  w.text(entry.name.view());
  w.blanks(valueGap(layout, entry.value));
  w.colour(&ColourSet::valueColour);
  w.number(entry.value);
}

void writeBulletinFile(const char* name, std::string_view bytes,
                       FailureSite createSite, FailureSite writeSite,
                       FailureSite closeSite) {
  FileHandle file = NO_FILE;
  int error = openBulletinToRewrite(name, &file);
  if (error != 0) stopRun(error, createSite, name);
  // One write for the whole bulletin, so a failure leaves as little of a
  // partial file as the system allows.
  error = writeBytes(file, bytes.data(), bytes.size());
  if (error != 0) stopRun(error, writeSite, name);
  error = closeFile(file);
  if (error != 0) stopRun(error, closeSite, name);
}

}  // namespace

void bulletinFileName(const CategoryLayout& layout, const BulletinFile& file,
                      char* out) {
  // copy adds no terminator, so it is set by hand. The longest name, 8 + 4 characters and the
  // zero, takes 13 of the 16 bytes.
  std::size_t at = layout.fileBaseName.copy(out, layout.fileBaseName.size());
  at += file.extension.copy(out + at, file.extension.size());
  out[at] = '\0';
}

void layOutBulletin(const CategoryLayout& layout, const TopTenTable& table,
                    const BoardName& boardName, const ColourSet* colours,
                    BulletinText& out) {
  // Only the length is reset; bytes of an earlier bulletin stay behind it, so the result must be
  // read through view().
  out.length = 0;
  Writer w{out, colours};
  frame(w, layout, boardName.view());
  for (int rank = 1; rank <= PUBLISHED_SLOTS; ++rank) {
    row(w, layout, rank, table.slot(rank));
    w.text(LINE_END);
  }
  // The colour bulletin ends in the reset, with no line end behind it.
  if (colours != nullptr) w.text(RESET_SEQUENCE);
}

void writeCategoryBulletins(const CategoryLayout& layout,
                            const TopTenTable& table,
                            const BoardName& boardName,
                            const ColourSet& colours) {
  setTextColour(STEP_MESSAGE_COLOUR);
  consoleWrite(layout.progressText);

  char name[BULLETIN_NAME_CAPACITY];
  BulletinText bulletin;
  for (const BulletinFile& file : BULLETIN_FILES) {
    layOutBulletin(layout, table, boardName, file.colour ? &colours : nullptr,
                   bulletin);
    bulletinFileName(layout, file, name);
    writeBulletinFile(name, bulletin.view(), file.createSite, file.writeSite,
                      file.closeSite);
  }

  setTextColour(FINISHED_COLOUR);
  consoleWriteLine("Finished!");
}
