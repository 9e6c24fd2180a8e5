// Whole-number conversion of the answer text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mctest {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Leading spaces, an optional sign, then decimal digits or a hexadecimal number after "$", "x",
// "X", "0x" or "0X"; nothing may follow. Decimal must fit int32; hexadecimal may use all 32 bits
// as a two's-complement pattern. Throws EConvertError "'text' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

}  // namespace mctest
