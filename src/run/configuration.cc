#include "run/configuration.h"

#include <cstddef>
#include <string>

#include "base/stop_run.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

constexpr int CARRIAGE_RETURN = 13;
constexpr int LINE_FEED = 10;
constexpr int END_OF_FILE_MARK = 26;  // Ctrl-Z
constexpr int END = -1;               // the physical end or a Ctrl-Z
constexpr int LAST_BLANK_CODE = 32;   // codes up to here separate numbers
constexpr std::size_t NUMBER_TEXT_LIMIT = 32;

// Sequential reading through one position. The file is small, so a modest
// buffer makes every byte cost nothing but the first read.
struct ConfigReader {
  FileHandle file = NO_FILE;
  unsigned char buffer[512];
  std::size_t position = 0;
  std::size_t filled = 0;
  bool ended = false;  // nothing behind a Ctrl-Z or the end is ever read
  int previous = END;  // the byte consumed last
  ConfigurationNotes* notes = nullptr;
};

// Whether the bytes read along with the Ctrl-Z hold anything behind it
// that looks like text. Only what is already in the buffer is looked at:
// the mark ends the reading, and the check reads no more than a run.
bool textBehindMark(const ConfigReader& reader) {
  for (std::size_t at = reader.position + 1; at < reader.filled; ++at) {
    int byte = reader.buffer[at];
    if (byte > LAST_BLANK_CODE && byte != END_OF_FILE_MARK) return true;
  }
  return false;
}

int peekByte(ConfigReader& reader) {
  if (reader.ended) return END;
  if (reader.position == reader.filled) {
    std::size_t got = 0;
    int error =
        readBytes(reader.file, reader.buffer, sizeof reader.buffer, &got);
    if (error != 0) stopRun(error, SITE_CONFIG_READ, CONFIGURATION_FILE_NAME);
    reader.position = 0;
    reader.filled = got;
    if (got == 0) reader.ended = true;
  }
  if (reader.ended || reader.buffer[reader.position] == END_OF_FILE_MARK) {
    if (!reader.ended) reader.notes->textAfterEndMark = textBehindMark(reader);
    reader.ended = true;
    return END;
  }
  return reader.buffer[reader.position];
}

// Consumes the byte that peekByte has just shown, noting the line ends.
void advance(ConfigReader& reader) {
  int byte = reader.buffer[reader.position++];
  if (byte == LINE_FEED && reader.previous != CARRIAGE_RETURN) {
    reader.notes->bareLineFeed = true;
  }
  if (byte == CARRIAGE_RETURN) reader.notes->carriageReturn = true;
  reader.previous = byte;
}

// What a rest-of-line skip passed over before the line end.
struct Skipped {
  std::size_t bytes = 0;
  bool text = false;  // a byte above 32 among them
};

// Consumes up to and including the next CR, then one LF right behind it.
Skipped skipRestOfLine(ConfigReader& reader) {
  Skipped skipped;
  for (int byte = peekByte(reader); byte != END; byte = peekByte(reader)) {
    advance(reader);
    if (byte == CARRIAGE_RETURN) {
      if (peekByte(reader) == LINE_FEED) advance(reader);
      break;
    }
    ++skipped.bytes;
    if (byte > LAST_BLANK_CODE) skipped.text = true;
  }
  return skipped;
}

void readBoardName(ConfigReader& reader, BoardName& name) {
  char taken[BOARD_NAME_LENGTH];
  std::size_t count = 0;
  while (count < BOARD_NAME_LENGTH) {
    int byte = peekByte(reader);
    if (byte == END || byte == CARRIAGE_RETURN) break;
    taken[count++] = static_cast<char>(byte);
    advance(reader);
  }
  name.assign(std::string_view(taken, count));
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses [sign] (digits | "$" hexdigits) into a 32-bit pattern. Returns
// false for anything else, a decimal magnitude above 2147483647 or a
// hexadecimal value wider than 32 bits.
bool parseNumber(std::string_view text, std::uint32_t* value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal) ++at;
  if (at == text.size()) return false;  // a sign or "$" with no digit
  const std::uint64_t limit = hexadecimal ? 0xFFFFFFFFu : 2147483647u;
  std::uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = hexadecimal ? hexDigitValue(text[at])
                            : (isDecimalDigit(text[at]) ? text[at] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hexadecimal ? 16 : 10) + digit;
    if (magnitude > limit) return false;
  }
  auto bits = static_cast<std::uint32_t>(magnitude);
  *value = negative ? 0u - bits : bits;
  return true;
}

// The number's text as the sysop's diagnostic shows it, unprintables masked.
std::string badNumberReason(const char* which, std::string_view text) {
  std::string reason = "the ";
  reason += which;
  reason += " level bound is not a valid number: \"";
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    reason += code < 127 ? c : '?';
  }
  reason += '"';
  return reason;
}

std::int16_t readBound(ConfigReader& reader, FailureSite site,
                       const char* which) {
  int byte = peekByte(reader);
  while (byte != END && byte <= LAST_BLANK_CODE) {
    advance(reader);
    byte = peekByte(reader);
  }
  if (byte == END) return 0;

  char text[NUMBER_TEXT_LIMIT];
  std::size_t length = 0;
  while (byte != END && byte > LAST_BLANK_CODE) {
    if (length < NUMBER_TEXT_LIMIT) text[length++] = static_cast<char>(byte);
    advance(reader);
    byte = peekByte(reader);
  }
  std::uint32_t value = 0;
  std::string_view examined(text, length);
  if (!parseNumber(examined, &value)) {
    std::string reason = badNumberReason(which, examined);
    stopRun(ERROR_BAD_NUMBER, site, CONFIGURATION_FILE_NAME, reason.c_str());
  }
  // Only the low 16 bits count, read as a signed number.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

}  // namespace

void readConfiguration(Configuration& configuration) {
  ConfigReader reader;
  ConfigurationNotes& notes = configuration.notes;
  notes = ConfigurationNotes{};
  reader.notes = &notes;
  int error = openForReading(CONFIGURATION_FILE_NAME, &reader.file);
  if (error != 0) stopRun(error, SITE_CONFIG_OPEN, CONFIGURATION_FILE_NAME);

  readBoardName(reader, configuration.boardName);
  notes.nameLineLength =
      configuration.boardName.length + skipRestOfLine(reader).bytes;
  configuration.levelUpperBound =
      readBound(reader, SITE_CONFIG_UPPER_BOUND, "upper");
  notes.textAfterUpperBound = skipRestOfLine(reader).text;
  configuration.levelLowerBound =
      readBound(reader, SITE_CONFIG_LOWER_BOUND, "lower");
  notes.textAfterLowerBound = skipRestOfLine(reader).text;

  error = closeFile(reader.file);
  if (error != 0) stopRun(error, SITE_CONFIG_CLOSE, CONFIGURATION_FILE_NAME);
}
