// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the session) as a Qt signal on the main
// thread, so that they end the program by its ordinary exit steps. The handler only writes to a
// pipe; the message loop reads it.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace mctest {

class TQuitSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers. One object at a time.
  explicit TQuitSignals(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~TQuitSignals() override;

 signals:
  void Received();

 private:
  void Drain();

  QSocketNotifier* notifier_;
};

}  // namespace mctest
