#include "Display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "FileHandle.h"

namespace mctest {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

bool XcbReachable() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

bool WaylandReachable() {
  // As libwayland does: unset means wayland-0, set but empty names no socket.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  std::string socketPath = display == nullptr ? "wayland-0" : display;
  if (!socketPath.starts_with('/')) socketPath = Environment("XDG_RUNTIME_DIR") + "/" + socketPath;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const TFileHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return socket.IsOpen() &&
         ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Reachable(std::string_view platform) {
  if (platform == "xcb") return XcbReachable();
  if (platform.starts_with("wayland")) return WaylandReachable();
  return true;
}

TPlatformEnvironment CurrentPlatformEnvironment() {
  return {Environment("QT_QPA_PLATFORM"), Environment("XDG_SESSION_TYPE"),
          std::getenv("WAYLAND_DISPLAY") != nullptr};
}

}  // namespace

std::vector<std::string> PlatformCandidates(const TPlatformEnvironment& environment) {
  std::vector<std::string> candidates;
  if (!environment.qpaPlatform.empty()) {
    std::string_view list = environment.qpaPlatform;
    while (!list.empty()) {
      const std::string_view entry = list.substr(0, list.find(';'));
      list.remove_prefix(std::min(list.size(), entry.size() + 1));
      const std::string_view name = entry.substr(0, entry.find(':'));
      if (!name.empty()) candidates.emplace_back(name);
    }
    return candidates;
  }
  if (environment.waylandDisplaySet || environment.sessionType == "wayland") {
    candidates.emplace_back("wayland");
  }
  candidates.emplace_back("xcb");
  return candidates;
}

bool DisplayReachable() {
  const std::vector<std::string> candidates = PlatformCandidates(CurrentPlatformEnvironment());
  return std::any_of(candidates.begin(), candidates.end(), Reachable);
}

}  // namespace mctest
