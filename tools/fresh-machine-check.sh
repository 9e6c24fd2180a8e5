#!/usr/bin/env bash
# Both README commands on a fresh machine, as a new user meets them: a minimal Debian root (12
# "bookworm" and 13 "trixie") made anew with debootstrap from the archive this machine's apt uses,
# the clone's tracked files copied in, and each command run as root in a chroot of its own root:
#   - `bash tools/run-sample.sh` with the display of an Xvfb on this machine, until the window
#     shows; a window manager here closes it as a person would (Alt+F4) and the command must end
#     with exit code 0;
#   - `bash tools/test.sh`, which must pass;
#   - `bash tools/test.sh` on a root that has what a desktop install brings, as root and as a
#     normal user, each from a clone in a folder only its owner may enter and in a shell set up
#     like a desktop terminal (a live display and session bus, a Russian locale, GTK's platform
#     theme, an input method); it must pass with no test skipped (but for the
#     normal user's disk images, which only root may mount) and leave nothing running. The
#     normal user's run enters the root through a mount namespace instead of a chroot, so that its
#     tests may make user namespaces.
#   - the Debian package: built twice into byte-identical .debs, lintian-clean, then installed with
#     apt on a second root that has only a font without Cyrillic and D-Bus's X11 autolaunch, where
#     its autopkgtest installs what it declares it needs, passes, and leaves nothing running.
# Nothing is kept from run to run, so a package missing from tools/install-deps.sh fails here.
# Each stage runs on roots of its own with logs of its own; it prints the packages each command
# installed, its seconds and its test counts. Needs root.
#
#   tools/fresh-machine-check.sh [--jobs N] [STAGE...]
#       the named stages only, each on a root of its own; all of them when none is named. A
#       stage is run, test, desktop or package on Debian 12, with -trixie (test-trixie, ...) on
#       Debian 13. --jobs N runs up to N stages side by side (1 by default: one after another).
set -Eeuo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

kinds=(run test desktop package)
all_stages=("${kinds[@]}" "${kinds[@]/%/-trixie}")
usage() {
  echo "usage: $0 [--jobs N] [${all_stages[*]}...]" >&2
  exit 2
}
jobs=1
stages=()
while [ $# -gt 0 ]; do
  case $1 in
    -j | --jobs)
      if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then usage; fi
      jobs=$2
      shift 2
      ;;
    *)
      [[ " ${all_stages[*]} " == *" $1 "* ]] || usage
      stages+=("$1")
      shift
      ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
# The release a stage runs on: the suffix of its name, bookworm without one.
release_of() {
  case $1 in
    *-trixie) echo trixie ;;
    *) echo bookworm ;;
  esac
}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: debootstrap and chroot need root" >&2
  exit 2
fi
tools/install-deps.sh fresh-check

say() { printf '\n=== %s\n' "$*"; }
trap 'echo "$0: line $LINENO: a command failed" >&2' ERR

# sources_of SUITE: this machine's apt sources of the suite.
source tools/apt-sources.sh

main_source=$(sources_of bookworm | head -n 1)
if [ -z "$main_source" ]; then
  echo "$0: this machine's apt sources have no bookworm suite to build the root from" >&2
  exit 1
fi
mirror=${main_source%% *}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/mctest-fresh-XXXXXX")
stage_pids=()
# Whatever is left when the script ends, however it ends: the stages still running (each stops
# its own display), processes running in the roots, the mounts, then the roots themselves (only
# once nothing is mounted there any more).
cleanup() {
  local status=$? pid root
  set +e
  trap - EXIT INT TERM HUP ERR
  for pid in "${stage_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in /proc/[0-9]*; do
    root=$(readlink "$pid/root" 2>/dev/null) || continue
    [[ $root == "$work"/* ]] || in_entered_root "$pid" "$work"/*.mounts &&
      kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  for pid in "${stage_pids[@]}"; do wait "$pid" 2>/dev/null; done
  mounts_under_work | sort -r | while read -r root; do umount -l "$root"; done
  if [ -n "$(mounts_under_work)" ]; then
    echo "$0: still mounted under $work; left in place" >&2
    status=1
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
mounts_under_work() { findmnt -rn -o TARGET | awk -v prefix="$work/" 'index($0, prefix) == 1'; }
# Whether the process /proc/PID runs in a mount namespace that enter_root_as made, one named in
# the files given ($root.mounts).
in_entered_root() {
  local pid=$1 ns file
  shift
  ns=$(readlink "$pid/ns/mnt" 2>/dev/null) || return 1
  for file in "$@"; do
    [ -e "$file" ] && [ "$(cat "$file")" = "$ns" ] && return 0
  done
  return 1
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# One minimal root of the release, $work/base-RELEASE, with its main, updates and security suites
# from the archives this machine takes bookworm's from: trixie's suites have the same names with
# "trixie" for "bookworm", on the same URIs.
make_base() {
  local release=$1 base=$work/base-$1 suffix started=$SECONDS
  echo "debootstrap --variant=minbase $release from $mirror"
  debootstrap --variant=minbase "$release" "$base" "$mirror" >"$base.log" 2>&1 || {
    tail -n 40 "$base.log"
    return 1
  }
  for suffix in "" -updates -security; do
    sources_of "bookworm$suffix" | while read -r uri comps; do
      echo "deb $uri $release$suffix ${comps:-main}"
    done
  done >"$base/etc/apt/sources.list"
  cat "$base/etc/apt/sources.list"
  echo "made in $((SECONDS - started)) s"
}

count_packages() { chroot "$1" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii'; }

# A copy of the base root with the clone's tracked files in /root/mctest and the file systems a
# running system has.
make_root() {
  local root=$1
  cp -a "$work/base-$release" "$root"
  mkdir -p "$root/root/mctest"
  git -C "$repo" ls-files -z | tar -C "$repo" --null -T - -cf - | tar -C "$root/root/mctest" -xf -
  # The root a mount of its own, as on a booted machine: in the chroot "/" is then a mount point,
  # which a mount namespace (unshare --mount, for the sshd of the sshfs share) makes private.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666,mode=620
  mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
  mount -t tmpfs tmpfs "$root/dev/shm" -o mode=1777
  mount -t tmpfs tmpfs "$root/tmp" -o mode=1777
  # FUSE, which a running system's /dev has, for the sshfs share scenario.
  if [ -e /dev/fuse ]; then
    touch "$root/dev/fuse"
    mount --bind /dev/fuse "$root/dev/fuse"
  fi
  # As on this machine, a package installed in the root starts no service (openssh-server's sshd
  # would listen on this machine's network): the tests start what they need themselves.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
}

# A new user's login environment: nothing of this machine's, no locale chosen.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

report() {
  local name=$1 root=$2 before=$3 seconds=$4
  echo "$name: $(($(count_packages "$root") - before)) packages installed, $seconds s in all"
}

# The guest machine's tests run in the test stage on Debian 13 only: there the guest root is made
# of the root's own release (trixie's kernel, Samba and NFS), which nothing else runs. The other
# roots leave them out (-DMCTEST_GUEST_TESTS=OFF): on Debian 12 CI's own test command runs them on
# this machine, and a desktop root's guest would be the test stage's again; each would make and
# boot a guest root of its own (debootstrap, qemu without KVM), minutes for nothing more.
guest_tests_in() {
  [ "$1" = trixie ] || echo -DMCTEST_GUEST_TESTS=OFF
}

# --- The run command, on a display of this machine.
stage_run() {
  say "bash tools/run-sample.sh on a fresh $release root"
  run_root=$at-root
  make_root "$run_root"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$at.display" >"$at.xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$at.display" ] || { kill -0 "$xvfb_pid" 2>/dev/null && sleep 0.1 && continue; }
    break
  done
  [ -s "$at.display" ] || { cat "$at.xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
  display=:$(cat "$at.display")
  mkdir -p "$run_root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$run_root/tmp/.X11-unix"
  DISPLAY=$display openbox >"$at.openbox.log" 2>&1 &
  wm_pid=$!

  before=$(count_packages "$run_root")
  started=$SECONDS
  in_root "$run_root" DISPLAY="$display" bash -c 'cd /root/mctest && bash tools/run-sample.sh' \
    >"$at.run-sample.log" 2>&1 &
  run_pid=$!
  window=""
  while [ -z "$window" ] && kill -0 "$run_pid" 2>/dev/null &&
    [ $((SECONDS - started)) -lt 1800 ]; do
    sleep 1
    # By its class, the program's name: this xdotool matches titles in WM_NAME's Latin-1 only.
    window=$(DISPLAY=$display xdotool search --onlyvisible --class '^mctest$' 2>/dev/null |
      head -n 1) || true
  done
  if [ -z "$window" ]; then
    kill "$run_pid" 2>/dev/null || true
    tail -n 60 "$at.run-sample.log"
    echo "FAILED: the window of tools/run-sample.sh never showed" >&2
    exit 1
  fi
  shown=$((SECONDS - started))
  echo "the window showed after $shown s; closing it with Alt+F4"
  DISPLAY=$display xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  status=0
  wait "$run_pid" || status=$?
  tail -n 3 "$at.run-sample.log"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$at.run-sample.log"
    echo "FAILED: tools/run-sample.sh exited with code $status after the window was closed" >&2
    exit 1
  fi
  echo "$(report "run command" "$run_root" "$before" "$shown") (to the window shown)" >>"$at.report"
}

# What ctest printed of each test that failed, which the log's tail may no longer hold: from its
# result line to the next test's.
failed_tests_output() {
  local name
  sed -n '/^The following tests FAILED/,/^$/p' "$1" |
    sed -En 's/^[[:space:]]*[0-9]+ - ([^ ]+).*/\1/p' | while read -r name; do
      echo "--- what $name printed"
      awk -v name="$name" '/^ *[0-9]+\/[0-9]+ Test +#/ { on = index($0, ": " name " ") > 0 }
        on' "$1" | grep -v '^ *Start '
    done
}

# What ctest's summary in the log says: how many tests, how many failed and did not run, and the
# time; then each failed test's name.
test_counts() {
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  [ -n "$summary" ] || { echo "no test summary"; return; }
  printf '%s tests, %s failed, %s not run, %s\n' "${summary##* }" \
    "$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")" \
    "$(sed -n '/^The following tests did not run/,/^$/p' "$1" | grep -c ' - ' || true)" \
    "$(grep -E '^Total Test time' "$1" | tail -n 1 | sed 's/^Total Test time (real) = *//')"
  sed -n '/^The following tests FAILED/,/^$/p' "$1" |
    sed -En 's/^[[:space:]]*[0-9]+ - /  failed: /p'
}

# The test command's log: it must have passed (its exit status is `status`), every test run but
# those whose names match `may_skip`. A test that skips itself lacks something the command should
# have installed or set up. Its counts go to the stage's report either way.
check_test_log() {
  local log=$1 status=$2 where=$3 root=$4 may_skip=${5:-}
  echo "test command $where: $(test_counts "$log")" >>"$at.report"
  if [ "$status" -ne 0 ]; then
    tail -n 200 "$log"
    failed_tests_output "$log"
    # A failed scenario keeps its folder, which goes with the root: its logs are shown here.
    local kept file
    sed -En "s/^the scenario's files are kept in (.*)$/\1/p" "$log" | while read -r kept; do
      find "$root$kept" -name '*.log' -size -64k 2>/dev/null | while read -r file; do
        echo "--- ${file#"$root"}"
        tail -n 40 "$file"
      done
    done
    echo "FAILED: tools/test.sh exited with code $status $where" >&2
    exit 1
  fi
  grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
  local skipped
  skipped=$(sed -n '/^The following tests did not run/,/^$/p' "$log" |
    sed -En 's/^[[:space:]]*[0-9]+ - ([^ ]+).*/\1/p')
  if [ -n "$may_skip" ]; then
    grep -E "$may_skip" <<<"$skipped" | sed 's/^/skipped, as it must be here: /' || true
    skipped=$(grep -vE "$may_skip" <<<"$skipped" || true)
  fi
  if [ -n "$skipped" ]; then
    echo "$skipped"
    echo "FAILED: tests did not run $where" >&2
    exit 1
  fi
}

# A stage's start on a root of its own: its title, the root made, its packages counted, the clock.
begin_stage() {
  say "$1"
  make_root "$2"
  before=$(count_packages "$2")
  started=$SECONDS
}

# --- The test command.
stage_test() {
  test_root=$at-root
  begin_stage "bash tools/test.sh on a fresh $release root" "$test_root"
  status=0
  in_root "$test_root" bash -c "cd /root/mctest && bash tools/test.sh $(guest_tests_in "$release")" \
    >"$at.test.log" 2>&1 || status=$?
  check_test_log "$at.test.log" "$status" "on the fresh root" "$test_root"
  report "test command" "$test_root" "$before" "$((SECONDS - started))" >>"$at.report"
}

# --- The test command on a desktop.
# What a desktop install (task-xfce-desktop) brings that changes how programs start: D-Bus's
# autolaunch through the X server, the accessibility bus, GTK's and qt6ct's platform themes, an
# input method, other fonts, and the Russian locale.
desktop_packages=(dbus-x11 dbus-user-session at-spi2-core qt6-gtk-platformtheme qt6ct ibus
  fonts-noto-core fonts-liberation2 locales)
desktop_user=anna
# What a normal user's tests cannot do and skip, saying so: mount a disk image (only root may).
user_may_skip='^(FullDiskTest/.*|e2e\.results-on-a-full-[a-z0-9]+-disk-that-frees-up)$'

# A terminal of an XFCE session, run in the root as its user: a live X server and session bus,
# and the variables such a terminal has; the test command in the clone in the folder $1. Both
# servers end with the terminal.
# shellcheck disable=SC2016 # expanded in the root
desktop_terminal='set -euo pipefail
cd "$1"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$HOME/.display" >/dev/null 2>&1 &
xvfb=$!
trap "kill $xvfb; wait $xvfb" EXIT
for _ in $(seq 300); do [ -s "$HOME/.display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$HOME/.display") LANG=ru_RU.UTF-8 QT_QPA_PLATFORMTHEME=gtk3 \
  QT_IM_MODULE=ibus XMODIFIERS=@im=ibus XDG_CURRENT_DESKTOP=XFCE XDG_SESSION_TYPE=x11 \
  GTK_MODULES=gail:atk-bridge XDG_RUNTIME_DIR=/run/user/$(id -u)
dbus-run-session -- bash tools/test.sh -DMCTEST_GUEST_TESTS=OFF'

# The processes running in `root`, chrooted or entered, one "pid command" line each.
running_in() {
  local root=$1 pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] || in_entered_root "$pid" "$root.mounts" ||
      continue
    echo "${pid#/proc/} $(tr '\0' ' ' <"$pid/cmdline" 2>/dev/null)"
  done
}

# Nothing that WHAT started may still run in ROOT, a second after it ended.
nothing_left_in() {
  local root=$1 what=$2 left
  sleep 1
  left=$(running_in "$root")
  [ -n "$left" ] || return 0
  echo "$left"
  echo "FAILED: $what left these running in $root" >&2
  exit 1
}

# Runs the command in `root` as `user`, in a shell as the user's login gives it. The user's tests
# make user namespaces, which the kernel refuses to a chrooted process, so this enters the root as
# a machine booted into it would: a mount namespace of its own whose root is `root` (pivot_root).
# The namespace is named in $root.mounts, so that what is left running in it is found.
enter_root_as() {
  local root=$1 user=$2
  shift 2
  # shellcheck disable=SC2016 # expanded by the shell in the namespace
  unshare --mount --fork sh -c 'set -e
    readlink /proc/self/ns/mnt >"$1.mounts"
    mount --make-rprivate /
    mount --rbind "$1" "$1"
    cd "$1"
    pivot_root . .
    umount -l .
    shift
    exec "$@"' enter "$root" setpriv --reuid="$user" --regid="$user" --init-groups \
    /usr/bin/env -i HOME="/home/$user" USER="$user" LOGNAME="$user" SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/games "$@"
}

stage_desktop() {
  desktop_root=$at-root
  begin_stage "bash tools/test.sh on a fresh $release desktop root, as root and as $desktop_user" \
    "$desktop_root"
  in_root "$desktop_root" bash -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends ${desktop_packages[*]} >/dev/null" \
    >"$at.packages.log" 2>&1 || { tail -n 40 "$at.packages.log"; exit 1; }
  echo "ru_RU.UTF-8 UTF-8" >>"$desktop_root/etc/locale.gen"
  in_root "$desktop_root" locale-gen >/dev/null
  # The user's clone in the user's own 0700 home, as Debian 12 makes it; root's is 0700 too.
  in_root "$desktop_root" useradd --create-home --shell /bin/bash "$desktop_user"
  home=$desktop_root/home/$desktop_user
  cp -a "$desktop_root/root/mctest" "$home/mctest"
  in_root "$desktop_root" chown -R "$desktop_user:" "/home/$desktop_user"
  chmod 0700 "$home" "$desktop_root/root"
  uid=$(in_root "$desktop_root" id -u "$desktop_user")
  install -d -m 0700 -o "$uid" -g "$uid" "$desktop_root/run/user/$uid"
  install -d -m 0700 "$desktop_root/run/user/0"
  # A loop device that the user may write, as a desktop gives its user the image it set up
  # (udisksctl loop-setup): the block device that the user's tests find results.txt to be.
  rm -f "$desktop_root/dev/loop0"
  mknod -m 0660 "$desktop_root/dev/loop0" b 7 0
  chown "$uid" "$desktop_root/dev/loop0"
  # What the tests need goes in as root first: the user's run has no sudo.
  in_root "$desktop_root" bash -c 'cd /root/mctest && tools/install-deps.sh tests' \
    >"$at.deps.log" 2>&1 || { tail -n 40 "$at.deps.log"; exit 1; }
  # Both users' runs, whatever the first gave.
  local who status may_skip failed_users=()
  for who in root "$desktop_user"; do
    say "tools/test.sh in a desktop terminal as $who"
    status=0
    if [ "$who" = root ]; then
      in_root "$desktop_root" bash -c "$desktop_terminal" terminal /root/mctest
    else
      enter_root_as "$desktop_root" "$desktop_user" \
        bash -c "$desktop_terminal" terminal "/home/$desktop_user/mctest"
    fi >"$at.$who.log" 2>&1 || status=$?
    may_skip=""
    [ "$who" = root ] || may_skip=$user_may_skip
    (check_test_log "$at.$who.log" "$status" "on the desktop root as $who" "$desktop_root" \
      "$may_skip" && nothing_left_in "$desktop_root" "the test command as $who") ||
      failed_users+=("$who")
  done
  [ ${#failed_users[@]} -eq 0 ] || {
    echo "FAILED: the desktop test command as ${failed_users[*]}" >&2
    exit 1
  }
  report "desktop test command (root and $desktop_user)" "$desktop_root" "$before" \
    "$((SECONDS - started))" >>"$at.report"
}

# --- The Debian package: built, checked, installed and tested as Debian does it.
# apt-get in a root (install PACKAGES, or build-dep FOLDER), with a line saying what for and how
# many packages it brought; apt's own output only when it fails.
apt_in_root() {
  local root=$1 what=$2 before
  shift 2
  before=$(count_packages "$root")
  in_root "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get -y -qq --no-install-recommends "$@" >"$at.apt.log" 2>&1 || {
    tail -n 40 "$at.apt.log"
    echo "FAILED: apt-get $* ($what)" >&2
    exit 1
  }
  echo "$what: $(($(count_packages "$root") - before)) packages"
}

stage_package() {
  build_root=$at-build-root
  begin_stage \
    "the Debian package on fresh $release roots: built twice, lintian, installed, autopkgtest" \
    "$build_root"
  in_root "$build_root" apt-get update -qq
  # A Russian locale for the second build, so that the two builds differ in it.
  apt_in_root "$build_root" "locales" install locales
  echo ru_RU.UTF-8 UTF-8 >"$build_root/etc/locale.gen"
  in_root "$build_root" locale-gen >/dev/null
  apt_in_root "$build_root" "lintian" install lintian
  apt_in_root "$build_root" "the build dependencies (apt-get build-dep)" build-dep /root/mctest
  in_root "$build_root" bash /root/mctest/tools/reproducible-package.sh /root/out || {
    echo "FAILED: the package did not build twice into the same .debs" >&2
    exit 1
  }
  in_root "$build_root" bash -c 'lintian --info --display-info --pedantic \
    --fail-on error,warning /root/out/*.changes' || {
    echo "FAILED: lintian found errors or warnings" >&2
    exit 1
  }
  echo "lintian: no error, no warning"

  # Installed where a font without Cyrillic came first, which satisfies fontconfig's own need of a
  # font: the package must bring the one its captions need. D-Bus's X11 autolaunch is there too,
  # as on a desktop: a session of the autopkgtest without a bus of its own would start one that
  # outlives it.
  install_root=$at-install-root
  make_root "$install_root"
  local deb
  deb=$(cd "$build_root/root/out" && echo mctest_*.deb)
  cp "$build_root/root/out/$deb" "$install_root/root/"
  in_root "$install_root" apt-get update -qq
  apt_in_root "$install_root" "ttf-bitstream-vera first, and dbus-x11" install ttf-bitstream-vera \
    dbus-x11
  apt_in_root "$install_root" "mctest with its dependencies" install "/root/$deb"
  echo "fonts installed:" $(in_root "$install_root" dpkg-query -W \
    -f '${db:Status-Abbrev} ${Package}\n' 'fonts-*' 'ttf-*' | awk '$1 == "ii" { print $2 }')
  apt_in_root "$install_root" "autopkgtest" install autopkgtest
  # Only autopkgtest's own packages are there yet: the test's Depends are what it installs, so
  # one missing from debian/tests/control fails the test.
  in_root "$install_root" bash -c 'cd /root && autopkgtest --no-built-binaries \
    --output-dir /root/autopkgtest mctest/ -- null' >"$at.autopkgtest.log" 2>&1 || {
    tail -n 80 "$at.autopkgtest.log"
    echo "FAILED: the autopkgtest of the installed package" >&2
    exit 1
  }
  grep -E 'different shapes|eight chosen answers|^take-the-sample-test ' "$at.autopkgtest.log"
  nothing_left_in "$install_root" "the autopkgtest"
  report "package, build root" "$build_root" "$before" "$((SECONDS - started))" >>"$at.report"
}

# A stage in a subshell of its own, its output in $work/STAGE.out, its report lines (packages,
# seconds, test counts) in $work/STAGE.report; the display it starts ends with it.
run_stage() {
  stage=$1
  release=$(release_of "$stage")
  at=$work/$stage
  xvfb_pid=""
  wm_pid=""
  trap stop_display EXIT
  trap 'exit 143' TERM
  "stage_${stage%-trixie}"
}
stop_display() {
  local pid
  for pid in $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  return 0
}

# The base roots of the releases named, made side by side, then the stages, up to $jobs at once,
# but only one that runs the test command at a time: Orca will not start for a user who runs one
# already, on any root of the machine, and the scenarios' timing is their own. Each stage's output
# is shown as it comes when they run one after another, else when it ends.
needed=()
for stage in "${stages[@]}"; do
  [[ " ${needed[*]} " == *" $(release_of "$stage") "* ]] || needed+=("$(release_of "$stage")")
done
say "debootstrap: ${needed[*]}"
for release in "${needed[@]}"; do
  make_base "$release" >"$work/base-$release.out" 2>&1 &
  stage_pids+=($!)
done
failed_bases=0
for pid in "${stage_pids[@]}"; do wait "$pid" || failed_bases=1; done
stage_pids=()
cat "$work"/base-*.out
[ "$failed_bases" -eq 0 ] || exit 1

declare -A stage_of=() started_at=()
failed=()
# Waits for the next stage to end and shows what it printed.
reap() {
  local pid status=0
  wait -n -p pid "${!stage_of[@]}" || status=$?
  [ "$jobs" -eq 1 ] || cat "$work/${stage_of[$pid]}.out"
  local outcome="passed"
  if [ "$status" -ne 0 ]; then
    failed+=("${stage_of[$pid]}")
    outcome="FAILED (exit code $status)"
  fi
  echo "$outcome in $((SECONDS - started_at[$pid])) s" >>"$work/${stage_of[$pid]}.report"
  unset "stage_of[$pid]" "started_at[$pid]"
  # Only the stages still running are the cleanup's to end: an ended one's pid may be another
  # process's by then.
  stage_pids=("${!stage_of[@]}")
}
launch() {
  echo "started: $1"
  if [ "$jobs" -eq 1 ]; then
    (run_stage "$1") > >(tee "$work/$1.out") 2>&1 &
  else
    (run_stage "$1") >"$work/$1.out" 2>&1 &
  fi
  stage_of[$!]=$1
  started_at[$!]=$SECONDS
  stage_pids+=($!)
}
runs_tests() { [[ $1 == test* || $1 == desktop* ]]; }
# Starts the first pending stage that may start now; fails when none may.
launch_next() {
  local i running
  [ ${#stage_of[@]} -lt "$jobs" ] || return 1
  for i in "${!pending[@]}"; do
    if runs_tests "${pending[$i]}"; then
      for running in "${stage_of[@]}"; do
        runs_tests "$running" && continue 2
      done
    fi
    launch "${pending[$i]}"
    unset "pending[$i]"
    return 0
  done
  return 1
}
pending=("${stages[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  launch_next || reap
done
while [ ${#stage_of[@]} -gt 0 ]; do reap; done

say "fresh-machine check: ${#failed[@]} of ${#stages[@]} stages failed, $SECONDS s in all"
for release in "${needed[@]}"; do
  echo "$release base root: $(count_packages "$work/base-$release") packages (debootstrap minbase)"
done
for stage in "${stages[@]}"; do
  sed "s/^/$stage: /" "$work/$stage.report" 2>/dev/null
done
[ ${#failed[@]} -eq 0 ] || { echo "FAILED: ${failed[*]}" >&2; exit 1; }
