// What the user sees when the test run cannot start: no test window, only the start-up error.
#pragma once

#include <cstdint>
#include <exception>

namespace mctest {

// Writes the start-up error text to stderr (and, for a missing question file, where it was looked
// for) and shows it in an "Application Error" box too, until OK or a quit signal, where the
// display can be opened; returns the exit code, 1. `address` stands for the code address.
int ReportStartupFailure(const std::exception& error, std::uintptr_t address, char** argv);

}  // namespace mctest
