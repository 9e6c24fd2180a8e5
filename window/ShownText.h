// Turns the raw bytes of a question file line into the text a label shows, decoding bytes that
// are not UTF-8 in the 8-bit Windows code page of the user's locale.
#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace mctest {

// A label gets at most this many bytes of a line, so that a line of many megabytes costs no more to
// decode than one this long. Any character as wide as a pixel a byte reaches the widest a label
// grows (TLabel::kMaxWidth) first; only narrower ones (zero-width characters, marks that join the
// character before them) are cut here.
inline constexpr std::size_t kMaxShownBytes = 1024 * 1024;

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
