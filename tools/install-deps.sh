#!/usr/bin/env bash
# Installs the Debian packages mctest needs, by purpose. Idempotent and quiet: apt-get update runs
# once, and only when a package is missing.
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

# Packing the program as a .deb (cpack -G DEB): CPack's Debian generator runs dpkg-shlibdeps and
# file.
package=(dpkg-dev file)

# The tests and the benchmarks, on top of the program's own and the package's.
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev python3
  xvfb xdotool x11-utils openbox imagemagick strace fiu-utils
  lintian appstream desktop-file-utils man-db
  python3-pyatspi at-spi2-core dbus-daemon
  # a paste into the answer box; the kiosk session test (xinit starts an X server with the program
  # as its session)
  xclip xinit
  # the Wayland scenarios: the kiosk compositor cage (which will not start without Xwayland),
  # weston's desktop shell and grim for the screenshots
  cage xwayland weston grim
  # the Orca tests (tests/a11y/test_orca.py): the screen reader itself
  orca
  # the Orca tests under Qt's gtk3 platform theme, which GNOME and XFCE sessions pick
  qt6-gtk-platformtheme
)

# The libFuzzer targets: clang with its runtimes, and llvm-symbolizer for readable reports.
fuzz=(clang-14 libclang-rt-14-dev llvm-14)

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
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
