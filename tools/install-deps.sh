#!/usr/bin/env bash
# Installs the Debian packages mctest needs, by purpose. Idempotent, a line per step: apt-get update
# runs once, and only when a package is missing. Run it as a user who may use sudo (it calls sudo
# for apt-get only), or as root.
#
#   tools/install-deps.sh               building and running the program
#   tools/install-deps.sh package       that, and what packing it as a .deb needs
#   tools/install-deps.sh tests         that, and what the tests and the benchmarks use
#   tools/install-deps.sh fuzz          that, and clang for the fuzz targets
#   tools/install-deps.sh fresh-check   that, and what tools/fresh-machine-check.sh runs on the host
set -euo pipefail

# Building and running the program; the font stands in for the designed one, and Qt's Wayland
# plugin gives a native window in a Wayland session.
program=(
  build-essential cmake pkgconf qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libxcb-xkb-dev
  fonts-dejavu-core qt6-wayland
)

# Building the Debian packages from debian/ (dpkg-buildpackage -us -uc -b, dh with its CMake
# build system), which runs the core tests (GoogleTest; CTest's check of the time limits in Python).
package=(dpkg-dev debhelper libgtest-dev libgmock-dev python3)

# The tests and the benchmarks, on top of the program's own and the package's.
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev python3
  xvfb xdotool x11-utils openbox imagemagick strace fiu-utils
  lintian appstream desktop-file-utils man-db
  # xwd: the package's autopkgtest reads the window's pixels with it
  x11-apps
  python3-pyatspi at-spi2-core dbus-daemon
  # a paste into the answer box; the kiosk session test (xinit starts an X server with the program
  # as its session)
  xclip xinit
  # the Wayland scenarios: the kiosk compositor cage (which will not start without Xwayland),
  # weston's desktop shell and grim for the screenshots
  cage xwayland weston grim
  # the full network share scenario: an sshd of its own on 127.0.0.1, mounted through sshfs
  openssh-server
  sshfs
  # a share whose writes wait until the scenario lets them go, as a hard NFS mount's do while
  # the server is away (tests/e2e/held_share.py, a FUSE view in Python)
  python3-fuse
  # a tiling window manager, which sets the window's size itself, and one that leaves it to the
  # program
  i3-wm xfwm4
  # the kiosk sessions on a real X server: Xorg with its dummy video driver, started by xinit
  xserver-xorg-core xserver-xorg-video-dummy
  # newuidmap and newgidmap: a normal user's tests own other users' files in a user namespace
  uidmap
  # rsvg-convert: the window's icon, built in as PNGs, is checked against the packaging's SVG
  librsvg2-bin
  # the Orca tests (tests/a11y/test_orca.py): the screen reader itself
  orca
  # the Orca tests under Qt's gtk3 platform theme, which GNOME and XFCE sessions pick
  qt6-gtk-platformtheme
)

# The libFuzzer targets: clang with its runtimes, and llvm-symbolizer for readable reports. The
# release's default clang (14 on Debian 12, 19 on Debian 13), by the names that follow it.
fuzz=(clang libclang-rt-dev llvm)

# The host side of the fresh-machine check: a new Debian root, and a display with a window manager
# that closes the window as a person would.
fresh_check=(debootstrap xvfb xdotool openbox)

packages=("${program[@]}")
for purpose in "$@"; do
  case $purpose in
    package) packages+=("${package[@]}") ;;
    tests) packages+=("${package[@]}" "${tests[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    fresh-check) packages+=("${fresh_check[@]}") ;;
    *)
      echo "usage: $0 [package] [tests] [fuzz] [fresh-check]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed already"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
count() { dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii'; }
before=$(count)
started=$SECONDS
# apt's own output (debconf's notes among it) is shown only when a step fails.
log=$(mktemp "${TMPDIR:-/tmp}/install-deps-XXXXXX.log")
trap 'rm -f "$log"' EXIT
step() {
  echo "install-deps: $1"
  shift
  $sudo "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    echo "install-deps: failed: $*" >&2
    exit 1
  }
}
echo "install-deps: ${#missing[@]} of ${#packages[@]} packages to install: ${missing[*]}"
step "updating the package lists (apt-get update)" apt-get update -qq
# Through env, since sudo leaves the caller's environment behind.
step "installing the ${#missing[@]} packages and what they need; this takes a minute or more" \
  env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done, $(($(count) - before)) packages installed in $((SECONDS - started)) s"
