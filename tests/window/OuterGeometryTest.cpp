// Where the window's frame goes: the designed place and size where they fit on the screen, the
// whole frame on the screen where they do not, and back to the design after maximising.
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "OuterGeometry.h"

namespace {

const QRect kDesigned(148, 204, 1039, 471);

// A window of the designed size, to be placed by TOuterGeometry once shown.
class TPlacedWindow : public QWidget {
 public:
  TPlacedWindow() {
    resize(kDesigned.size());
    new mctest::TOuterGeometry(*this, kDesigned);
  }
  QRect Screen() const { return screen()->availableGeometry(); }
};

}  // namespace

class OuterGeometryTest : public QObject {
  Q_OBJECT

 private slots:
  void frameOnScreen_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("fits: as designed") << QRect(0, 0, 1280, 1024) << kDesigned;
    QTest::newRow("fits exactly to the right and bottom edges")
        << QRect(0, 0, 1187, 675) << kDesigned;
    QTest::newRow("one pixel too narrow for the place: moved left")
        << QRect(0, 0, 1186, 1024) << QRect(147, 204, 1039, 471);
    QTest::newRow("too short for the place: moved up")
        << QRect(0, 0, 1280, 600) << QRect(148, 129, 1039, 471);
    QTest::newRow("a panel above: moved down under it")
        << QRect(0, 250, 1280, 774) << QRect(148, 250, 1039, 471);
    QTest::newRow("twice the scale on 1280x1024: as wide as the screen, moved up")
        << QRect(0, 0, 640, 512) << QRect(0, 41, 640, 471);
    QTest::newRow("twice the scale on 1920x1080: moved left and up")
        << QRect(0, 0, 960, 540) << QRect(0, 69, 960, 471);
    QTest::newRow("smaller both ways: the whole screen")
        << QRect(0, 0, 400, 300) << QRect(0, 0, 400, 300);
    QTest::newRow("a second screen to the right")
        << QRect(1280, 0, 800, 600) << QRect(1280, 129, 800, 471);
    QTest::newRow("no screen known: as designed") << QRect() << kDesigned;
  }
  void frameOnScreen() {
    QFETCH(QRect, screen);
    QFETCH(QRect, placed);
    QCOMPARE(mctest::OnScreen(kDesigned, screen), placed);
  }

  // The offscreen platform's screen, 1280x1024 (screen.json), divided by the scale it runs at.
  void windowFrameInsideTheScreen() {
    TPlacedWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.Screen();
    qInfo("screen %dx%d, frame at %d,%d %dx%d", screen.width(), screen.height(),
          window.frameGeometry().x(), window.frameGeometry().y(), window.frameGeometry().width(),
          window.frameGeometry().height());
    QTRY_COMPARE(window.frameGeometry(), mctest::OnScreen(kDesigned, screen));
    QVERIFY(screen.contains(window.frameGeometry()));
  }

  // Maximised before its frame was ever fitted: restored, the window still gets the designed
  // outer size, which a frame seen while maximised must not have replaced.
  void firstShownMaximisedThenRestored() {
    TPlacedWindow window;
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMaximized());
    const QRect screen = window.Screen();
    QTRY_COMPARE(window.frameGeometry().size(), screen.size());
    window.showNormal();
    QTRY_COMPARE(window.frameGeometry(), mctest::OnScreen(kDesigned, screen));
  }
};

QTEST_MAIN(OuterGeometryTest)
#include "OuterGeometryTest.moc"
