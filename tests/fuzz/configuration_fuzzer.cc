// Fuzz target: any bytes as RANKER.CFG.
//
// The reader must either fill the configuration or stop with 106 (a bound
// that is not a number); no other stop, no crash, no undefined behaviour.
// What it read is compared with a small reader written here from the file's
// rules, so a misread name or bound is a finding too, not only a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/stop_run.h"
#include "platform/error_codes.h"
#include "run/configuration.h"
#include "support/expected_text.h"
#include "support/fake_platform.h"
#include "support/stop_status.h"

namespace {

constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char LINE_FEED = 10;
constexpr unsigned char END_OF_FILE_MARK = 26;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "configuration_fuzzer: %s\n", what);
  std::abort();
}

// The file as the reader may see it: nothing behind the first Ctrl-Z.
struct Text {
  std::string_view bytes;
  std::size_t at = 0;

  bool ended() const { return at >= bytes.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(bytes[at]); }
};

void skipRestOfLine(Text& t) {
  while (!t.ended()) {
    unsigned char byte = t.peek();
    ++t.at;
    if (byte == CARRIAGE_RETURN) {
      if (!t.ended() && t.peek() == LINE_FEED) ++t.at;
      return;
    }
  }
}

int digitValue(char c, int base) {
  int value = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : 99;
  return value < base ? value : -1;
}

// A bound: nullopt when its text is not a valid number.
std::optional<std::int16_t> readBound(Text& t) {
  while (!t.ended() && t.peek() <= 32) ++t.at;
  std::size_t start = t.at;
  while (!t.ended() && t.peek() > 32) ++t.at;
  if (start == t.at) return 0;  // the file ended before the number
  std::string_view text = t.bytes.substr(start, t.at - start).substr(0, 32);

  std::size_t i = 0;
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') ++i;
  int base = i < text.size() && text[i] == '$' ? 16 : 10;
  if (base == 16) ++i;
  if (i == text.size()) return std::nullopt;
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : 2147483647ull;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = digitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  auto bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  resetFakePlatform();
  addFakeFile(CONFIGURATION_FILE_NAME, std::string(input));

  Configuration configuration;
  const int status =
      stopStatusOf([&] { readConfiguration(configuration); }).value_or(0);
  if (status != 0 && status != ERROR_BAD_NUMBER) fail("stopped, not with 106");

  Text t{input.substr(0, input.find(static_cast<char>(END_OF_FILE_MARK)))};
  std::string_view name = t.bytes.substr(0, t.bytes.find('\r')).substr(0, 20);
  t.at = name.size();
  skipRestOfLine(t);
  std::optional<std::int16_t> upper = readBound(t);
  skipRestOfLine(t);
  std::optional<std::int16_t> lower = upper ? readBound(t) : std::nullopt;

  const FakePlatform& platform = fakePlatform();
  if (configuration.boardName.length > 20) fail("board name over 20 bytes");
  if (configuration.boardName.view() != name) fail("board name misread");
  if (!upper || !lower) {
    if (status != ERROR_BAD_NUMBER) fail("a bad number was accepted");
    FailureSite site =
        upper ? SITE_CONFIG_LOWER_BOUND : SITE_CONFIG_UPPER_BOUND;
    if (platform.standardOutput != expectedReportLine(ERROR_BAD_NUMBER, site))
      fail("wrong report");
    return 0;
  }
  if (status != 0) fail("a valid file was refused");
  if (configuration.levelUpperBound != *upper) fail("upper bound misread");
  if (configuration.levelLowerBound != *lower) fail("lower bound misread");
  if (platform.openFiles != 0) fail("RANKER.CFG left open");
  if (!platform.standardOutput.empty()) fail("a report after a good read");
  return 0;
}
