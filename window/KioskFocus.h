// The keyboard for the windows shown on an X server that no window manager runs.
#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <QPointer>
#include <QWindow>

class QWidget;

namespace mctest {

// With no window manager X gives the keys to whichever window is under the pointer, and the
// pointer starts in the middle of the screen, below the window on a large one: nothing could be
// typed until the mouse moved. And when a window that had the keyboard goes (an error box), X
// hands the keyboard to the root window, where every key is lost, wherever the pointer is. So
// there the program does what a window manager would: each of its windows takes the keyboard
// once it is on the screen, and the test window takes it back when a box that had it closes. A
// window manager decides the focus on its own and is left to it, as is Wayland.
class TKioskFocus : public QObject {
  Q_OBJECT

 public:
  // Watches the application's windows for `window`, the main one; the object belongs to it.
  explicit TKioskFocus(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QPointer<QWindow> shown_;  // a window shown and not yet on the screen
};

// Whether a window manager runs on the X server: a client redirects the root window's children,
// or the root's _NET_SUPPORTING_WM_CHECK names a window that names itself there too (a window
// manager that died leaves the root's naming a window that is no more).
bool WindowManagerRuns(xcb_connection_t* connection);

}  // namespace mctest
