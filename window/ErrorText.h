// The texts of the program's error boxes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace mctest {

// An error raised while the window runs: the message, with "." added when it is not empty and its
// last byte is above 46 ("." itself), so no "." follows a control character, a blank or a
// punctuation character up to ".".
std::string ErrorBoxText(std::string_view message);

// The error box text for an exception that left a handler: ErrorBoxText of its message, except
// that a failed allocation says "Out of memory" rather than the name of a C++ class.
std::string HandlerErrorText(const std::exception& error);

// A failure before the window exists, in two lines:
//   Exception <kind> in module <module> at <address as 16 hex digits>.
//   <message>, with "." added unless it ends in "." already
std::string StartupErrorText(std::string_view kind, std::string_view module, std::uintptr_t address,
                             std::string_view message);

// The kind of an exception as the start-up error names it: its class name without namespaces.
std::string ExceptionKind(const std::exception& error);

}  // namespace mctest
