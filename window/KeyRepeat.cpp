#include "KeyRepeat.h"

// The XKB header names a member "explicit"; Qt includes it the same way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>

#include <cstdlib>

namespace mctest {

void AskForPressOnlyKeyRepeat() {
  // The offscreen platform answers for X11 too, without a connection.
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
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
