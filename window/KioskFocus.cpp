#include "KioskFocus.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>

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

// Whether the X server has a window manager: a client that redirects the root window's children,
// or one that names its window in _NET_SUPPORTING_WM_CHECK (that window naming itself too).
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
  // A window manager that has gone leaves the root's property naming a window that is no more.
  const xcb_window_t named = CheckWindow(connection, atom->atom, root);
  return named != XCB_WINDOW_NONE && CheckWindow(connection, atom->atom, named) == named;
}

}  // namespace

TKioskFocus::TKioskFocus(QWidget& window) : QObject(&window), window_(window) {
  window.installEventFilter(this);
}

bool TKioskFocus::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Show) {
    window_.removeEventFilter(this);
    // The offscreen platform answers for X11 too, without a connection. Where no window manager
    // takes _NET_ACTIVE_WINDOW, Qt sets the X focus itself, once the window is mapped.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection != nullptr && !WindowManagerRuns(connection)) window_.activateWindow();
  }
  return false;
}

}  // namespace mctest
