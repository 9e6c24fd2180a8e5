// From the bytes of a question file line to the text on screen: which code page the locale
// implies, UTF-8 against that code page, and the bound on what is decoded at all.
#include <QtTest>

#include <cstdlib>
#include <iterator>
#include <string>

#include "ShownText.h"

using mctest::kMaxShownBytes;

namespace {

// Reserves the full length first, so the megabytes built below are not copied again and again as
// the string grows. Zero times gives an empty string, which the rows with no leading ASCII rely
// on.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text.append(piece);
  return text;
}

// A null value removes the variable, while an empty but non-null one sets it to "". qgetenv makes
// the same distinction, so a value saved with it can be put back exactly.
void SetOrUnset(const char* name, const QByteArray& value) {
  if (value.isNull()) {
    qunsetenv(name);
  } else {
    qputenv(name, value);
  }
}

}  // namespace

// The decoding tests pass the code page as an argument; only userCodePageFollowsLocaleVariables
// touches the environment, and it restores what it found.
class ShownTextTest : public QObject {
  Q_OBJECT

 private slots:
  // The language alone decides, and it ends at the first "_", "." or "@", whichever comes. The
  // codeset does not: "ru_RU.UTF-8" still gives 1251, the page for lines that are not UTF-8.
  void codePageForLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("codePage");
    QTest::newRow("Russian with codeset") << "ru_RU.UTF-8" << 1251;
    QTest::newRow("bare language") << "ru" << 1251;
    QTest::newRow("Ukrainian") << "uk_UA.UTF-8" << 1251;
    QTest::newRow("Belarusian") << "be_BY" << 1251;
    QTest::newRow("Bulgarian") << "bg_BG.CP1251" << 1251;
    QTest::newRow("Serbian with modifier") << "sr_RS@latin" << 1251;
    // With no territory the modifier follows the language directly, so a search for "_" alone
    // would take "sr@latin" for the language.
    QTest::newRow("Serbian with modifier, no territory") << "sr@latin" << 1251;
    QTest::newRow("Belarusian with modifier, no territory") << "be@latin" << 1251;
    QTest::newRow("Russian with modifier, no territory") << "ru@petr1708" << 1251;
    QTest::newRow("Macedonian") << "mk_MK" << 1251;
    QTest::newRow("Czech") << "cs_CZ.UTF-8" << 1250;
    QTest::newRow("Polish") << "pl_PL" << 1250;
    QTest::newRow("Hungarian") << "hu_HU" << 1250;
    QTest::newRow("Slovak") << "sk_SK" << 1250;
    QTest::newRow("Slovenian") << "sl_SI" << 1250;
    QTest::newRow("Croatian") << "hr_HR" << 1250;
    QTest::newRow("Romanian") << "ro_RO" << 1250;
    QTest::newRow("Albanian") << "sq_AL" << 1250;
    QTest::newRow("Greek") << "el_GR.UTF-8" << 1253;
    QTest::newRow("Turkish") << "tr_TR" << 1254;
    QTest::newRow("Azerbaijani") << "az_AZ" << 1254;
    QTest::newRow("Hebrew") << "he_IL" << 1255;
    QTest::newRow("Arabic") << "ar_EG" << 1256;
    QTest::newRow("Persian") << "fa_IR" << 1256;
    QTest::newRow("Urdu") << "ur_PK" << 1256;
    QTest::newRow("Estonian") << "et_EE" << 1257;
    QTest::newRow("Latvian") << "lv_LV" << 1257;
    QTest::newRow("Lithuanian") << "lt_LT" << 1257;
    QTest::newRow("Vietnamese") << "vi_VN" << 1258;
    QTest::newRow("Thai") << "th_TH.UTF-8" << 874;
    QTest::newRow("English is western") << "en_US.UTF-8" << 1252;
    QTest::newRow("German with modifier is western") << "de_DE@euro" << 1252;
    QTest::newRow("Japanese has no 8-bit page: western") << "ja_JP.UTF-8" << 1252;
    QTest::newRow("C locale") << "C" << 1252;
    QTest::newRow("C.UTF-8") << "C.UTF-8" << 1252;
    QTest::newRow("POSIX") << "POSIX" << 1252;
    QTest::newRow("empty") << "" << 1252;
    // The language must match as a whole: "rus" begins with "ru" but falls through to the western
    // default.
    QTest::newRow("a language that only starts like one") << "rus_RU" << 1252;
  }
  void codePageForLocale() {
    QFETCH(QString, locale);
    QFETCH(int, codePage);
    QCOMPARE(mctest::CodePageForLocale(locale.toStdString()), codePage);
  }

  // The character set is LC_CTYPE's category: LC_MESSAGES has no say in it.
  void userCodePageFollowsLocaleVariables_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcCtype");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<int>("codePage");
    // A default-constructed QByteArray is null, which SetOrUnset turns into an absent variable;
    // QByteArray("") in the rows below means one that is present but empty.
    const QByteArray unset;
    QTest::newRow("LANG alone") << unset << unset << unset << QByteArray("ru_RU.UTF-8") << 1251;
    QTest::newRow("LC_CTYPE over LANG")
        << unset << QByteArray("pl_PL") << unset << QByteArray("ru_RU") << 1250;
    QTest::newRow("LC_ALL over LC_CTYPE and LANG")
        << QByteArray("el_GR") << QByteArray("pl_PL") << unset << QByteArray("ru_RU") << 1253;
    QTest::newRow("LC_MESSAGES does not count")
        << unset << unset << QByteArray("pl_PL") << QByteArray("ru_RU") << 1251;
    QTest::newRow("LC_MESSAGES does not count over LC_CTYPE")
        << unset << QByteArray("tr_TR") << QByteArray("pl_PL") << unset << 1254;
    QTest::newRow("an empty LC_ALL counts as unset")
        << QByteArray("") << unset << unset << QByteArray("tr_TR") << 1254;
    QTest::newRow("an empty LC_CTYPE counts as unset")
        << unset << QByteArray("") << unset << QByteArray("he_IL") << 1255;
    QTest::newRow("nothing set") << unset << unset << unset << unset << 1252;
  }
  void userCodePageFollowsLocaleVariables() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcCtype);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(int, codePage);
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"};
    const QByteArray values[] = {lcAll, lcCtype, lcMessages, lang};
    QByteArray saved[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
      // Every variable is set or removed for each row, so the locale of the machine running the
      // test cannot leak into the result.
      saved[i] = qgetenv(names[i]);
      SetOrUnset(names[i], values[i]);
    }
    // The result is kept and the environment restored before the comparison, because a failing
    // QCOMPARE returns at once and would leave this row's locale to the tests after it.
    const int found = mctest::UserCodePage();
    for (std::size_t i = 0; i < std::size(names); ++i) SetOrUnset(names[i], saved[i]);
    QCOMPARE(found, codePage);
  }

  // Valid UTF-8 wins whatever the page; one bad sequence and the whole line is read in the code
  // page instead.
  void decodes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8 Russian stays UTF-8 under a western page")
        << QByteArray("Привет") << 1252 << "Привет";
    QTest::newRow("UTF-8 Russian stays UTF-8 under 1251")
        << QByteArray("Привет") << 1251 << "Привет";
    // These bytes cannot pass for UTF-8: 0xCF opens a two-byte sequence, but 0xF0 is no
    // continuation byte. The page therefore decides, and the next row reads them differently.
    QTest::newRow("CP1251 Russian") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << 1251 << "Привет";
    QTest::newRow("the same bytes under 1252")
        << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << 1252 << "Ïðèâåò";
    QTest::newRow("CP1250 Polish") << QByteArray("\xb3\xf3\x9c\xe6") << 1250 << "łóść";
    QTest::newRow("CP1253 Greek") << QByteArray("\xe1\xe2\xe3") << 1253 << "αβγ";
    QTest::newRow("CP1255 Hebrew") << QByteArray("\xf9\xec\xe5\xed") << 1255 << "שלום";
    QTest::newRow("CP874 Thai") << QByteArray("\xa1\xa2") << 874 << "กข";
    QTest::newRow("CP1252 euro sign") << QByteArray("5 \x80") << 1252 << "5 €";
    QTest::newRow("ASCII is the same everywhere") << QByteArray("Q&A\t1") << 1251 << "Q&A\t1";
    QTest::newRow("empty") << QByteArray("") << 1251 << "";
    // 0xC0 0xAF would be "/" spelt in two bytes, a form UTF-8 forbids, so both bytes are read as
    // CP1252 letters.
    QTest::newRow("overlong UTF-8 is not UTF-8") << QByteArray("\xc0\xaf") << 1252 << "À¯";
    // The three bytes would encode U+D800, half of a surrogate pair. Read as CP1251 they are "н",
    // a no-break space and "Ђ".
    QTest::newRow("a UTF-8 surrogate is not UTF-8")
        << QByteArray("\xed\xa0\x80") << 1251 << QString::fromUtf8("н\xC2\xA0Ђ");
    // 0xD0 lacks its second byte, so the line falls back to CP1251, where it is "Р"; it is neither
    // dropped nor replaced.
    QTest::newRow("a line ending inside a UTF-8 sequence is not UTF-8")
        << QByteArray("abc\xd0") << 1251 << "abcР";
    QTest::newRow("a byte the page leaves undefined becomes U+FFFD")
        << QByteArray("a\x98z") << 1251 << QString::fromUtf8("a\xEF\xBF\xBDz");
    QTest::newRow("NUL reaches the label, which cuts there")
        << QByteArray("a\0b", 3) << 1251 << QString::fromUtf8("a\0b", 3);
  }
  void decodes() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, codePage);
    QFETCH(QString, shown);
    QCOMPARE(mctest::ShownText(bytes.toStdString(), codePage), shown);
  }

  // A line longer than the bound is shown by its first kMaxShownBytes bytes, never cut inside a
  // UTF-8 sequence, and what lies beyond the bound has no say in how it is decoded.
  void longLinesAreCutAtTheBound_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("shown");
    // 10 * 2^20 = 10485760 bytes; the rows using it expect a cut, so it has to stay well above
    // kMaxShownBytes.
    const std::size_t big = 10u << 20;
    QTest::newRow("10 MB of ASCII")
        << QByteArray::fromStdString(Repeat("a", big)) << 1252 << QString(kMaxShownBytes, u'a');
    // ASCII in front moves the bound to after each byte of a sequence but its last in turn.
    for (const std::string_view character : {"я", "€", "😀"}) {
      for (std::size_t inside = 1; inside < character.size(); ++inside) {
        // Picks the ASCII run so that the bound falls `inside` bytes into a character. Were the
        // bound 100, with 3-byte characters and inside = 2, lead would be 98 % 3 = 2 and whole 98
        // / 3 = 32: 2 + 96 = 98 bytes are shown and the 2 bytes of the split character dropped.
        const std::size_t lead = (kMaxShownBytes - inside) % character.size();
        const std::size_t whole = (kMaxShownBytes - lead) / character.size();
        QTest::addRow("bound after byte %zu of a %zu-byte sequence", inside, character.size())
            << QByteArray::fromStdString(Repeat("a", lead) +
                                         Repeat(character, big / character.size()))
            << 1252 << QString::fromStdString(Repeat("a", lead) + Repeat(character, whole));
      }
    }
    // The letter takes two bytes, so the 0xFF sits at twice the bound and only half of
    // kMaxShownBytes letters appear. If it counted, the line would be read as CP1251 and come out
    // as different text.
    QTest::newRow("invalid UTF-8 past the bound does not matter")
        << QByteArray::fromStdString(Repeat("я", kMaxShownBytes) + "\xff") << 1251
        << QString(kMaxShownBytes / 2, u'я');
    // 0xFF never occurs in UTF-8 and is one letter in CP1251, so here each byte up to the bound
    // gives one character.
    QTest::newRow("CP1251 bytes are cut at the bound as well")
        << QByteArray::fromStdString(Repeat("\xff", big)) << 1251 << QString(kMaxShownBytes, u'я');
  }
  void longLinesAreCutAtTheBound() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, codePage);
    QFETCH(QString, shown);
    QCOMPARE(mctest::ShownText(bytes.toStdString(), codePage), shown);
  }
};

// Only strings are handled, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(ShownTextTest)
#include "ShownTextTest.moc"
