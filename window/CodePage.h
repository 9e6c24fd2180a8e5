// The 8-bit Windows code page in which the question file's bytes are shown when they are not UTF-8.
#pragma once

#include <string_view>

namespace mctest {

// The code page that Windows uses for the language of a POSIX locale name ("ru_RU.UTF-8" -> 1251);
// 1252 for every language without one of its own, and for "C", "POSIX" and the empty name.
int CodePageForLocale(std::string_view locale);

// The code page of the user's locale: the first set of LC_ALL, LC_CTYPE (the category that names
// the character set) and LANG.
int UserCodePage();

}  // namespace mctest
