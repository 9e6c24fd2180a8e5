// What the user sees when the test run cannot start: no test window, only the start-up error.
#pragma once

#include <cstdint>
#include <exception>

namespace mctest {

// Writes the start-up error text to stderr and, where a display can be reached, shows it in an
// "Application Error" box too; returns the exit code, 1. `address` stands for the code address.
int ReportStartupFailure(const std::exception& error, std::uintptr_t address, char** argv);

// The message for a machine where no display can be opened.
int ReportNoDisplay(const char* argv0);

}  // namespace mctest
