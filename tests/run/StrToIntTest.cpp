#include "StrToInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace mctest {
namespace {

struct Valid {
  const char* text;
  std::int32_t value;
};

TEST(StrToIntTest, AcceptsDecimalAndHexadecimalForms) {
  const Valid cases[] = {
      {"1", 1},
      {"007", 7},   // leading zeros, no octal
      {"   2", 2},  // leading spaces
      {"+3", 3},
      {"-1", -1},
      {"0", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$2", 2},
      {"x2", 2},
      {"X2", 2},
      {"0x2", 2},
      {"0X1f", 31},
      {"$aBcD", 0xABCD},
      {"$7FFFFFFF", INT32_MAX},
      {"$FFFFFFFF", -1},  // a 32-bit two's-complement pattern
      {"$80000000", INT32_MIN},
      {"-$FFFFFFFF", 1},  // the sign negates the pattern
      {"-$80000000", INT32_MIN},
      {"+$10", 16},
      {"$000000001", 1},  // leading hex zeros do not count as bits
      {"00000000000000000002", 2},
  };
  for (const Valid& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(StrToIntTest, RejectsWithTheTextInTheMessage) {
  const char* cases[] = {
      "",
      "   ",
      "+",
      "-",
      "$",
      "x",
      "0x",
      "2 ",
      "\t2",
      "\n2",
      "- 2",
      "+-2",
      "2147483648",
      "-2147483649",
      "$100000000",
      "1e3",
      "1.0",
      "abc",
      "0x-2",
      "$+2",
      "0b1",
      "１",
      "99999999999999999999",
  };
  for (const char* text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace mctest
