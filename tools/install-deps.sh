#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing mctest need. Idempotent and quiet:
# apt-get update runs once, and only when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkgconf qt6-base-dev qt6-base-dev-tools libgl-dev libxcb-xkb-dev
  # tests
  libgtest-dev libgmock-dev python3 xvfb xauth xdotool x11-utils openbox imagemagick strace xclip
  # the kiosk session test: xinit starts an X server with the program as its session
  xinit
  # fault injection in the end-to-end tests (fiu-run, fiu-ctrl, the POSIX preload)
  fiu-utils
  # packaging and accessibility tests
  dpkg-dev desktop-file-utils man-db python3-pyatspi at-spi2-core dbus-daemon
  # benchmarks
  libbenchmark-dev libxcb1-dev
  # look: a free sans font for fontconfig to put in place of the designed one
  fonts-dejavu-core
  # Wayland: Qt's Wayland plugin for the program; for its tests the kiosk compositor cage (which
  # will not start without Xwayland), weston's desktop shell and grim for the screenshots
  qt6-wayland cage xwayland weston grim
)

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
