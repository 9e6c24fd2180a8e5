#include "CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "FailureReports.h"

namespace mctest {

namespace {

// 0 once what stdout was given has reached it; 1, told on stderr, when it could not (a full disk,
// a closed descriptor), as the core utilities do: a caller that keeps the text must not take an
// empty one for it.
int StdoutWritten(const std::string& program) {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: write error: %s\n", program.c_str(), std::strerror(error));
  return 1;
}

}  // namespace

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
    return StdoutWritten(program);
  }
  if (argc == 2 && version) {
    std::printf("%s %s\n", program.c_str(), MCTEST_VERSION);
    return StdoutWritten(program);
  }
  // Either is allowed only alone, so the one that cannot stand is the one after it.
  const char* unexpected = help || version ? argv[2] : argv[1];
  std::fprintf(stderr, "%s: unexpected argument '%s'; usage: %s [--help | --version]\n",
               program.c_str(), unexpected, program.c_str());
  return 2;
}

}  // namespace mctest
