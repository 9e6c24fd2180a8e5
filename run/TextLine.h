#pragma once

#include <string>

namespace mctest {

// One line of the question file without its line end: any bytes but CR, LF and byte 26.
using TTextLine = std::string;

}  // namespace mctest
