// The test window as a user meets it: its controls as designed, the keys, the texts the run hands
// it, and how it ends; driven through a real test run in a temporary directory.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AccessibleEvents.h"
#include "Label.h"
#include "ScratchDir.h"
#include "ShownText.h"
#include "TestRun.h"
#include "Unit1.h"

using mctest::TLabel;
using mctest::testing::Lines;

namespace {

const std::string kEightBlocks = Lines({
    "Q1", "a1", "b1", "c1", "Q2", "a2", "b2", "c2", "Q3", "a3", "b3", "c3", "Q4", "a4", "b4", "c4",
    "Q5", "a5", "b5", "c5", "Q6", "a6", "b6", "c6", "Q7", "a7", "b7", "c7", "Q8", "a8", "b8", "c8",
});

enum TRepeats { kMarkedPresses, kMarkedReleasesAndPresses, kPressesOfAKeyStillDown };
constexpr std::pair<TRepeats, const char*> kRepeatKinds[] = {
    {kMarkedPresses, "marked presses"},
    {kMarkedReleasesAndPresses, "marked releases and presses"},
    {kPressesOfAKeyStillDown, "presses of a key still down"},
};

// A started run on `questions` and its window, shown and active.
class TOpenForm {
 public:
  explicit TOpenForm(std::string_view questions = kEightBlocks) {
    mctest::testing::WriteFile("base.in", questions);
    run_.Start();
    form_ = std::make_unique<mctest::TForm1>(run_);
    form_->show();
  }
  ~TOpenForm() {
    form_.reset();
    run_.Finish();
  }

  bool Active() { return QTest::qWaitForWindowActive(form_.get()); }
  bool Exposed() { return QTest::qWaitForWindowExposed(form_.get()); }
  mctest::TForm1& Form() { return *form_; }
  mctest::TTestRun& Run() { return run_; }
  std::string Results() const { return mctest::testing::ReadFile("results.txt"); }

  template <class T>
  T& Control(const char* name) {
    T* control = form_->findChild<T*>(name);
    if (control == nullptr) qFatal("no control %s", name);
    return *control;
  }
  TLabel& Label1() { return Control<TLabel>("Label1"); }
  TLabel& Label2() { return Control<TLabel>("Label2"); }
  QLineEdit& Otvet() { return Control<QLineEdit>("otvet"); }
  QPushButton& Button1() { return Control<QPushButton>("Button1"); }

  // A key as the keyboard sends it: to the window, which hands it to the focused control.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(form_->windowHandle(), key, modifiers);
  }
  void Press() { QTest::mouseClick(&Button1(), Qt::LeftButton); }
  // The controls that tell the block whenever they take the focus.
  std::vector<QWidget*> Telling() { return {&Otvet(), &Button1()}; }
  void KeyDown(Qt::Key key) {
    QTest::sendKeyEvent(QTest::Press, form_->windowHandle(), key, QChar(), Qt::NoModifier);
  }
  void KeyUp(Qt::Key key) {
    QTest::sendKeyEvent(QTest::Release, form_->windowHandle(), key, QChar(), Qt::NoModifier);
  }
  // One repeat of a held key, as the platform delivers it. Marked repeats go to the focused
  // control itself, as QTest cannot mark the key events it sends to a window.
  void Repeat(Qt::Key key, TRepeats repeats) {
    if (repeats == kPressesOfAKeyStillDown) return KeyDown(key);
    QWidget* focused = form_->focusWidget();  // also while the window is not active
    if (repeats == kMarkedReleasesAndPresses) {
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(focused, &release);
    }
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(focused, &press);
  }

 private:
  mctest::testing::TWorkDir dir_;
  mctest::TTestRun run_;
  std::unique_ptr<mctest::TForm1> form_;
};

}  // namespace

class FormTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Under GNOME-like themes a plain push button takes Enter too; Button1 must not care.
    QWidget window;
    QPushButton plain(&window);
    int clicks = 0;
    connect(&plain, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    plain.setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    qInfo("A plain QPushButton %s Enter under this theme.", clicks > 0 ? "takes" : "ignores");
  }

  void controlsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // A label with a text fits it: only its position binds. Label2 has none yet: its designed
    // size holds too.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1") << "Label1"
                            << "mctest::TLabel" << QRect(120, 136, 0, 0)
                            << "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ";
    QTest::newRow("Label2") << "Label2"
                            << "mctest::TLabel" << QRect(16, 160, 9, 13) << "";
    QTest::newRow("otvet") << "otvet"
                           << "QLineEdit" << QRect(24, 208, 89, 21) << "";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton" << QRect(104, 296, 201, 65) << "ДАЛЕЕ";
  }
  void controlsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TOpenForm open;
    QWidget& control = open.Control<QWidget>(qPrintable(name));
    QCOMPARE(control.metaObject()->className(), className);
    QCOMPARE(control.property("text").toString(), text);
    QCOMPARE(control.font().family(), QString("MS Sans Serif"));
    QCOMPARE(control.font().pixelSize(), 11);
    // Positions are in the window's client area.
    QCOMPARE(control.mapTo(&open.Form(), QPoint(0, 0)), geometry.topLeft());
    if (!geometry.size().isEmpty()) QCOMPARE(control.size(), geometry.size());
  }

  void windowAsDesigned() {
    TOpenForm open;
    QVERIFY(open.Active());
    mctest::TForm1& form = open.Form();
    QCOMPARE(form.objectName(), QString("Form1"));
    QCOMPARE(form.windowTitle(), QString("Тест"));
    // The frame counts: the offscreen platform draws one of 2 pixels a side.
    QTRY_COMPARE(form.frameGeometry(), QRect(148, 204, 1039, 471));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(form.minimumSize(), QSize(0, 0));
    QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(!open.Button1().isDefault());
    QCOMPARE(open.Run().AnswerText(), std::string("1"));  // building the window changed nothing
  }

  void focusAndTabOrder_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("focused");
    QTest::newRow("starts in otvet") << QList<int>{} << "otvet";
    QTest::newRow("Tab to Button1") << QList<int>{Qt::Key_Tab} << "Button1";
    QTest::newRow("Tab, Tab back to otvet") << QList<int>{Qt::Key_Tab, Qt::Key_Tab} << "otvet";
    QTest::newRow("Backtab to Button1") << QList<int>{Qt::Key_Backtab} << "Button1";
  }
  void focusAndTabOrder() {
    QFETCH(QList<int>, keys);
    QFETCH(QString, focused);
    TOpenForm open;
    QVERIFY(open.Active());
    for (int key : keys) open.Key(static_cast<Qt::Key>(key));
    QVERIFY(QApplication::focusWidget() != nullptr);
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
  }

  void enteringOtvet_data() {
    QTest::addColumn<bool>("byTab");
    QTest::addColumn<QString>("selected");
    QTest::newRow("Tab in selects all") << true << "12";
    QTest::newRow("a click selects nothing") << false << "";
  }
  void enteringOtvet() {
    QFETCH(bool, byTab);
    QFETCH(QString, selected);
    TOpenForm open;
    QVERIFY(open.Active());
    QTest::keyClicks(&open.Otvet(), "12");
    open.Key(Qt::Key_Tab);
    if (byTab) {
      open.Key(Qt::Key_Tab);
    } else {
      QTest::mouseClick(&open.Otvet(), Qt::LeftButton);
    }
    QCOMPARE(QApplication::focusWidget(), &open.Otvet());
    QCOMPARE(open.Otvet().selectedText(), selected);
  }

  // Only a click, Space or Enter on the focused Button1 presses it.
  void keys_data() {
    QTest::addColumn<QString>("focusOn");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::newRow("Enter in otvet does nothing") << "otvet" << int(Qt::Key_Return) << 0 << 0;
    QTest::newRow("keypad Enter in otvet does nothing")
        << "otvet" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0;
    QTest::newRow("Esc in otvet does nothing") << "otvet" << int(Qt::Key_Escape) << 0 << 0;
    QTest::newRow("Enter on Button1 presses") << "Button1" << int(Qt::Key_Return) << 0 << 1;
    QTest::newRow("keypad Enter on Button1 presses")
        << "Button1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("Space on Button1 presses") << "Button1" << int(Qt::Key_Space) << 0 << 1;
    QTest::newRow("Esc on Button1 does nothing") << "Button1" << int(Qt::Key_Escape) << 0 << 0;
    QTest::newRow("a letter on Button1 does nothing") << "Button1" << int(Qt::Key_A) << 0 << 0;
  }
  void keys() {
    QFETCH(QString, focusOn);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, presses);
    TOpenForm open;
    QVERIFY(open.Exposed());  // keys reach the focused control without activation too
    open.Control<QWidget>(qPrintable(focusOn)).setFocus();
    open.Key(static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(open.Run().PressCount(), presses);
    QCOMPARE(open.Label1().text(), presses == 0 ? QString("ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ") : "Q1");
    QVERIFY(open.Form().isVisible());
  }

  // While a key is held, the platform repeats it: as presses or (Qt on X11 by default) as pairs of
  // a release and a press, both marked auto-repeat; or, where the program asks X for presses only,
  // as unmarked presses of a key that is still down.
  void heldKeyPressesOnce_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("repeats");
    const std::pair<const char*, int> keys[] = {{"Enter", Qt::Key_Return},
                                                {"Space", Qt::Key_Space}};
    for (const auto& [keyName, key] : keys) {
      for (const auto& [repeats, what] : kRepeatKinds) {
        QTest::addRow("%s, repeated as %s", keyName, what) << key << int(repeats);
      }
    }
  }
  void heldKeyPressesOnce() {
    QFETCH(int, key);
    QFETCH(int, repeats);
    TOpenForm open;
    QVERIFY(open.Exposed());  // keys reach the focused control without activation too
    open.Button1().setFocus();
    open.KeyDown(Qt::Key(key));
    for (int i = 0; i < 3; ++i) open.Repeat(Qt::Key(key), TRepeats(repeats));
    QCOMPARE(open.Run().PressCount(), key == Qt::Key_Space ? 0 : 1);  // Space presses on release
    open.KeyUp(Qt::Key(key));
    QCOMPARE(open.Run().PressCount(), 1);
  }

  // Pressed while the answer box had the focus, a key is still held when the focus moves on.
  void keyHeldSinceAnotherControlHadTheFocusDoesNotPress_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
  }
  void keyHeldSinceAnotherControlHadTheFocusDoesNotPress() {
    QFETCH(int, key);
    TOpenForm open;
    QVERIFY(open.Exposed());
    open.KeyDown(Qt::Key(key));
    open.Button1().setFocus();
    for (int i = 0; i < 3; ++i) open.Repeat(Qt::Key(key), kPressesOfAKeyStillDown);
    open.KeyUp(Qt::Key(key));
    QCOMPARE(open.Run().PressCount(), 0);
  }

  void clickPressesAndShowsTheBlock() {
    TOpenForm open;
    open.Press();
    QCOMPARE(open.Label1().text(), QString("Q1"));
    QCOMPARE(open.Label2().text(), QString("a1 b1 c1"));
    open.Press();
    QCOMPARE(open.Label1().text(), QString("Q2"));
    QCOMPARE(open.Label2().text(), QString("a2 b2 c2"));
    QCOMPARE(open.Results(), std::string("a1\r\n"));  // answer text "1" until otvet changes
  }

  // Every change the user makes hands the whole text to the run; the program's own do not.
  void userChangesReachTheRun_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<QString>("answerText");
    using K = QList<QKeyCombination>;
    QTest::newRow("typing") << "23" << K{} << "23";
    QTest::newRow("Backspace") << "23" << K{Qt::Key_Backspace} << "2";
    QTest::newRow("Delete") << "23" << K{Qt::Key_Home, Qt::Key_Delete} << "3";
    QTest::newRow("cut") << "23" << K{Qt::CTRL | Qt::Key_A, Qt::CTRL | Qt::Key_X} << "";
    QTest::newRow("paste") << "2" << K{Qt::CTRL | Qt::Key_V} << "2pasted";
    QTest::newRow("undo") << "23" << K{Qt::CTRL | Qt::Key_Z} << "";
    QTest::newRow("undo, then redo")
        << "23" << K{Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::SHIFT | Qt::Key_Z} << "23";
    QTest::newRow("a space is kept") << " 3 " << K{} << " 3 ";
  }
  void userChangesReachTheRun() {
    QFETCH(QString, typed);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QString, answerText);
    TOpenForm open;
    QVERIFY(open.Active());
    QApplication::clipboard()->setText("pasted");
    QTest::keyClicks(&open.Otvet(), typed);
    for (QKeyCombination key : keys) open.Key(key.key(), key.keyboardModifiers());
    QCOMPARE(open.Otvet().text(), answerText);
    QCOMPARE(QString::fromStdString(open.Run().AnswerText()), answerText);
  }

  // The box sets no limit of its own: a pasted number longer than Qt's default maxLength (32767)
  // reaches the run whole, and is the number it reads.
  void longPastedNumberIsKeptWhole_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("recorded");
    QTest::newRow("32,768 characters") << QString(32767, u'0') + u'2' << QByteArray("b1\r\n");
    QTest::newRow("100,000 characters, a leading space")
        << u' ' + QString(99998, u'0') + u'3' << QByteArray("c1\r\n");
  }
  void longPastedNumberIsKeptWhole() {
    QFETCH(QString, pasted);
    QFETCH(QByteArray, recorded);
    TOpenForm open;
    QVERIFY(open.Active());
    QApplication::clipboard()->setText(pasted);
    open.Key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(open.Otvet().text(), pasted);
    QCOMPARE(QString::fromStdString(open.Run().AnswerText()), pasted);
    open.Press();
    open.Press();
    QCOMPARE(QByteArray::fromStdString(open.Results()), recorded);
  }

  // Loading the form fires no handler; a change made through the box's own interface (as a
  // screen reader makes it) reaches the run like typing.
  void loadingFiresNoHandlerButEveryLaterChangeDoes() {
    TOpenForm open;
    QCOMPARE(open.Run().AnswerText(), std::string("1"));
    open.Otvet().setText("3");
    QCOMPARE(open.Run().AnswerText(), std::string("3"));
    open.Otvet().clear();
    QCOMPARE(open.Run().AnswerText(), std::string());
  }

  // What the labels show of the run's lines; the result file still gets every byte.
  void shownLines_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("questions");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answers");
    QTest::newRow("UTF-8") << QByteArray("ru_RU.UTF-8") << QByteArray("Вопрос\nда\nнет\nне знаю\n")
                           << "Вопрос"
                           << "да нет не знаю";
    QTest::newRow("CP1251 under a Russian locale")
        << QByteArray("ru_RU.UTF-8") << QByteArray("\xc2\xee\xef\xf0\xee\xf1\n\xe4\xe0\nx\ny\n")
        << "Вопрос"
        << "да x y";
    QTest::newRow("empty answers keep both spaces")
        << QByteArray("C") << QByteArray("q\n\n\n\n") << "q"
        << "  ";
    QTest::newRow("an answer cut at a NUL stays cut, the next ones still show")
        << QByteArray("C") << QByteArray("q\na\0x\nb\nc\n", 10) << "q"
        << "a b c";
    QTest::newRow("an empty first answer still gets both spaces")
        << QByteArray("C") << QByteArray("q\n\nb\nc\n") << "q"
        << " b c";
    QTest::newRow("ampersands are markup")
        << QByteArray("C") << QByteArray("Q&A\n&&\nb\nc\n") << "Q&A"
        << "&& b c";
  }
  void shownLines() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, questions);
    QFETCH(QString, question);
    QFETCH(QString, answers);
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", locale);
    TOpenForm open(questions.toStdString());
    qputenv("LC_ALL", saved);
    open.Press();
    QCOMPARE(open.Label1().text(), question);
    QCOMPARE(open.Label2().text(), answers);
    open.Press();  // records answer 1 of the block on show
    const std::string answer1 = questions.toStdString().substr(questions.indexOf('\n') + 1);
    QCOMPARE(open.Results(), answer1.substr(0, answer1.find('\n')) + "\r\n");
  }

  // The content is exactly as wide as its controls reach, so the scroll bar comes exactly when a
  // line reaches past the client area: at the designed size, or with the window made as wide as
  // the line's end (overhang 0) or one pixel less.
  void scrollBarOnlyForALineWiderThanTheWindow_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("overhang");  // -1: the window at its designed size
    QTest::addColumn<bool>("scrollBar");
    QTest::newRow("short line") << 20 << -1 << false;
    QTest::newRow("line wider than the window") << 400 << -1 << true;
    QTest::newRow("line ends at the client area's edge") << 50 << 0 << false;
    QTest::newRow("line one pixel past the edge") << 50 << 1 << true;
  }
  void scrollBarOnlyForALineWiderThanTheWindow() {
    QFETCH(int, length);
    QFETCH(int, overhang);
    QFETCH(bool, scrollBar);
    TOpenForm open(Lines({std::string(static_cast<std::size_t>(length), 'W'), "a", "b", "c"}));
    QVERIFY(open.Active());
    auto& area = open.Control<QScrollArea>("scrollArea");
    QVERIFY(!area.horizontalScrollBar()->isVisible());
    open.Press();
    if (overhang >= 0) {
      const int width = open.Label1().geometry().right() + 1 - overhang;
      open.Form().resize(width, open.Form().height());
      QTRY_COMPARE(area.viewport()->width(), width);
      QTRY_COMPARE(area.horizontalScrollBar()->maximum(), overhang);
    }
    QTRY_COMPARE(area.horizontalScrollBar()->isVisible(), scrollBar);
    QVERIFY(!area.verticalScrollBar()->isVisible());
    QCOMPARE(open.Label1().pos(), QPoint(120, 136));
  }

  // A line far wider than an X window may be (32767 pixels) is kept whole, and the scroll bar at
  // its end shows its last characters.
  void longLineIsKeptAndReachable_data() {
    QTest::addColumn<QString>("question");
    QTest::newRow("19,997 narrow letters and END") << QString(19997, u'i') + "END";
    QTest::newRow("9,000 two-byte letters and END") << QString(9000, u'ж') + "END";
  }
  void longLineIsKeptAndReachable() {
    QFETCH(QString, question);
    TOpenForm open(Lines({question.toStdString(), "a", "b", "c"}));
    open.Press();
    QCOMPARE(open.Label1().text(), question);
    QCOMPARE(open.Label1().width(), open.Label1().fontMetrics().horizontalAdvance(question));
    auto& area = open.Control<QScrollArea>("scrollArea");
    QScrollBar& bar = *area.horizontalScrollBar();
    bar.setValue(bar.maximum());
    const QRect end = open.Label1().geometry().adjusted(open.Label1().width() - 40, 0, 0, 0);
    QVERIFY(area.viewport()->rect().contains(end.translated(-bar.value(), 0)));
    // What the viewport shows there is END as the label draws it, not the background.
    const QImage shown = area.viewport()->grab(end.translated(-bar.value(), 0)).toImage();
    const QImage drawn = open.Label1()
                             .grab(QRect(open.Label1().width() - 40, 0, 40, open.Label1().height()))
                             .toImage();
    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
             drawn.convertToFormat(QImage::Format_RGB32));
  }

  // Functional only: bench/WindowBench.cpp prints how long showing such a line takes.
  void tenMegabyteLinesAreShownCutAndRecordedWhole() {
    const std::string huge(10u << 20, 'x');
    TOpenForm open(Lines({huge, huge, "b", "c"}));
    open.Press();
    // Cut where the labels are as wide as they grow, well before the bound on the bytes they get.
    for (TLabel* label : {&open.Label1(), &open.Label2()}) {
      const QString shown = label->text();
      QVERIFY(shown.size() < static_cast<qsizetype>(mctest::kMaxShownBytes));
      // The answers' label may end in the blank that joins the next answer.
      QCOMPARE(shown.trimmed(), QString(shown.trimmed().size(), u'x'));
      QVERIFY(label->width() <= TLabel::kMaxWidth);
      QVERIFY(label->width() >
              TLabel::kMaxWidth - 2 * label->fontMetrics().horizontalAdvance(u'x'));
    }
    open.Press();
    QCOMPARE(open.Results(), huge + "\r\n");
  }

  // The block as `control` tells it whenever it takes the focus: where Qt has announcements, in
  // its name after its caption, which stays first; before that, as its description.
  static QString Told(const QWidget& control) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    const QString name = control.accessibleName();
    const QString caption =
        qobject_cast<const QPushButton*>(&control) != nullptr ? "ДАЛЕЕ. " : "Номер ответа. ";
    return name.startsWith(caption) ? name.mid(caption.size()) : "no caption: " + name;
#else
    return control.accessibleDescription();
#endif
  }

  // What a screen reader is told at a press. Where Qt has announcements: the focused control's
  // new name, told once, and nothing announced, so it is said once; with neither control focused,
  // one announcement. Before that, wherever the focus is, a shown notification, with what the
  // press recorded as its name and the block as its one child, the line that Orca 43 brailles,
  // each told changed before the show.
  static QString ToldAtThePress(const mctest::testing::TAccessibleEvents& events, TOpenForm& open) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    const auto announced = events.Of(QAccessible::Announcement);
    for (QWidget* control : open.Telling()) {
      if (!control->hasFocus()) continue;
      if (!announced.empty()) return QStringLiteral("announced as well");
      const auto named = events.Of(QAccessible::NameChanged, control).size();
      if (named != 1u) return QStringLiteral("the focused control named %1 times").arg(named);
      return Told(*control);
    }
    if (announced.size() != 1u) return QStringLiteral("%1 announcements").arg(announced.size());
    if (announced[0].object->parent() != &open.Form()) return QStringLiteral("not from the window");
    return announced[0].message;
#else
    const QWidget& form = open.Form();
    const auto shown = events.Of(QAccessible::ObjectShow);
    if (shown.size() != 1u) return QStringLiteral("%1 notifications").arg(shown.size());
    QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(shown[0].object);
    if (shown[0].role != QAccessible::Notification || notification->parent()->object() != &form ||
        notification->childCount() != 1) {
      return QStringLiteral("not a notification of the window with one line");
    }
    QAccessibleInterface* line = notification->child(0);
    if (line->role() != QAccessible::StaticText || line->parent()->object() != shown[0].object ||
        notification->indexOfChild(line) != 0) {
      return QStringLiteral("no line of static text");
    }
    // Told changed before the show, so a screen reader that keeps texts reads the new ones.
    if (events.Of(QAccessible::NameChanged, shown[0].object).size() != 1u ||
        events.Of(QAccessible::NameChanged, line->object()).size() != 1u) {
      return QStringLiteral("the new texts not told");
    }
    const QString recorded = notification->text(QAccessible::Name);
    return (recorded.isEmpty() ? QString() : recorded + u' ') + line->text(QAccessible::Name);
#endif
  }

  // Orca speaks neither a label's new name nor a new description when it changes: at each press
  // what it recorded and the new block are told, and the two controls that take the focus tell
  // the block, said as it is numbered for the candidate.
  void eachPressTellsWhatItRecordedAndTheNewBlock_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("told");
    QTest::newRow("first press") << ""
                                 << "";
    QTest::newRow("answer 2") << "2"
                              << "Записан ответ 2, b1. ";
    QTest::newRow("untouched box: answer 1") << ""
                                             << "Записан ответ 1, a1. ";
    QTest::newRow("number outside 1-3") << "4"
                                        << "Ответ не записан. ";
  }
  void eachPressTellsWhatItRecordedAndTheNewBlock() {
    QFETCH(QString, typed);
    QFETCH(QString, told);
    MCTEST_REQUIRE_ACCESSIBILITY();
    TOpenForm open;
    mctest::testing::TAccessibleEvents events;
    const QString instruction =
        "ДЛЯ НАЧАЛА НАЖМИТЕ ДАЛЕЕ. Чтобы перейти к кнопке ДАЛЕЕ, нажмите Tab, чтобы нажать её, "
        "пробел. На каждый вопрос введите номер ответа, нажмите Tab и пробел. Shift Tab "
        "возвращает в поле ответа.";
    for (QWidget* control : open.Telling()) QCOMPARE(Told(*control), instruction);
    const bool first = QTest::currentDataTag() == QLatin1String("first press");
    if (!first) open.Press();
    if (!typed.isEmpty()) open.Otvet().setText(typed);
    events.Clear();
    open.Press();
    const QString block =
        first ? "Вопрос 1. Q1. 1, a1. 2, b1. 3, c1." : "Вопрос 2. Q2. 1, a2. 2, b2. 3, c2.";
    QCOMPARE(ToldAtThePress(events, open), told + block);
    for (QWidget* control : open.Telling()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
      // What was recorded only where it was just said.
      QCOMPARE(Told(*control), (control->hasFocus() ? told : QString()) + block);
#else
      QCOMPARE(Told(*control), block);
#endif
    }
  }

  // The eighth block says it is the last; the ninth press says the end, and the window stays a
  // moment for the screen reader to fetch it.
  void lastBlockAndTheEndAreTold() {
    MCTEST_REQUIRE_ACCESSIBILITY();
    TOpenForm open;
    mctest::testing::TAccessibleEvents events;
    for (int press = 1; press <= 8; ++press) open.Press();
    QVERIFY2(Told(open.Button1())
                 .endsWith("Вопрос 8, последний. Q8. 1, a8. 2, b8. 3, c8. "
                           "Следующее нажатие ДАЛЕЕ окончит тест."),
             qPrintable(Told(open.Button1())));
    events.Clear();
    open.Otvet().setText("3");
    open.Press();
    QCOMPARE(ToldAtThePress(events, open), QString("Записан ответ 3, c8. Тест окончен."));
    QVERIFY(open.Form().isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!open.Form().isVisible(), 5000);
    QCOMPARE(open.Results(), std::string("a1\r\na2\r\na3\r\na4\r\na5\r\na6\r\na7\r\nc8\r\n"));
  }

  // Orca 48 speaks a new name of the focused control at once and brailles it anew, and reads a
  // name afresh at every focus, where it says a description it read in the last 2 s again, the
  // block before: where Qt has announcements, the focused button's name tells what the press by
  // its key recorded and the new block, after its caption, the box's the block; nothing is in a
  // description. The focus leaving the button tells nothing new.
  void focusedButtonTellsThePressInItsName() {
    TOpenForm open;
    QVERIFY(open.Active());
    open.Press();
    open.Otvet().setText("2");
    open.Button1().setFocus();
    QVERIFY(open.Button1().hasFocus());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&open.Button1(), &space);
    QKeyEvent released(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&open.Button1(), &released);
    const QString block = "Вопрос 2. Q2. 1, a2. 2, b2. 3, c2.";
    QCOMPARE(open.Label1().text(), QString("Q2"));
    for (int focus = 0; focus < 2; ++focus) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
      QCOMPARE(open.Button1().accessibleName(), "ДАЛЕЕ. Записан ответ 2, b1. " + block);
      QCOMPARE(open.Otvet().accessibleName(), "Номер ответа. " + block);
      for (QWidget* control : open.Telling()) QCOMPARE(control->accessibleDescription(), QString());
#else
      for (QWidget* control : open.Telling()) QCOMPARE(control->accessibleDescription(), block);
#endif
      open.Otvet().setFocus();
      QVERIFY(open.Otvet().hasFocus());
    }
  }

  void pressThatShowsNoNewBlockTellsNothing() {
    MCTEST_REQUIRE_ACCESSIBILITY();
    TOpenForm open;
    open.Press();
    open.Otvet().setText("x");
    mctest::testing::TAccessibleEvents events;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a valid integer"));
    open.Press();  // the error only, as no block follows
    QCOMPARE(events.Of(QAccessible::ObjectShow).size(), 0u);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QCOMPARE(events.Of(QAccessible::Announcement).size(), 0u);
#endif
    for (QWidget* control : open.Telling()) {
      QCOMPARE(events.Of(QAccessible::NameChanged, control).size(), 0u);
      QCOMPARE(Told(*control), QString("Вопрос 1. Q1. 1, a1. 2, b1. 3, c1."));
    }
  }

  void ninthPressClosesTheWindow() {
    TOpenForm open;
    QVERIFY(open.Active());
    for (int press = 1; press <= 8; ++press) open.Press();
    QVERIFY(open.Form().isVisible());
    QCOMPARE(open.Label1().text(), QString("Q8"));
    open.Press();
    QVERIFY(!open.Form().isVisible());
    QCOMPARE(open.Results(), std::string("a1\r\na2\r\na3\r\na4\r\na5\r\na6\r\na7\r\na8\r\n"));
  }
};

QTEST_MAIN(FormTest)
#include "FormTest.moc"
