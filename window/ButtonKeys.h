// The keys that press a push button, the same on every desktop: Space (on release) and Enter or
// Return (on press) while the button has the focus. Qt leaves the list to the platform theme, and
// GNOME-like themes add Enter to it while others do not.
//
// A held key presses the button once. Its repeats come marked as such, or as presses of a key that
// is still down (see KeyRepeat.h); which keys are down is followed in every window of the
// application, so a key held since an error box had the focus is still held once the button has it.
#pragma once

#include <QObject>

#include <set>

class QAbstractButton;
class QKeyEvent;

namespace mctest {

class TButtonKeys : public QObject {
  Q_OBJECT

 public:
  // Filters the application's key events for `button`; the filter belongs to the button.
  explicit TButtonKeys(QAbstractButton& button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NoteKey(const QKeyEvent& key);
  bool Press(const QKeyEvent& key, bool repeat);

  QAbstractButton& button_;
  std::set<int> down_;   // keys pressed in a window of the application and not released since
  bool repeat_ = false;  // whether the key event on its way from its window to a widget repeats
};

}  // namespace mctest
