// Turns the raw bytes of a question file line into the text a label shows, decoding bytes that
// are not UTF-8 in the 8-bit Windows code page of the user's locale.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace mctest {

// A label shows at most this many bytes of a line. Even at 4 bytes a character that is over 4,000
// characters, wider than the widest X window (32767 pixels) at the window's font, so nothing
// visible is lost; and a line of many megabytes costs no more to show than one this long.
inline constexpr std::size_t kMaxShownBytes = 16 * 1024;

// The first kMaxShownBytes of `bytes`, cut before a UTF-8 sequence that the bound would split;
// as UTF-8 when that is valid UTF-8, otherwise decoded from Windows code page `codePage` (bytes the
// code page leaves undefined become U+FFFD).
QString ShownText(std::string_view bytes, int codePage);

// The 8-bit Windows code page in which the question file's bytes are shown when they are not UTF-8.

// The code page that Windows uses for the language of a POSIX locale name ("ru_RU.UTF-8" -> 1251);
// 1252 for every language without one of its own, and for "C", "POSIX" and the empty name.
int CodePageForLocale(std::string_view locale);

// The code page of the user's locale: the first set of LC_ALL, LC_CTYPE (the category that names
// the character set) and LANG.
int UserCodePage();

}  // namespace mctest
