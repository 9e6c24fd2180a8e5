// The command line. The program takes no arguments but the two that ask about it: `--help` and
// `--version`. Anything else is refused, so a mistyped command never starts a test, which would
// empty the last candidate's results.txt.
#pragma once

#include <optional>

namespace mctest {

// With no arguments returns nothing: the test runs. Otherwise answers them without opening any
// file or window and returns the exit code: 0 after the usage text (`--help`) or the version
// (`--version`) on stdout, 1 with a message on stderr when stdout cannot take them, 2 after a
// one-line usage error on stderr for anything else.
std::optional<int> AnswerArguments(int argc, char* argv[]);

}  // namespace mctest
