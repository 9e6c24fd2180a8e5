// Checks StrToInt on arbitrary text against an oracle that leaves the digits to strtoll and keeps
// only the rules strtoll does not share: spaces alone skipped, the hex prefixes, nothing after.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "StrToInt.h"

namespace {

bool AllOf(std::string_view s, const char* allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// strtoll on text already known to be digits alone, so its own leniency (other blanks, its own
// "0x", a second sign) never comes into play.
std::optional<long long> Strtoll(const std::string& digits, int base) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(digits.c_str(), &end, base);
  if (errno == ERANGE || end != digits.c_str() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::int32_t> Oracle(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::string sign;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    sign = s.front();
    s.remove_prefix(1);
  }
  std::size_t prefix = 0;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    prefix = 2;
  } else if (s.starts_with("$") || s.starts_with("x") || s.starts_with("X")) {
    prefix = 1;
  }
  if (prefix > 0) {
    const std::string_view digits = s.substr(prefix);
    if (!AllOf(digits, "0123456789abcdefABCDEF")) return std::nullopt;
    const auto v = Strtoll(std::string(digits), 16);
    if (!v || *v > 0xFFFFFFFFLL) return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(*v);
    return static_cast<std::int32_t>(sign == "-" ? 0u - pattern : pattern);
  }
  if (!AllOf(s, "0123456789")) return std::nullopt;
  const auto v = Strtoll(sign + std::string(s), 10);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

[[noreturn]] void Fail(std::string_view text, const char* what) {
  std::fprintf(stderr, "StrToIntFuzz: '%.*s': %s\n", static_cast<int>(text.size()), text.data(),
               what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const std::optional<std::int32_t> want = Oracle(text);
  try {
    const std::int32_t got = mctest::StrToInt(text);
    if (!want) Fail(text, "converted, but is no valid integer");
    if (got != *want) {
      std::fprintf(stderr, "got %d, want %d\n", got, *want);
      Fail(text, "converted to the wrong value");
    }
  } catch (const mctest::EConvertError& e) {
    if (want) Fail(text, "refused, but is a valid integer");
    // what() is a C string, so a text holding NUL can only be compared up to that NUL.
    const std::string message = "'" + std::string(text) + "' is not a valid integer value";
    if (std::strcmp(e.what(), message.c_str()) != 0) Fail(text, "wrong error message");
  }
  return 0;
}
