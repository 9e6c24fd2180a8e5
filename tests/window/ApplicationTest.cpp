// The application object: an exception that a handler throws becomes an error box captioned with
// the application title, and the program goes on.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <new>
#include <stdexcept>

#include "Application.h"
#include "IoError.h"
#include "Label.h"
#include "ScratchDir.h"
#include "StrToInt.h"
#include "TestRun.h"
#include "Unit1.h"

namespace {

QMessageBox* OpenErrorBox() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// A button whose handler throws `error` on every click, counting them.
class TThrowingButton : public QPushButton {
 public:
  explicit TThrowingButton(std::exception_ptr error) {
    connect(this, &QPushButton::clicked, this, [this, error] {
      mctest::RunHandler([this, error] {
        ++clicks;
        std::rethrow_exception(error);
      });
    });
  }
  int clicks = 0;
};

}  // namespace

Q_DECLARE_METATYPE(std::exception_ptr)

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void handlerErrorBecomesErrorBox_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("conversion error gets its dot")
        << std::make_exception_ptr(mctest::EConvertError("'abc' is not a valid integer value"))
        << "'abc' is not a valid integer value.";
    QTest::newRow("I/O error") << std::make_exception_ptr(mctest::EInOutError(112))
                               << "I/O error 112.";
    QTest::newRow("a failed allocation says so in words")
        << std::make_exception_ptr(std::bad_alloc()) << "Out of memory.";
    QTest::newRow("any standard exception")
        << std::make_exception_ptr(std::runtime_error("odd,")) << "odd,";
    // A pasted answer of any size is quoted: the box shows the start, up to its limits.
    const std::string quoted(2 * mctest::TApplication::kBoxTextLimit, '7');
    QTest::newRow("a long text is cut")
        << std::make_exception_ptr(mctest::EConvertError(quoted))
        << QString::fromStdString(quoted).left(mctest::TApplication::kBoxTextLimit) + u'\u2026';
    // A long pasted answer: its quoted text is cut, the reason after it never.
    const QString reason = "' is not a valid integer value.";
    const qsizetype answerShown = mctest::TApplication::kBoxTextLimit - reason.size() - 1;
    QTest::newRow("a long quoted answer is cut inside the quotes")
        << std::make_exception_ptr(
               mctest::EConvertError("'" + quoted + "' is not a valid integer value"))
        << "'" + QString(answerShown, u'7') + u'\u2026' + reason;
    QTest::newRow("a quote inside the answer is the answer's")
        << std::make_exception_ptr(
               mctest::EConvertError("'it' 's " + quoted + "' is not a valid integer value"))
        << "'it' 's " + QString(answerShown - 7, u'7') + u'\u2026' + reason;
    std::string answerLines;
    for (int i = 0; i < 40; ++i) answerLines += "7\n";
    QTest::newRow("a quoted answer of many lines is cut at the last line shown")
        << std::make_exception_ptr(
               mctest::EConvertError("'" + answerLines + "' is not a valid integer value"))
        << "'" +
               QString::fromStdString(answerLines)
                   .left(2 * mctest::TApplication::kBoxLineLimit - 1) +
               u'\u2026' + reason;
    QTest::newRow("a quoted answer that fits is whole")
        << std::make_exception_ptr(mctest::EConvertError("'" + quoted.substr(0, 900) +
                                                         "' is not a valid integer value"))
        << "'" + QString(900, u'7') + reason;
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\n";
    QTest::newRow("many lines are cut at the last line shown")
        << std::make_exception_ptr(std::runtime_error(lines))
        << QString::fromStdString(lines).left(5 * mctest::TApplication::kBoxLineLimit - 1) +
               u'\u2026';
    // U+1F600 is two UTF-16 units; the cut never splits one.
    const std::string emoji =
        std::string(mctest::TApplication::kBoxTextLimit - 1, 'x') + "\U0001F600";
    QTest::newRow("no half character")
        << std::make_exception_ptr(std::runtime_error(emoji + "tail"))
        << QString::fromStdString(emoji).left(mctest::TApplication::kBoxTextLimit - 1) + u'\u2026';
    const std::string fits(mctest::TApplication::kBoxTextLimit - 1, 'y');  // and its "."
    QTest::newRow("a text that fits is whole")
        << std::make_exception_ptr(std::runtime_error(fits)) << QString::fromStdString(fits + ".");
  }
  void handlerErrorBecomesErrorBox() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, text);
    TThrowingButton button(error);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(button.clicks, 1);
    QTRY_VERIFY(OpenErrorBox() != nullptr);
    QMessageBox* box = OpenErrorBox();
    QCOMPARE(box->windowTitle(), static_cast<mctest::TApplication*>(qApp)->Title());
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(box->parentWidget(), nullptr);  // the application's, not a window's
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(OpenErrorBox() == nullptr);
    // The loop went on and the handler's button still works.
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(button.clicks, 2);
    QTRY_VERIFY(OpenErrorBox() != nullptr);
    OpenErrorBox()->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(OpenErrorBox() == nullptr);
  }

  void titleIsTheProgramFileName() {
    QCOMPARE(static_cast<mctest::TApplication*>(qApp)->Title(), QString("Applicationtest"));
  }

  // A mistyped answer: the box, and after OK the same block still on show, the press not counted.
  void mistypedAnswerKeepsTheBlock() {
    mctest::testing::TWorkDir dir;
    mctest::testing::WriteFile(
        "base.in", mctest::testing::Lines({"Q1", "a1", "b1", "c1", "Q2", "a2", "b2", "c2"}));
    mctest::TTestRun run;
    run.Start();
    {
      mctest::TForm1 form(run);
      form.show();
      QVERIFY(QTest::qWaitForWindowActive(&form));
      auto* button = form.findChild<QPushButton*>("Button1");
      auto* label1 = form.findChild<mctest::TLabel*>("Label1");
      QTest::mouseClick(button, Qt::LeftButton);
      QTest::keyClicks(form.findChild<QLineEdit*>("otvet"), "abc");
      QTest::mouseClick(button, Qt::LeftButton);
      QTRY_VERIFY(OpenErrorBox() != nullptr);
      QCOMPARE(OpenErrorBox()->text(), QString("'abc' is not a valid integer value."));
      OpenErrorBox()->button(QMessageBox::Ok)->click();
      QTRY_VERIFY(OpenErrorBox() == nullptr);
      QCOMPARE(label1->text(), QString("Q1"));
      QCOMPARE(run.PressCount(), 1);
      QVERIFY(form.isVisible());
    }
    run.Finish();
    QCOMPARE(mctest::testing::ReadFile("results.txt"), std::string());
  }
};

// QTEST_MAIN would make a plain QApplication; this test is about the program's own.
int main(int argc, char* argv[]) {
  mctest::TApplication application(argc, argv);
  ApplicationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ApplicationTest.moc"
