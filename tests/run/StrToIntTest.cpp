/*
 * Checks which texts StrToInt takes as a 32-bit integer and what value they give. One table lists
 * accepted texts with their values, the other lists rejected ones, for which the whole error
 * message is compared.
 */
#include "StrToInt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Fixtures.h"

namespace mctest {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct ValidCase {
  const char* name;
  const char* text;
  std::int32_t value;
};

// Hex digits give a 32-bit pattern first and the sign is applied after it: $FFFFFFFF is -1, so
// -$FFFFFFFF is 1. Negating $80000000 wraps round to INT32_MIN again. Leading zeros do not count
// towards the 32 bits, so the nine digits of $000000001 are accepted.
const ValidCase kValidCases[] = {
    {"One", "1", 1},
    {"LeadingZerosAreNotOctal", "007", 7},
    {"LeadingSpaces", "   2", 2},
    {"PlusSign", "+3", 3},
    {"MinusSign", "-1", -1},
    {"Zero", "0", 0},
    {"Int32Max", "2147483647", INT32_MAX},
    {"Int32Min", "-2147483648", INT32_MIN},
    {"DollarHex", "$2", 2},
    {"LowerXHex", "x2", 2},
    {"UpperXHex", "X2", 2},
    {"ZeroXHex", "0x2", 2},
    {"ZeroUpperXHex", "0X1f", 31},
    {"MixedCaseHexDigits", "$aBcD", 0xABCD},
    {"HexInt32Max", "$7FFFFFFF", INT32_MAX},
    {"HexAllBitsIsTwosComplementMinusOne", "$FFFFFFFF", -1},
    {"HexTopBitIsInt32Min", "$80000000", INT32_MIN},
    {"MinusNegatesTheHexPattern", "-$FFFFFFFF", 1},
    {"MinusHexInt32Min", "-$80000000", INT32_MIN},
    {"PlusHex", "+$10", 16},
    {"LeadingHexZerosAreNotBits", "$000000001", 1},
    {"TwentyDigitsWithLeadingZeros", "00000000000000000002", 2},
};

class ValidTextTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidTextTest, AcceptsDecimalAndHexadecimalForms) {
  EXPECT_EQ(StrToInt(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(StrToIntTest, ValidTextTest, ::testing::ValuesIn(kValidCases),
                         testing::TRowName());

struct InvalidCase {
  const char* name;
  const char* text;
};

// Spaces are allowed only in front, and a tab or newline not even there. $100000000 is 2 to the
// power of 32 and needs a 33rd bit.
const InvalidCase kInvalidCases[] = {
    {"Empty", ""},
    {"OnlySpaces", "   "},
    {"OnlyPlus", "+"},
    {"OnlyMinus", "-"},
    {"OnlyDollar", "$"},
    {"OnlyX", "x"},
    {"Only0x", "0x"},
    {"TrailingSpace", "2 "},
    {"LeadingTab", "\t2"},
    {"LeadingNewline", "\n2"},
    {"SpaceAfterSign", "- 2"},
    {"TwoSigns", "+-2"},
    {"Int32MaxPlusOne", "2147483648"},
    {"Int32MinMinusOne", "-2147483649"},
    {"HexOver32Bits", "$100000000"},
    {"Exponent", "1e3"},
    {"DecimalPoint", "1.0"},
    {"Letters", "abc"},
    {"SignAfter0x", "0x-2"},
    {"SignAfterDollar", "$+2"},
    {"BinaryPrefix", "0b1"},
    {"FullwidthDigit", "１"},
    {"TwentyDigits", "99999999999999999999"},
};

class InvalidTextTest : public ::testing::TestWithParam<InvalidCase> {};

// The text is quoted unchanged, with its spaces, tabs and newlines; the empty text gives '' in the
// message.
TEST_P(InvalidTextTest, RejectsWithTheTextInTheMessage) {
  const std::string text = GetParam().text;
  EXPECT_THAT([&] { StrToInt(text); },
              ThrowsMessage<EConvertError>(StrEq("'" + text + "' is not a valid integer value")));
}

INSTANTIATE_TEST_SUITE_P(StrToIntTest, InvalidTextTest, ::testing::ValuesIn(kInvalidCases),
                         testing::TRowName());

}  // namespace
}  // namespace mctest
