// Starts a program and measures, on the X server, the time from its exec to the mapping of its
// window (a top-level window with the given title), then its peak resident memory once it has
// gone idle; the program is killed after.
//
//   mctest_map_watcher TITLE PROGRAM [ARGUMENT...]   prints "<nanoseconds> <peak KiB>"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMapTimeout = std::chrono::seconds(60);
constexpr auto kIdleStep = std::chrono::milliseconds(20);
constexpr int kIdleSteps = 5;  // no CPU time used for this many steps in a row
constexpr auto kIdleTimeout = std::chrono::seconds(10);

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* x, std::string_view name) {
  TReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  if (!reply) throw std::runtime_error("cannot intern an atom");
  return reply->atom;
}

std::string Title(xcb_connection_t* x, xcb_window_t window, xcb_atom_t name, xcb_atom_t utf8) {
  TReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, utf8, 0, 1024), nullptr),
      &std::free);
  if (!reply) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

bool Exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Waits for the mapping of a window titled `title`; returns when the event arrived.
Clock::time_point WaitForMap(xcb_connection_t* x, pid_t pid, const std::string& title) {
  const xcb_atom_t name = Atom(x, "_NET_WM_NAME");
  const xcb_atom_t utf8 = Atom(x, "UTF8_STRING");
  const Clock::time_point deadline = Clock::now() + kMapTimeout;
  pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
  while (Clock::now() < deadline) {
    while (std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event{xcb_poll_for_event(x),
                                                                            &std::free}) {
      const Clock::time_point arrived = Clock::now();
      if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) continue;
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
      if (Title(x, map->window, name, utf8) == title) return arrived;
    }
    if (xcb_connection_has_error(x)) throw std::runtime_error("lost the X server");
    if (Exited(pid)) throw std::runtime_error("the program ended before its window was mapped");
    ::poll(&fd, 1, 100);
  }
  throw std::runtime_error("the window was not mapped in time");
}

std::string ProcField(pid_t pid, const char* file, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return {};
}

// User plus system CPU time so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // the name may hold spaces
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// Painting and the like go on after the mapping: the peak counts once the program is idle.
void WaitForIdle(pid_t pid) {
  const Clock::time_point deadline = Clock::now() + kIdleTimeout;
  long last = CpuTicks(pid);
  for (int still = 0; still < kIdleSteps && Clock::now() < deadline;) {
    std::this_thread::sleep_for(kIdleStep);
    const long now = CpuTicks(pid);
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Checked, so that the watch is in force before the program starts.
  if (xcb_generic_error_t* error = xcb_request_check(
          x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask))) {
    std::free(error);
    std::fprintf(stderr, "cannot watch the root window\n");
    return 1;
  }
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  if (::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  int rc = 0;
  try {
    const Clock::time_point mapped = WaitForMap(x, pid, argv[1]);
    WaitForIdle(pid);
    const std::string peak = ProcField(pid, "status", "VmHWM:");
    std::printf("%lld %ld\n",
                static_cast<long long>(std::chrono::nanoseconds(mapped - start).count()),
                std::strtol(peak.c_str(), nullptr, 10));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.what());
    rc = 1;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  xcb_disconnect(x);
  return rc;
}
