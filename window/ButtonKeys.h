// The keys that press a push button, the same on every desktop: Space (on release) and Enter or
// Return (on press) while the button has the focus. Qt leaves the list to the platform theme, and
// GNOME-like themes add Enter to it while others do not.
#pragma once

#include <QObject>

class QAbstractButton;

namespace mctest {

class TButtonKeys : public QObject {
  Q_OBJECT

 public:
  // Filters `button`'s key events; the filter belongs to the button.
  explicit TButtonKeys(QAbstractButton& button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractButton& button_;
};

}  // namespace mctest
