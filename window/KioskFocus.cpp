#include "KioskFocus.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <utility>

namespace mctest {

namespace {

template <typename Reply>
using TReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
TReply<Reply> Owned(Reply* reply) {
  return TReply<Reply>(reply, &std::free);
}

// The window that `window`'s _NET_SUPPORTING_WM_CHECK names, or none.
xcb_window_t CheckWindow(xcb_connection_t* connection, xcb_atom_t check, xcb_window_t window) {
  const auto reply = Owned(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!reply || xcb_get_property_value_length(reply.get()) != sizeof(xcb_window_t)) {
    return XCB_WINDOW_NONE;
  }
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// The connection to the X server, or none (Wayland; the offscreen platform answers for X11 too,
// without a connection).
xcb_connection_t* X11Connection() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

// Whether no window has the keyboard: X gave it to the root window, or to none.
bool KeyboardLost(xcb_connection_t* connection) {
  const auto focus =
      Owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  return focus && (focus->focus == root || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
                   focus->focus == XCB_WINDOW_NONE);
}

// Gives `window` the keyboard where no window manager runs to decide, and with `ifLost` only
// where no other window has it. Set by the program itself, not asked of a window manager through
// Qt: one that died may have left its _NET_SUPPORTED behind.
void TakeKeyboard(const QWindow& window, bool ifLost) {
  xcb_connection_t* connection = X11Connection();
  if (connection == nullptr || WindowManagerRuns(connection)) return;
  if (ifLost && !KeyboardLost(connection)) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const auto attributes = Owned(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, id), nullptr));
  // X refuses the focus to a window that is not on the screen.
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return;
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  xcb_flush(connection);
}

}  // namespace

bool WindowManagerRuns(xcb_connection_t* connection) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto attributes = Owned(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, root), nullptr));
  if (attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0) {
    return true;
  }
  constexpr char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
  const auto atom = Owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof kCheck - 1, kCheck), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const xcb_window_t named = CheckWindow(connection, atom->atom, root);
  return named != XCB_WINDOW_NONE && CheckWindow(connection, atom->atom, named) == named;
}

TKioskFocus::TKioskFocus(QWidget& window) : QObject(&window), window_(window) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool TKioskFocus::eventFilter(QObject* watched, QEvent* event) {
  const auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
  const bool window = widget != nullptr && widget->isWindow();
  switch (event->type()) {
    case QEvent::Show:
      // The widget is shown before X maps it; its window takes the keyboard once exposed. Not a
      // menu or a tooltip: a menu takes the keyboard by itself, a tooltip never does.
      if (window && (widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog)) {
        shown_ = widget->windowHandle();
      }
      break;
    case QEvent::Expose:
      if (watched == shown_ && shown_->isExposed()) {
        TakeKeyboard(*std::exchange(shown_, nullptr), false);
      }
      break;
    case QEvent::Hide:
      // Once the hiding is done, X has been asked to unmap the box, and has handed its keyboard
      // on by the time it tells where the keyboard is.
      if (window && widget != &window_) {
        QMetaObject::invokeMethod(
            this,
            [this] {
              if (window_.isVisible()) TakeKeyboard(*window_.windowHandle(), true);
            },
            Qt::QueuedConnection);
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace mctest
