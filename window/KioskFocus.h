// The keyboard for a window shown on an X server that no window manager runs.
#pragma once

#include <QObject>

class QWidget;

namespace mctest {

// With no window manager X gives the keys to whichever window is under the pointer, and the
// pointer starts in the middle of the screen, below the window on a large one: nothing could be
// typed until the mouse moved. So when the window is first shown there, it takes the focus
// itself. A window manager decides the focus on its own and is left to it, as is Wayland.
class TKioskFocus : public QObject {
  Q_OBJECT

 public:
  // Watches `window` for its first show; the object belongs to the window.
  explicit TKioskFocus(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
};

}  // namespace mctest
