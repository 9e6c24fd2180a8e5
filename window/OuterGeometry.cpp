#include "OuterGeometry.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace mctest {

QRect OnScreen(const QRect& outer, const QRect& screen) {
  if (screen.isEmpty() || screen.contains(outer)) return outer;
  const QSize size = outer.size().boundedTo(screen.size());
  return QRect(QPoint(std::clamp(outer.left(), screen.left(), screen.right() + 1 - size.width()),
                      std::clamp(outer.top(), screen.top(), screen.bottom() + 1 - size.height())),
               size);
}

TOuterGeometry::TOuterGeometry(QWidget& window, const QRect& outer)
    : QObject(&window), window_(window), outer_(outer) {
  Place(frame_);
  window.installEventFilter(this);
}

bool TOuterGeometry::eventFilter(QObject* watched, QEvent* event) {
  const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
  // A maximised or full-screen window may lose its borders: that is no new frame to fit.
  if (watched == &window_ && moved && window_.windowState() == Qt::WindowNoState) {
    const QRect inner = window_.geometry();
    const QRect outer = window_.frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (frame == frame_) return false;
    // A new frame at a size the program did not ask for: the window manager sets the size
    // itself (a tiling one does), and a resize back would be refused while Qt took it as done,
    // leaving the rest of the window unpainted. From then on the window manager decides.
    if (inner.size() != asked_) {
      window_.removeEventFilter(this);
      return false;
    }
    Place(frame);
  }
  return false;
}

void TOuterGeometry::Place(const QMargins& frame) {
  frame_ = frame;
  const QRect outer = OnScreen(outer_, window_.screen()->availableGeometry());
  asked_ = outer.size().shrunkBy(frame);
  window_.resize(asked_);
  window_.move(outer.topLeft());
}

}  // namespace mctest
