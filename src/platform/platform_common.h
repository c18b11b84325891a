// What both real platforms share (platform_common.cc): the failure reason
// behind lastFailureReason, and code page 437's box-drawing characters.
// Private to src/platform.
#pragma once

#include <string_view>

// Sets the text lastFailureReason returns, cut to what its buffer holds.
void setFailureReason(std::string_view text);

// The Unicode character that code page 437's box-drawing byte shows, or 0
// for any other byte: the console's own characters on Windows, UTF-8 on a
// POSIX terminal.
char16_t boxCharacter(unsigned char byte);

// The ASCII character ('+', '-', '|') that draws code page 437's
// box-drawing byte where the output must be plain ASCII, or 0 for any
// other byte.
char asciiBoxCharacter(unsigned char byte);
