/*
 * Strips spaces, sign and prefix in that order, bounds the remaining digits as an unsigned
 * magnitude and only then applies the sign; a failure travels up as an empty optional until
 * StrToInt turns it into the exception.
 */
#include "StrToInt.h"

#include <algorithm>
#include <optional>

namespace mctest {
namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v;
}

// The magnitude of the digits, or nothing when they are absent, invalid or exceed `limit`.
std::optional<std::uint64_t> ParseDigits(std::string_view digits, int base, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = DigitValue(c, base);
    if (d < 0) return std::nullopt;
    value = value * base + d;
    // Checked after each digit, so with limits up to UINT32_MAX the 64-bit value cannot wrap,
    // however long the text.
    if (value > limit) return std::nullopt;
  }
  return value;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::int32_t> Convert(std::string_view s) {
  // Text of spaces alone gives npos, which min cuts to the size; the empty rest then fails in
  // ParseDigits.
  s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (StartsWith(s, prefix)) {
      const auto pattern = ParseDigits(s.substr(prefix.size()), 16, UINT32_MAX);
      if (!pattern) return std::nullopt;
      // Two's-complement wrap-around is the documented meaning of a 32-bit pattern.
      const auto bits = static_cast<std::uint32_t>(*pattern);
      // "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
      return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
  }
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  const auto magnitude = ParseDigits(s, 10, limit);
  if (!magnitude) return std::nullopt;
  // Negated in 64 bits, since a magnitude of 2147483648 does not fit int32.
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude)
                                            : static_cast<std::int64_t>(*magnitude));
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  if (const auto value = Convert(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

}  // namespace mctest
