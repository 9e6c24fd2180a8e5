#!/usr/bin/env bash
# Both README commands on a fresh machine, as a new user meets them: a minimal Debian 12 root made
# anew with debootstrap from the archive this machine's apt uses, the clone's tracked files copied
# in, and each command run as root in a chroot of its own root:
#   - `bash tools/run-sample.sh` with the display of an Xvfb on this machine, until the window
#     shows; a window manager here closes it as a person would (Alt+F4) and the command must end
#     with exit code 0;
#   - `bash tools/test.sh`, which must pass.
# Nothing is kept from run to run, so a package missing from tools/install-deps.sh fails here.
# Prints the packages each command installed and the time it took. Needs root.
#
#   tools/fresh-machine-check.sh [STAGE...]
#       the named stages only (run, test), each on a root of its own; all of them when none is named
set -Eeuo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

all_stages=(run test)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if ! [[ " ${all_stages[*]} " == *" $stage "* ]]; then
    echo "usage: $0 [${all_stages[*]}...]" >&2
    exit 2
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: debootstrap and chroot need root" >&2
  exit 2
fi
tools/install-deps.sh fresh-check

say() { printf '\n=== %s\n' "$*"; }
trap 'echo "$0: line $LINENO: a command failed" >&2' ERR

# The URIs and components this machine's apt takes a suite from, one "URI components" line per
# source: from sources.list and *.list (one-line form) and *.sources (deb822 form).
sources_of() {
  local suite=$1
  local f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk -v suite="$suite" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
                                 print $i comps } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk -v suite="$suite" '
        function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " "))
                             { n = split(uris, u, " "); for (k = 1; k <= n; k++) print u[k], comps }
                           types = uris = suites = comps = "" }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
          if (key == "types") types = $0; else if (key == "uris") uris = $0
          else if (key == "suites") suites = $0; else if (key == "components") comps = $0 }
        END { flush() }' "$f"
    done
  } | awk 'NF && !seen[$0]++'
}

main_source=$(sources_of bookworm | head -n 1)
if [ -z "$main_source" ]; then
  echo "$0: this machine's apt sources have no bookworm suite to build the root from" >&2
  exit 1
fi
mirror=${main_source%% *}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/mctest-fresh-XXXXXX")
xvfb_pid=""
wm_pid=""
# Whatever is left when the script ends, however it ends: processes running in the roots, the
# display, the mounts, then the roots themselves (only once nothing is mounted there any more).
cleanup() {
  local status=$? pid root
  set +e
  trap - EXIT INT TERM HUP ERR
  for pid in /proc/[0-9]*; do
    root=$(readlink "$pid/root" 2>/dev/null) || continue
    [[ $root == "$work"/* ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  for pid in $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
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
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# One minimal root, with the same bookworm, bookworm-updates and security suites as this machine.
say "debootstrap --variant=minbase bookworm from $mirror"
started=$SECONDS
debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 40 "$work/debootstrap.log"
  exit 1
}
{
  for suite in bookworm bookworm-updates bookworm-security; do
    sources_of "$suite" | while read -r uri comps; do echo "deb $uri $suite ${comps:-main}"; done
  done
} >"$work/base/etc/apt/sources.list"
cat "$work/base/etc/apt/sources.list"
echo "made in $((SECONDS - started)) s"

count_packages() { chroot "$1" dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii'; }

# A copy of the base root with the clone's tracked files in /root/mctest and the file systems a
# running system has.
make_root() {
  local root=$1
  cp -a "$work/base" "$root"
  mkdir -p "$root/root/mctest"
  git -C "$repo" ls-files -z | tar -C "$repo" --null -T - -cf - | tar -C "$root/root/mctest" -xf -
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

# --- The run command, on a display of this machine.
stage_run() {
  say "bash tools/run-sample.sh on a fresh root"
  run_root=$work/run-root
  make_root "$run_root"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [ -s "$work/display" ] || { kill -0 "$xvfb_pid" 2>/dev/null && sleep 0.1 && continue; }
    break
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start" >&2; exit 1; }
  display=:$(cat "$work/display")
  mkdir -p "$run_root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$run_root/tmp/.X11-unix"
  DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
  wm_pid=$!

  before=$(count_packages "$run_root")
  started=$SECONDS
  in_root "$run_root" DISPLAY="$display" bash -c 'cd /root/mctest && bash tools/run-sample.sh' \
    >"$work/run-sample.log" 2>&1 &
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
    tail -n 60 "$work/run-sample.log"
    echo "FAILED: the window of tools/run-sample.sh never showed" >&2
    exit 1
  fi
  shown=$((SECONDS - started))
  echo "the window showed after $shown s; closing it with Alt+F4"
  DISPLAY=$display xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  status=0
  wait "$run_pid" || status=$?
  tail -n 3 "$work/run-sample.log"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/run-sample.log"
    echo "FAILED: tools/run-sample.sh exited with code $status after the window was closed" >&2
    exit 1
  fi
  run_report=$(report "run command" "$run_root" "$before" "$shown")
  kill "$wm_pid" "$xvfb_pid"
  wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
  wm_pid=""
  xvfb_pid=""
  reports+=("$run_report (to the window shown)")
}

# --- The test command.
stage_test() {
  say "bash tools/test.sh on a fresh root"
  test_root=$work/test-root
  make_root "$test_root"
  before=$(count_packages "$test_root")
  started=$SECONDS
  status=0
  in_root "$test_root" bash -c 'cd /root/mctest && bash tools/test.sh' >"$work/test.log" 2>&1 ||
    status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 200 "$work/test.log"
    echo "FAILED: tools/test.sh exited with code $status on the fresh root" >&2
    exit 1
  fi
  grep -E '^[0-9]+% tests passed|^Total Test time' "$work/test.log"
  # A test that skips itself here lacks something the command should have installed.
  if grep -A 50 '^The following tests did not run' "$work/test.log"; then
    echo "FAILED: tests did not run on the fresh root" >&2
    exit 1
  fi
  reports+=("$(report "test command" "$test_root" "$before" "$((SECONDS - started))")")
}

reports=()
for stage in "${stages[@]}"; do
  "stage_$stage"
done

say "fresh-machine check passed in $SECONDS s"
echo "base root: $(count_packages "$work/base") packages (debootstrap minbase)"
printf '%s\n' "${reports[@]}"
