// Users as readable text, and the 1048-byte records the host stores them in.
//
// A listing has one user a line, fields separated by '|':
//   name|level|uploads|uploadK|downloads|downloadK|posts|time|credits|calls
// A name may write any byte as \xHH, so names with a zero byte or code
// page 437 letters stay readable text; it is padded with blanks to 40
// bytes, as the host stores it. Blank lines and lines starting with '#' are
// ignored. Used by make_userfile, the tests and the benchmarks, so no binary
// user file has to be reviewed blind.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "users/user_record.h"

struct UserListingEntry {
  std::string name;  // up to 40 bytes; any bytes
  std::int16_t level = 0;
  std::int32_t uploadCount = 0;
  std::int32_t uploadK = 0;
  std::int32_t downloadCount = 0;
  std::int32_t downloadK = 0;
  std::int32_t postCount = 0;
  std::int32_t totalTime = 0;
  std::int32_t credits = 0;
  std::int32_t callCount = 0;
};

inline void putLittleEndian(std::string& record, std::size_t offset,
                            std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    record[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

// One record; the ranges the host keeps for itself hold `filler`.
inline std::string encodeUserRecord(const UserListingEntry& user,
                                    char filler = '\0') {
  std::string record(USER_RECORD_SIZE, filler);
  std::string name = user.name.substr(0, RECORD_NAME_LENGTH);
  name.resize(RECORD_NAME_LENGTH, ' ');
  record.replace(NAME_OFFSET, RECORD_NAME_LENGTH, name);
  putLittleEndian(record, LEVEL_OFFSET, static_cast<std::uint16_t>(user.level),
                  2);
  auto put32 = [&](std::size_t offset, std::int32_t value) {
    putLittleEndian(record, offset, static_cast<std::uint32_t>(value), 4);
  };
  put32(CALL_COUNT_OFFSET, user.callCount);
  put32(TOTAL_TIME_OFFSET, user.totalTime);
  put32(UPLOAD_COUNT_OFFSET, user.uploadCount);
  put32(UPLOAD_K_OFFSET, user.uploadK);
  put32(DOWNLOAD_COUNT_OFFSET, user.downloadCount);
  put32(DOWNLOAD_K_OFFSET, user.downloadK);
  put32(POST_COUNT_OFFSET, user.postCount);
  put32(CREDITS_OFFSET, user.credits);
  return record;
}

// The bytes a listing name stands for: each \x and two hex digits becomes
// that byte, a zero byte included; everything else stays as written.
inline std::string decodeByteEscapes(const std::string& name) {
  std::string bytes;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      bytes += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      bytes += name[i];
    }
  }
  return bytes;
}

// Parses one listing line, its name decoded; nullopt for a comment, a blank
// line or a line that does not have the ten fields.
inline std::optional<UserListingEntry> parseListingLine(
    const std::string& line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '|');) {
    fields.push_back(field);
  }
  if (fields.size() != 10) return std::nullopt;
  UserListingEntry user;
  user.name = decodeByteEscapes(fields[0]);
  try {
    user.level = static_cast<std::int16_t>(std::stol(fields[1]));
    std::int32_t* numbers[] = {&user.uploadCount,   &user.uploadK,
                               &user.downloadCount, &user.downloadK,
                               &user.postCount,     &user.totalTime,
                               &user.credits,       &user.callCount};
    for (int i = 0; i < 8; ++i) {
      *numbers[i] = static_cast<std::int32_t>(std::stoll(fields[2 + i]));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return user;
}
