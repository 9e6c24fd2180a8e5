// SIGTERM, SIGINT and SIGHUP reach the message loop as a Qt signal instead of ending the process.
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

#include "QuitSignals.h"

class QuitSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void signalReachesTheLoop_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void signalReachesTheLoop() {
    QFETCH(int, signal);
    mctest::TQuitSignals quitSignals;
    QSignalSpy received(&quitSignals, &mctest::TQuitSignals::Received);
    QCOMPARE(::raise(signal), 0);
    QVERIFY(received.wait(5000));
    QCOMPARE(received.count(), 1);
  }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "QuitSignalsTest.moc"
