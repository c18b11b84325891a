// The length-counted texts that every part of the program shares.
//
// All text is single-byte code page 437 and length-counted with a fixed
// maximum: assigning a longer text keeps only its first characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t CAPACITY>
struct FixedText {
  std::uint8_t length = 0;
  char bytes[CAPACITY] = {};

  std::string_view view() const { return {bytes, length}; }

  void assign(std::string_view text) {
    length = static_cast<std::uint8_t>(text.size() < CAPACITY ? text.size()
                                                              : CAPACITY);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = text[i];
  }
};

constexpr std::size_t BOARD_NAME_LENGTH = 20;
constexpr std::size_t USER_NAME_LENGTH = 40;

// Line 1 of the configuration file; heads every bulletin.
using BoardName = FixedText<BOARD_NAME_LENGTH>;

// A user's name as the bulletins show it, or the empty-slot marker.
using UserName = FixedText<USER_NAME_LENGTH>;
