// The texts of the error boxes and the application title that captions them.
#include <QFileInfo>
#include <QtTest>

#include <exception>
#include <new>
#include <stdexcept>

#include "FailureReports.h"
#include "IoError.h"
#include "StrToInt.h"

// An exception_ptr lets errors of unrelated classes share one column and keeps the class each was
// thrown as.
Q_DECLARE_METATYPE(std::exception_ptr)

class ErrorTextTest : public QObject {
  Q_OBJECT

 private slots:
  // The last byte alone decides, read as unsigned: above 46 it gets a dot, otherwise the text
  // stays. "I/O error 112" ends in '2', which is 50, so a dot follows; "a-" ends in 45 and is left
  // alone.
  void errorBoxAddsDotAfterBytesAbove46_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("conversion error") << QByteArray("'abc' is not a valid integer value")
                                      << QByteArray("'abc' is not a valid integer value.");
    QTest::newRow("I/O error ends in a digit")
        << QByteArray("I/O error 112") << QByteArray("I/O error 112.");
    QTest::newRow("empty stays empty") << QByteArray("") << QByteArray("");
    QTest::newRow("a dot (46) gets no second") << QByteArray("Done.") << QByteArray("Done.");
    QTest::newRow("a slash (47) gets one") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("a hyphen (45) gets none") << QByteArray("a-") << QByteArray("a-");
    QTest::newRow("a comma gets none") << QByteArray("a,") << QByteArray("a,");
    QTest::newRow("an exclamation mark gets none") << QByteArray("a!") << QByteArray("a!");
    QTest::newRow("a space gets none") << QByteArray("a ") << QByteArray("a ");
    QTest::newRow("a tab gets none") << QByteArray("a\t") << QByteArray("a\t");
    QTest::newRow("a colon (58) gets one") << QByteArray("a:") << QByteArray("a:.");
    QTest::newRow("a quote (39) gets none") << QByteArray("'a'") << QByteArray("'a'");
    // The last letter ends in byte 0xB0, which is 176 unsigned and so gets the dot. As a signed
    // char it would be -80 and get none.
    QTest::newRow("a byte above 127 counts unsigned")
        << QByteArray("Ошибка") << QByteArray("Ошибка.");
  }
  void errorBoxAddsDotAfterBytesAbove46() {
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(mctest::ErrorBoxText(message.toStdString())), text);
  }

  // The address is padded with zeros to sixteen upper-case hex digits, so 0x4a1b2c reads
  // 00000000004A1B2C. The message goes on a second line, and a dot it already ends with is not
  // doubled.
  void startupErrorText_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("module");
    QTest::addColumn<quint64>("address");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing question file")
        << "EInOutError"
        << "mctest" << quint64(0x4a1b2c) << "File not found"
        << "Exception EInOutError in module mctest at 00000000004A1B2C.\nFile not found.";
    QTest::newRow("a message with its own dot gets no second")
        << "EInOutError"
        << "mctest" << quint64(0) << "Stopped."
        << "Exception EInOutError in module mctest at 0000000000000000.\nStopped.";
    QTest::newRow("a message ending in a digit")
        << "EInOutError"
        << "mctest" << quint64(0x10) << "I/O error 1013"
        << "Exception EInOutError in module mctest at 0000000000000010.\nI/O error 1013.";
    // A comma is 44, so the error box's rule would leave "a," as it is, but here the dot is added.
    // The address has all 64 bits set and fills the sixteen digits without padding.
    QTest::newRow("a comma still gets a dot, unlike in the error box")
        << "Exception"
        << "prog" << quint64(0xffffffffffffffff) << "a,"
        << "Exception Exception in module prog at FFFFFFFFFFFFFFFF.\na,.";
  }
  void startupErrorText() {
    QFETCH(QString, kind);
    QFETCH(QString, module);
    QFETCH(quint64, address);
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(mctest::StartupErrorText(
                 kind.toStdString(), module.toStdString(), address, message.toStdString())),
             text);
  }

  // The kind is the bare class name without its namespace: mctest::EInOutError gives "EInOutError"
  // and std::bad_alloc gives "bad_alloc".
  void exceptionKindIsTheClassName_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("kind");
    QTest::newRow("I/O error") << std::make_exception_ptr(mctest::EInOutError(2)) << "EInOutError";
    QTest::newRow("conversion error")
        << std::make_exception_ptr(mctest::EConvertError("x")) << "EConvertError";
    QTest::newRow("standard library error")
        << std::make_exception_ptr(std::bad_alloc()) << "bad_alloc";
  }
  void exceptionKindIsTheClassName() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, kind);
    // Rethrowing is how the object behind an exception_ptr is reached. Catching by reference
    // avoids slicing, so ExceptionKind still sees the derived class and not just std::exception.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& caught) {
      QCOMPARE(QString::fromStdString(mctest::ExceptionKind(caught)), kind);
    }
  }

  // The name is cut at its first dot, then everything after the first character is lowered:
  // "McTest.exe" becomes "McTest", then "Mctest". The first character keeps its case, whichever it
  // is.
  void applicationTitle_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::newRow("lower case stays") << "mctest"
                                      << "mctest";
    QTest::newRow("all but the first lowered") << "MCTEST"
                                               << "Mctest";
    QTest::newRow("cut at the dot") << "McTest.exe"
                                    << "Mctest";
    QTest::newRow("cut at the first of several dots") << "my.test.bin"
                                                      << "my";
    QTest::newRow("first character kept lower") << "mcTEST"
                                                << "mctest";
    // Lowering must work on Unicode letters, not on ASCII alone.
    QTest::newRow("Cyrillic") << "ТЕСТ.bin"
                              << "Тест";
    // Cutting at a dot in first place would leave an empty title, so such a name is not cut at
    // all, not even at a later dot, as the next row shows.
    QTest::newRow("a leading dot keeps the whole name") << ".hidden"
                                                        << ".hidden";
    QTest::newRow("kept whole, all but the first lowered") << ".Hidden.BIN"
                                                           << ".hidden.bin";
    QTest::newRow("empty") << ""
                           << "";
  }
  void applicationTitle() {
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(mctest::ApplicationTitle(fileName), title);
  }

  // Every byte of a lost answer can be read back from its quoted form: printable ASCII and
  // whole UTF-8 characters stand as they are, all else is escaped.
  void quotedAnswer_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quoted");
    QTest::newRow("empty") << QByteArray("", 0) << QByteArray("\"\"");
    QTest::newRow("quote and backslash")
        << QByteArray("a \"b\" \\c", 8) << QByteArray("\"a \\\"b\\\" \\\\c\"");
    QTest::newRow("tab, line feed, carriage return")
        << QByteArray("\x09\x0a\x0d", 3) << QByteArray("\"\\t\\n\\r\"");
    // The explicit length matters here: without it the leading NUL would end the text at once.
    // Escapes have two upper-case hex digits.
    QTest::newRow("NUL, other controls and DEL")
        << QByteArray("\x00\x01\x1f\x7f", 4) << QByteArray("\"\\x00\\x01\\x1F\\x7F\"");
    QTest::newRow("Cyrillic, CJK and a 4-byte character")
        << QByteArray("Ёлка 水 😀") << QByteArray("\"Ёлка 水 😀\"");
    // U+0085 and U+009F are well-formed UTF-8 but still control characters, so both their bytes
    // are escaped. U+00A0, the first code point past that range, stands as it is.
    QTest::newRow("C1 control in UTF-8, then no-break space")
        << QByteArray("\xc2\x85\xc2\x9f\xc2\xa0", 6)
        << QByteArray("\"\\xC2\\x85\\xC2\\x9F\xc2\xa0\"");
    // 0xD0 opens a two-byte character but a space follows, and 0x80 continues a character that
    // nothing opened. The space between them stays plain.
    QTest::newRow("lone lead and continuation bytes")
        << QByteArray("\xd0 \x80", 3) << QByteArray("\"\\xD0 \\x80\"");
    // These are the first two of the three bytes of 水, the character that stands whole in a row
    // above.
    QTest::newRow("sequence cut at the end")
        << QByteArray("\xe6\xb0", 2) << QByteArray("\"\\xE6\\xB0\"");
    // These two bytes would decode to U+0000, which has a one-byte form, so UTF-8 forbids them.
    QTest::newRow("overlong NUL") << QByteArray("\xc0\x80", 2) << QByteArray("\"\\xC0\\x80\"");
    // Would decode to U+002F, the slash, in three bytes where one is enough.
    QTest::newRow("overlong 3-byte")
        << QByteArray("\xe0\x80\xaf", 3) << QByteArray("\"\\xE0\\x80\\xAF\"");
    // Would decode to U+D800, the first surrogate, which UTF-8 may not encode.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80", 3)
                               << QByteArray("\"\\xED\\xA0\\x80\"");
    // Would decode to U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("\xf4\x90\x80\x80", 4) << QByteArray("\"\\xF4\\x90\\x80\\x80\"");
    // The input is written in octal because a hex escape in a C++ literal takes in every hex digit
    // after it, here the a and b too. The quoted form has just two digits per escape, so it reads
    // back as 0xFF, then "ab".
    QTest::newRow("hex digits after an escape stay apart")
        << QByteArray("\377ab") << QByteArray("\"\\xFFab\"");
  }
  void quotedAnswer() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quoted);
    QCOMPARE(QByteArray::fromStdString(mctest::QuotedAnswer(text.toStdString())), quoted);
  }

  // The path passed in names another file on purpose: the result must come from the running
  // executable, not from the argument.
  void programFileNameIsTheRunningFile() {
    QCOMPARE(QString::fromStdString(mctest::ProgramFileName("/elsewhere/other-name")),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  }
};

// No window is needed, but applicationFilePath does need the QCoreApplication that this main
// creates.
QTEST_GUILESS_MAIN(ErrorTextTest)
#include "ErrorTextTest.moc"
