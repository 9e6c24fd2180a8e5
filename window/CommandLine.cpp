#include "CommandLine.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "FailureReports.h"

namespace mctest {

std::optional<int> AnswerArguments(int argc, char* argv[]) {
  if (argc <= 1) return std::nullopt;
  const std::string program = ProgramFileName(argv[0]);
  const std::string_view first = argv[1];
  const bool help = first == "--help";
  const bool version = first == "--version";
  if (argc == 2 && help) {
    std::printf(
        "Usage: %s [--help | --version]\n"
        "Puts the multiple-choice test in base.in of the current folder to one person in a "
        "window,\nand writes the chosen answers to results.txt there (emptied at start).\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and exit\n",
        program.c_str());
    return 0;
  }
  if (argc == 2 && version) {
    std::printf("%s %s\n", program.c_str(), MCTEST_VERSION);
    return 0;
  }
  // Either is allowed only alone, so the one that cannot stand is the one after it.
  const char* unexpected = help || version ? argv[2] : argv[1];
  std::fprintf(stderr, "%s: unexpected argument '%s'; usage: %s [--help | --version]\n",
               program.c_str(), unexpected, program.c_str());
  return 2;
}

}  // namespace mctest
