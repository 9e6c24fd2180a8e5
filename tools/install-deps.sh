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
#
# While another package manager holds apt's locks (unattended-upgrades or PackageKit on a new
# desktop's first boot), it waits, saying who holds them, for MCTEST_APT_LOCK_WAIT seconds (600).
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
  # the result file on disks that fill up: ext4, btrfs and xfs images made by the tests (btrfs's
  # own tool sets a quota)
  e2fsprogs btrfs-progs xfsprogs
  # the FUSE view built by the core tests that cuts a file back only through a readable
  # descriptor, as smbnetfs does
  libfuse3-dev fuse3
  # a second copy of the program through another view of the folder
  bindfs
  # a share whose writes wait until the scenario lets them go, as a hard NFS mount's do while
  # the server is away (tests/e2e/held_share.py, a FUSE view in Python)
  python3-fuse
  # a tiling window manager, which sets the window's size itself, and ones that leave it to the
  # program (metacity tells the frame's size late)
  i3-wm xfwm4 metacity
  # the kiosk sessions on a real X server: Xorg with its dummy video driver, started by xinit
  xserver-xorg-core xserver-xorg-video-dummy
  # newuidmap and newgidmap: a normal user's tests own other users' files in a user namespace
  uidmap
  # rsvg-convert: the window's icon, built in as PNGs, is checked against the packaging's SVG
  librsvg2-bin
  # the Orca tests (tests/a11y/test_orca.py): the screen reader itself, and the speech server it
  # talks to with espeak-ng's voices, whose log tells what each utterance became
  orca
  speech-dispatcher speech-dispatcher-espeak-ng
  # the Orca tests under Qt's gtk3 platform theme, which GNOME and XFCE sessions pick
  qt6-gtk-platformtheme
  # the guest machine's tests: a Debian root of their own, booted in qemu
  debootstrap qemu-system-x86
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

# The locks apt-get update and apt-get install take, in the order they take them.
apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/apt/lists/lock /var/cache/apt/archives/lock
  /var/lib/dpkg/lock)
lock_wait=${MCTEST_APT_LOCK_WAIT:-600}
lock_deadline=$((SECONDS + lock_wait))
# "LOCK is held by PID (COMMAND)" for the first of apt's locks some process holds, else nothing.
# The kernel's table of locks names the holder, and any user may read it.
lock_holder() {
  local lock major minor inode pid
  for lock in "${apt_locks[@]}"; do
    read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$lock" 2>/dev/null) || continue
    pid=$(awk -v file="$(printf '%02x:%02x:%d' "$major" "$minor" "$inode")" \
      '$2 != "->" && $6 == file { print $5; exit }' /proc/locks 2>/dev/null) || true
    [ -n "$pid" ] || continue
    if [ "$pid" = -1 ]; then
      echo "$lock is held by a process the kernel does not name"
    else
      echo "$lock is held by $pid ($(tr '\0\n' '  ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-120))"
    fi
    return
  done
}
wait_for_apt_locks() {
  local holder said=""
  while holder=$(lock_holder) && [ -n "$holder" ]; do
    if [ $SECONDS -ge $lock_deadline ]; then
      echo "install-deps: gave up after $lock_wait s: $holder; run this again once it has" \
        "ended, or wait longer with MCTEST_APT_LOCK_WAIT=SECONDS" >&2
      exit 1
    fi
    if [ "$holder" != "$said" ]; then
      echo "install-deps: waiting for another package manager, at most" \
        "$((lock_deadline - SECONDS)) s more: $holder"
      said=$holder
    fi
    sleep 1
  done
}
# apt waits as well, for what is left of the bound: the lock may be taken again between the look
# and apt's start.
apt_wait() {
  echo "-oDPkg::Lock::Timeout=$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0))"
}

echo "install-deps: ${#missing[@]} of ${#packages[@]} packages to install: ${missing[*]}"
wait_for_apt_locks
step "updating the package lists (apt-get update)" apt-get update -qq "$(apt_wait)"
wait_for_apt_locks
# Through env, since sudo leaves the caller's environment behind.
step "installing the ${#missing[@]} packages and what they need; this takes a minute or more" \
  env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(apt_wait)" \
  "${missing[@]}"
echo "install-deps: done, $(($(count) - before)) packages installed in $((SECONDS - started)) s"
