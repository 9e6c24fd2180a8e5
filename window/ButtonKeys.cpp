#include "ButtonKeys.h"

// The XKB header names a member "explicit"; Qt includes it the same way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace mctest {

TButtonKeys::TButtonKeys(QAbstractButton& button) : QObject(&button), button_(button) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool TButtonKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationStateChange) {
    // A key released while another application has the keyboard is never seen coming up.
    const auto* change = static_cast<QApplicationStateChangeEvent*>(event);
    if (change->applicationState() != Qt::ApplicationActive) down_.clear();
    return false;
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  const auto& key = *static_cast<QKeyEvent*>(event);
  if (watched->isWindowType()) {
    NoteKey(key);  // a key event reaches its window first, then the focused widget
    return false;
  }
  if (watched != &button_) return false;
  return Press(key, std::exchange(repeat_, false) || key.isAutoRepeat());
}

void TButtonKeys::NoteKey(const QKeyEvent& key) {
  if (key.isAutoRepeat()) {
    repeat_ = true;
  } else if (key.type() == QEvent::KeyPress) {
    repeat_ = !down_.insert(key.key()).second;
  } else {
    repeat_ = false;
    down_.erase(key.key());
  }
}

bool TButtonKeys::Press(const QKeyEvent& key, bool repeat) {
  const bool press = key.type() == QEvent::KeyPress;
  switch (key.key()) {
    case Qt::Key_Space:
      // Held down, the button shows pressed; it clicks when the key comes up.
      if (repeat) return true;
      if (press) {
        button_.setDown(true);
      } else if (button_.isDown()) {
        button_.setDown(false);
        button_.click();
      }
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key clicks once, so it cannot race through the questions.
      if (press && !repeat) button_.click();
      return true;
    default:
      return false;
  }
}

namespace {

// The application's X connection, none on Wayland or the offscreen platform (which answers for
// X11 too, without a connection).
xcb_connection_t* XConnection() {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

// The X key codes that are down now, as the server has them.
std::set<std::uint32_t> KeysDown() {
  std::set<std::uint32_t> down;
  xcb_connection_t* connection = XConnection();
  if (connection == nullptr) return down;
  xcb_query_keymap_reply_t* keymap =
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
  if (keymap == nullptr) return down;
  for (std::uint32_t code = 0; code < 8 * sizeof keymap->keys; ++code) {
    if (keymap->keys[code / 8] & (1U << (code % 8))) down.insert(code);
  }
  std::free(keymap);
  return down;
}

}  // namespace

TBoxKeys::TBoxKeys(QWidget& box) : QObject(&box), box_(box), held_(KeysDown()) {
  QCoreApplication::instance()->installEventFilter(this);
  if (!held_.empty()) QCoreApplication::instance()->installNativeEventFilter(this);
}

TBoxKeys::~TBoxKeys() {
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
}

bool TBoxKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // Repeats come as presses alone (AskForPressOnlyKeyRepeat): a release is the key coming up.
  if ((event->response_type & 0x7F) == XCB_KEY_RELEASE) {
    held_.erase(static_cast<const xcb_key_release_event_t*>(message)->detail);
  }
  return false;
}

bool TBoxKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationStateChange) {
    // A key released while another application has the keyboard is never seen coming up.
    const auto* change = static_cast<QApplicationStateChangeEvent*>(event);
    if (change->applicationState() != Qt::ApplicationActive) held_.clear();
    return false;
  }
  // A key event reaches its window first: taken there, no widget of the box sees it.
  if (event->type() != QEvent::KeyPress || watched != box_.windowHandle()) return false;
  const auto& key = *static_cast<QKeyEvent*>(event);
  return key.isAutoRepeat() || held_.contains(key.nativeScanCode());
}

void AskForPressOnlyKeyRepeat() {
  xcb_connection_t* connection = XConnection();
  // A request of an extension the server lacks would close the connection.
  if (connection == nullptr || !xcb_get_extension_data(connection, &xcb_xkb_id)->present) return;
  // Qt has set up XKB on its connection already; a server without the flag keeps its releases.
  constexpr auto kPressOnly = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  std::free(
      xcb_xkb_per_client_flags_reply(connection,
                                     xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                                              kPressOnly, kPressOnly, 0, 0, 0),
                                     nullptr));
}

}  // namespace mctest
