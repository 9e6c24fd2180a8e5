/*
 * Builds the wording of errors as plain strings and shows nothing itself. HandlerErrorText goes
 * through ErrorBoxText for its closing period, while StartupErrorText has its own, stricter rule.
 */
#include "ErrorText.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

namespace mctest {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Without the cast, a last byte of a non-ASCII UTF-8 letter could be negative and miss its
  // period.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string HandlerErrorText(const std::exception& error) {
  return ErrorBoxText(dynamic_cast<const std::bad_alloc*>(&error) ? "Out of memory" : error.what());
}

std::string StartupErrorText(std::string_view kind, std::string_view module, std::uintptr_t address,
                             std::string_view message) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIXPTR, address);
  std::string text = "Exception ";
  text.append(kind).append(" in module ").append(module).append(" at ").append(hex).append(".\n");
  text.append(message);
  if (!message.ends_with('.')) text += '.';
  return text;
}

std::string ExceptionKind(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates with malloc, hence std::free; when it fails, the mangled name is used.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  const std::string name = status == 0 ? demangled.get() : mangled;
  // "mctest::EInOutError" becomes "EInOutError"; a name without "::" stays whole.
  return name.substr(name.rfind("::") == std::string::npos ? 0 : name.rfind("::") + 2);
}

}  // namespace mctest
