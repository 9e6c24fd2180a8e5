/*
 * Turns a locale name into a code page by its language part alone. UserCodePage picks one
 * environment variable and passes its value to CodePageForLocale, which searches a fixed table and
 * falls back to the Western page.
 */
#include "CodePage.h"

#include <algorithm>
#include <cstdlib>

namespace mctest {
namespace {

struct TLanguageCodePage {
  std::string_view language;
  int codePage;
};

constexpr TLanguageCodePage kCodePages[] = {
    {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"sr", 1251}, {"mk", 1251},
    {"cs", 1250}, {"pl", 1250}, {"hu", 1250}, {"sk", 1250}, {"sl", 1250}, {"hr", 1250},
    {"ro", 1250}, {"sq", 1250}, {"el", 1253}, {"tr", 1254}, {"az", 1254}, {"he", 1255},
    {"ar", 1256}, {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257},
    {"vi", 1258}, {"th", 874},
};

constexpr int kWesternCodePage = 1252;

}  // namespace

// Without a separator the whole name is the language: "uk_UA.UTF-8" is cut to "uk", 1251, while
// "C" stays whole and gets 1252.
int CodePageForLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  const auto* found = std::find_if(std::begin(kCodePages), std::end(kCodePages),
                                   [&](const auto& entry) { return entry.language == language; });
  return found == std::end(kCodePages) ? kWesternCodePage : found->codePage;
}

int UserCodePage() {
  // An empty variable counts as unset, so the next one decides.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return CodePageForLocale(value);
  }
  return kWesternCodePage;
}

}  // namespace mctest
