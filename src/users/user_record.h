// One record of the host's user file USERFILE.DAT, as far as it is read.
//
// The file is a plain sequence of 1048-byte records: no header, no trailer,
// no count. Numbers are little-endian two's complement. Only the ten fields
// below mean anything here; every other byte belongs to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/fixed_text.h"

constexpr std::size_t USER_RECORD_SIZE = 1048;

// Field offsets from the start of a record, in bytes.
constexpr std::size_t NAME_OFFSET = 0;              // 40 bytes of text
constexpr std::size_t LEVEL_OFFSET = 373;           // signed 16-bit
constexpr std::size_t CALL_COUNT_OFFSET = 385;      // signed 32-bit, calls
constexpr std::size_t TOTAL_TIME_OFFSET = 389;      // signed 32-bit, host units
constexpr std::size_t UPLOAD_COUNT_OFFSET = 822;    // signed 32-bit, files
constexpr std::size_t UPLOAD_K_OFFSET = 826;        // signed 32-bit, kilobytes
constexpr std::size_t DOWNLOAD_COUNT_OFFSET = 830;  // signed 32-bit, files
constexpr std::size_t DOWNLOAD_K_OFFSET = 834;      // signed 32-bit, kilobytes
constexpr std::size_t POST_COUNT_OFFSET = 838;      // signed 32-bit, posts
constexpr std::size_t CREDITS_OFFSET = 852;         // signed 32-bit, credits

// The name field is the name the bulletins show, all of it.
constexpr std::size_t RECORD_NAME_LENGTH = USER_NAME_LENGTH;

static_assert(NAME_OFFSET + RECORD_NAME_LENGTH + 333 == LEVEL_OFFSET);
static_assert(LEVEL_OFFSET + 2 + 10 == CALL_COUNT_OFFSET);
static_assert(TOTAL_TIME_OFFSET + 4 + 429 == UPLOAD_COUNT_OFFSET);
static_assert(POST_COUNT_OFFSET + 4 + 10 == CREDITS_OFFSET);
static_assert(CREDITS_OFFSET + 4 + 192 == USER_RECORD_SIZE);

// One record where it lies: in the user file's buffer, or wherever a
// caller keeps 1048 bytes. It is read in place, so the scan does not copy
// each record out first.
struct UserRecord {
  const unsigned char* bytes;  // USER_RECORD_SIZE of them
};

inline std::int16_t decodeInt16(const unsigned char* at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

inline std::int32_t decodeInt32(const unsigned char* at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) |
                                   (static_cast<std::uint32_t>(at[1]) << 8) |
                                   (static_cast<std::uint32_t>(at[2]) << 16) |
                                   (static_cast<std::uint32_t>(at[3]) << 24));
}
