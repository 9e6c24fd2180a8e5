/*
 * Takes the pair count out of the command line and keeps it in gPairs, so TakePairs has to run
 * before WarmUpEachSample is asked, which until then answers as for one pair.
 */
#include "Pairs.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace mctest::bench {
namespace {

int gPairs = 1;

}  // namespace

int TakePairs(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--pairs=";
  int pairs = 1;
  char** const end = std::remove_if(argv + 1, argv + argc, [&pairs, kFlag](const char* arg) {
    const std::string_view value(arg);
    if (!value.starts_with(kFlag)) return false;
    const char* const first = value.data() + kFlag.size();
    const char* const last = value.data() + value.size();
    const auto [at, error] = std::from_chars(first, last, pairs);
    // A number with text after it, as in 3x, stops short of `last` and is refused, as is one too
    // large for int.
    if (error != std::errc() || at != last || pairs < 1) {
      throw std::invalid_argument("--pairs needs a positive number, not " + std::string(value));
    }
    return true;
  });
  argc = static_cast<int>(end - argv);
  gPairs = pairs;
  return pairs;
}

bool WarmUpEachSample() { return gPairs > 1; }

std::string PairName(const std::string& name, int pair) {
  return name + "/pair:" + std::to_string(pair);
}

}  // namespace mctest::bench
