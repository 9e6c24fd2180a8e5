/*
 * Cuts a line to a bounded length first, so the decoding cost stays bounded too, then tries UTF-8
 * and on any error decodes the same bytes from a Windows code page through iconv. One bad byte
 * sends the whole shown text to the code page. The locale lookup is separate, and its result is
 * passed in with each call.
 */
#include "ShownText.h"

#include <iconv.h>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace mctest {

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view ShownPrefix(std::string_view bytes) {
  if (bytes.size() <= kMaxShownBytes) return bytes;
  // bytes[cut] is the first byte left out: if a 3-byte character starts at 16383, cut moves from
  // 16384 to 16383 and drops it whole.
  std::size_t cut = kMaxShownBytes;
  // A UTF-8 sequence is at most 4 bytes long: step back over at most 3 continuation bytes.
  for (int step = 0; step < 3 && IsContinuationByte(bytes[cut]); ++step) --cut;
  return bytes.substr(0, cut);
}

std::optional<QString> DecodeUtf8(std::string_view bytes) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The conversion runs when the result becomes a QString, so hasError() tells nothing before this
  // line.
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString DecodeCodePage(std::string_view bytes, int codePage) {
  const std::string name = "WINDOWS-" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // Without such a converter every byte still shows, as a Latin-1 character.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  // One byte gives at most two characters (a base and a combining mark) of 3 bytes each.
  std::string out(bytes.size() * 6 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = out.data();
  std::size_t toLeft = out.size();
  // iconv stops with `in` at the undefined byte; the loop replaces and skips it, then resumes.
  while (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<std::size_t>(-1) && errno == EILSEQ) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
    to = std::copy(kReplacement, kReplacement + 3, to);
    toLeft -= 3;
    ++in;
    --inLeft;
  }
  // Must come before iconv_close: in 1258 a last base letter may be held back for a combining
  // mark.
  iconv(cd, nullptr, nullptr, &to, &toLeft);  // a character the converter still holds
  iconv_close(cd);
  out.resize(static_cast<std::size_t>(to - out.data()));
  return QString::fromStdString(out);
}

}  // namespace

QString ShownText(std::string_view bytes, int codePage) {
  const std::string_view shown = ShownPrefix(bytes);
  if (auto text = DecodeUtf8(shown)) return *std::move(text);
  return DecodeCodePage(shown, codePage);
}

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

// Only the language counts: "uk_UA.KOI8-U" gives 1251. Without a separator the whole name is
// compared, so "C" gives 1252.
int CodePageForLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  const auto* found = std::find_if(std::begin(kCodePages), std::end(kCodePages),
                                   [&](const auto& entry) { return entry.language == language; });
  return found == std::end(kCodePages) ? kWesternCodePage : found->codePage;
}

int UserCodePage() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty one decides: LC_ALL=C with LANG=ru_RU gives 1252.
    if (value != nullptr && *value != '\0') return CodePageForLocale(value);
  }
  return kWesternCodePage;
}

}  // namespace mctest
