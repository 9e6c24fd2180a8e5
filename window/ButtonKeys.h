// The keys that press the test window's button, the keys a box takes, and how X is asked to
// repeat held keys.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <set>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace mctest {

// The keys that press a push button, the same on every desktop: Space (on release) and Enter or
// Return (on press) while the button has the focus. Qt leaves the list to the platform theme, and
// GNOME-like themes add Enter to it while others do not.
//
// A held key presses the button once. Its repeats come marked as such, or as presses of a key that
// is still down (see AskForPressOnlyKeyRepeat below); which keys are down is followed in every
// window of the application, so a key held since an error box had the focus is still held once the
// button has it.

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

// A box takes only keys pressed while it is up: a key held from before it came up (the Enter that
// pressed the button whose error the box shows) does not press its button with its repeats, nor
// does any repeat; a new press of the same key does, once the key has come up.
//
// A key may come up while the box is not yet the focused window, and Qt drops a key event for a
// window that a modal box blocks before any filter sees it: the X server's own key releases are
// followed instead.
class TBoxKeys : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // Filters the application's key events for `box`; the filter belongs to the box. The keys down
  // now are asked of the X server, where the application runs on one.
  explicit TBoxKeys(QWidget& box);
  ~TBoxKeys() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& box_;
  std::set<std::uint32_t> held_;  // X key codes down since before the box, not released since
};

// How a held key reaches the program on X11: as repeated presses of a key that is still down.
// Left alone, X sends a release before each repeated press, and Qt tells such a release from the
// key coming up only by the press already queued behind it; a busy program may not have read that
// press yet, and then a held key looks like many quick taps.

// Asks the X server, when the application runs on one, to repeat held keys as presses only.
void AskForPressOnlyKeyRepeat();

}  // namespace mctest
