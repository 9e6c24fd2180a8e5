// SIGTERM, SIGINT and SIGHUP reach the message loop as a Qt signal instead of ending the process,
// whenever they come: before the loop's watcher exists, while it does, and after it is gone.
#include <QDialog>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include "ProcessEdge.h"

class QuitSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { mctest::CatchQuitSignals(); }

  void signalReachesTheLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("beforeWatcher");
    for (const auto& [name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT},
                                       std::pair{"SIGHUP", SIGHUP}}) {
      QTest::addRow("%s while watched", name) << signal << false;
      QTest::addRow("%s before the watcher exists", name) << signal << true;
    }
  }
  void signalReachesTheLoop() {
    QFETCH(int, signal);
    QFETCH(bool, beforeWatcher);
    if (beforeWatcher) QCOMPARE(::raise(signal), 0);
    mctest::TQuitSignals quitSignals;
    QSignalSpy received(&quitSignals, &mctest::TQuitSignals::Received);
    if (!beforeWatcher) QCOMPARE(::raise(signal), 0);
    QVERIFY(received.wait(5000));
    QCOMPARE(received.count(), 1);
  }

  void signalWithoutWatcherIsOnlyNoted() {
    { mctest::TQuitSignals gone; }
    QCOMPARE(::raise(SIGTERM), 0);  // the process lives on
    mctest::TQuitSignals quitSignals;
    QSignalSpy received(&quitSignals, &mctest::TQuitSignals::Received);
    QVERIFY(received.wait(5000));
  }

  void dialogEndsOnSignal() {
    mctest::TQuitSignals quitSignals;
    QDialog dialog;
    QTimer::singleShot(0, [] { ::raise(SIGHUP); });
    mctest::ExecUntilQuit(dialog, quitSignals);  // would never return without the signal
    QVERIFY(!dialog.isVisible());
  }
};

QTEST_MAIN(QuitSignalsTest)
#include "QuitSignalsTest.moc"
