// Puts a window's outer frame, not just its client area, at a designed place and size.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <cstdint>

class QWidget;

namespace mctest {

// The frame's size is known only once the window manager has decorated the window, which it does
// after the window is shown: each time the frame margins change, the client area is resized to
// the designed outer size less the frame, and the frame moved to the designed place. Without a
// window manager there is no frame and the window itself has the designed geometry. The user's
// own moves and resizes, and maximising, are left alone. On Wayland the compositor places the
// window and the move does nothing; the frame is Qt's own title bar, or none where the compositor
// draws one, and a kiosk compositor's maximising is left alone like any other. A window manager
// that gives the window a size of its own when it frames it (a tiling one) has the last word.
// Where the designed frame does not fit on the screen (a large scale, a small screen), it is
// moved, and if need be made smaller, to lie whole on the screen: the window's scroll bars show
// what the smaller window cannot.
class TOuterGeometry : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // Places `window` now and watches it; the object belongs to the window.
  TOuterGeometry(QWidget& window, const QRect& outer);
  ~TOuterGeometry() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refit();
  void Place(const QMargins& frame);
  void MoveFrame();  // to where Place put it
  void StopWatching();

  QWidget& window_;
  const QRect outer_;
  QMargins frame_;
  QSize asked_;              // the client area's size that Place last asked for
  QRect placed_;             // the frame's geometry that Place last asked for
  int putBacks_ = 0;         // how often the frame was put back since Place
  QDeadlineTimer settling_;  // until when a frame seen elsewhere is the window manager's doing
  std::uint32_t frameExtents_ = 0;  // the atom _NET_FRAME_EXTENTS, 0 off X11
  bool watching_ = true;
};

// `outer` where it lies whole on `screen` (or the screen is empty), else moved onto it, each side
// no further than it must, and cut down to the screen's size where it is larger.
QRect OnScreen(const QRect& outer, const QRect& screen);

}  // namespace mctest
