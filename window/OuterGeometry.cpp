#include "OuterGeometry.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mctest {

QRect OnScreen(const QRect& outer, const QRect& screen) {
  if (screen.isEmpty() || screen.contains(outer)) return outer;
  const QSize size = outer.size().boundedTo(screen.size());
  return QRect(QPoint(std::clamp(outer.left(), screen.left(), screen.right() + 1 - size.width()),
                      std::clamp(outer.top(), screen.top(), screen.bottom() + 1 - size.height())),
               size);
}

namespace {

// How long after placing the frame a window manager may still move it on its own, and how often
// it is put back then: a window manager that insists has the last word.
constexpr int kSettlingMs = 2000;
constexpr int kPutBacks = 2;

// The atom `name` on the application's X connection, 0 where it has none.
std::uint32_t XAtom(const char* name) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
  if (connection == nullptr) return 0;  // Wayland, or the offscreen platform
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const std::uint32_t atom = reply == nullptr ? 0 : reply->atom;
  std::free(reply);
  return atom;
}

// Whether two places differ by more than a logical pixel, which a fractional scale may round.
bool Apart(const QPoint& a, const QPoint& b) { return (a - b).manhattanLength() > 2; }

}  // namespace

TOuterGeometry::TOuterGeometry(QWidget& window, const QRect& outer)
    : QObject(&window), window_(window), outer_(outer), frameExtents_(XAtom("_NET_FRAME_EXTENTS")) {
  Place(frame_);
  window.installEventFilter(this);
  if (frameExtents_ != 0) QCoreApplication::instance()->installNativeEventFilter(this);
}

TOuterGeometry::~TOuterGeometry() {
  // The window, being destroyed, drops its own event filters.
  if (watching_ && frameExtents_ != 0 && QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool TOuterGeometry::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!watching_ || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
  const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
  if (property->atom == frameExtents_ && window_.internalWinId() == property->window) {
    // Qt learns of the new frame from this very event, after the filter.
    QMetaObject::invokeMethod(this, &TOuterGeometry::Refit, Qt::QueuedConnection);
  }
  return false;
}

bool TOuterGeometry::eventFilter(QObject* watched, QEvent* event) {
  const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
  if (watched == &window_ && moved) Refit();
  return false;
}

void TOuterGeometry::Refit() {
  // A maximised or full-screen window may lose its borders: that is no new frame to fit.
  if (!watching_ || window_.windowHandle() == nullptr ||
      window_.windowState() != Qt::WindowNoState) {
    return;
  }
  // The window's own margins, not the widget's, which are read again only at a move or resize.
  const QMargins frame = window_.windowHandle()->frameMargins();
  const QRect inner = window_.geometry();
  const QRect outer = inner.marginsAdded(frame);
  if (frame == frame_) {
    if (!settling_.hasExpired() && putBacks_ < kPutBacks &&
        Apart(outer.topLeft(), placed_.topLeft())) {
      ++putBacks_;
      MoveFrame();
    }
    return;
  }
  // A new frame at a size the program did not ask for: the window manager sets the size
  // itself (a tiling one does), and a resize back would be refused while Qt took it as done,
  // leaving the rest of the window unpainted. From then on the window manager decides.
  if (inner.size() != asked_) {
    StopWatching();
    return;
  }
  Place(frame);
}

void TOuterGeometry::Place(const QMargins& frame) {
  frame_ = frame;
  placed_ = OnScreen(outer_, window_.screen()->availableGeometry());
  asked_ = placed_.size().shrunkBy(frame);
  putBacks_ = 0;
  settling_.setRemainingTime(kSettlingMs);
  window_.resize(asked_);
  MoveFrame();
}

void TOuterGeometry::MoveFrame() {
  // QWidget::move compares with the frame it last heard of, which may be none where the window
  // manager framed a window already shown: to it the frame is in place. The window itself asks.
  if (window_.windowHandle() != nullptr && window_.isVisible()) {
    window_.windowHandle()->setFramePosition(placed_.topLeft());
  } else {
    window_.move(placed_.topLeft());
  }
}

void TOuterGeometry::StopWatching() {
  if (!watching_) return;
  watching_ = false;
  window_.removeEventFilter(this);
  if (frameExtents_ != 0) QCoreApplication::instance()->removeNativeEventFilter(this);
}

}  // namespace mctest
