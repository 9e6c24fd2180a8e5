// A press kept away from the window's thread: the window is shown what it would have been shown
// directly, in the same order, and the press's error comes after.
#include <QtTest>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordedPress.h"
#include "ShownText.h"

using mctest::kMaxShownBytes;
using mctest::TRecordedPress;
using mctest::TTextLine;

namespace {

constexpr int kCodePage = 1251;

// What a window was asked, one entry a call.
class TCallLog : public mctest::TTestWindow {
 public:
  void ShowQuestion(const TTextLine& text) override { calls.push_back("question " + text); }
  void ShowAnswers(const TTextLine& first) override { calls.push_back("answers " + first); }
  void AppendAnswer(const TTextLine& next) override { calls.push_back("append " + next); }
  void EndProgram() override { calls.push_back("end"); }

  std::vector<std::string> calls;
};

class TShownQuestion : public TCallLog {
 public:
  void ShowQuestion(const TTextLine& text) override { shown = mctest::ShownText(text, kCodePage); }
  QString shown;
};

}  // namespace

class RecordedPressTest : public QObject {
  Q_OBJECT

 private slots:
  void shownAsTheWholeLine_data() {
    QTest::addColumn<QByteArray>("line");
    const QByteArray bound(static_cast<qsizetype>(kMaxShownBytes), 'x');
    QTest::newRow("short") << QByteArray("Вопрос 1");
    QTest::newRow("exactly the bound") << bound;
    QTest::newRow("one byte past the bound") << bound + 'y';
    // A character that the bound splits is left out whole, not decoded as another code page.
    QTest::newRow("two-byte character across the bound") << bound.left(bound.size() - 1) + "Ж";
    QTest::newRow("three-byte character across the bound") << bound.left(bound.size() - 2) + "€z";
    QTest::newRow("four-byte character across the bound")
        << bound.left(bound.size() - 1) + "\xF0\x9F\x98\x80";
    QTest::newRow("code page bytes, far past the bound") << bound + QByteArray(100000, '\xC0');
  }
  void shownAsTheWholeLine() {
    QFETCH(QByteArray, line);
    const TTextLine text = line.toStdString();
    TRecordedPress press;
    press.ShowQuestion(text);
    TShownQuestion window;
    press.ShowIn(window);
    QCOMPARE(window.shown, mctest::ShownText(text, kCodePage));
  }

  void callsInOrderThenTheError() {
    TRecordedPress press;
    press.ShowQuestion("Q2");
    press.ShowAnswers("a2");
    press.AppendAnswer("b2");
    press.AppendAnswer("c2");
    press.KeepError(std::make_exception_ptr(std::runtime_error("answer not written")));
    TCallLog window;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, press.ShowIn(window));
    const std::vector<std::string> expected = {"question Q2", "answers a2", "append b2",
                                               "append c2"};
    QCOMPARE(window.calls, expected);
    // Both are forgotten: the next press starts from nothing.
    press.EndProgram();
    TCallLog next;
    press.ShowIn(next);
    QCOMPARE(next.calls, std::vector<std::string>{"end"});
  }
};

QTEST_APPLESS_MAIN(RecordedPressTest)
#include "RecordedPressTest.moc"
