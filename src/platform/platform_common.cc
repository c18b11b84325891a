// What both real platforms share, built into each: the failure reason and
// code page 437's box-drawing table.
#include "platform/platform_common.h"

#include <cstring>

#include "platform/platform.h"

namespace {

char failureReason[1024] = "no failure";

struct BoxCharacter {
  unsigned char byte;
  char16_t character;
  char ascii;
};

// The six box-drawing bytes the banner uses.
constexpr BoxCharacter BOX_CHARACTERS[] = {
    {0xB3, u'\u2502', '|'}, {0xBF, u'\u2510', '+'}, {0xC0, u'\u2514', '+'},
    {0xC4, u'\u2500', '-'}, {0xD9, u'\u2518', '+'}, {0xDA, u'\u250C', '+'},
};

}  // namespace

void setFailureReason(std::string_view text) {
  std::size_t length = text.size() < sizeof failureReason - 1
                           ? text.size()
                           : sizeof failureReason - 1;
  std::memcpy(failureReason, text.data(), length);
  failureReason[length] = '\0';
}

const char* lastFailureReason() { return failureReason; }

char16_t boxCharacter(unsigned char byte) {
  for (const BoxCharacter& box : BOX_CHARACTERS) {
    if (box.byte == byte) return box.character;
  }
  return 0;
}

char asciiBoxCharacter(unsigned char byte) {
  for (const BoxCharacter& box : BOX_CHARACTERS) {
    if (box.byte == byte) return box.ascii;
  }
  return 0;
}
