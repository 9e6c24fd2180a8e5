#!/usr/bin/env bash
# Makes the guest machine's disk, kernel and initramfs in FOLDER, from the archive this machine's
# apt uses, of this machine's Debian release: a debootstrap minbase root with the kernel, the file
# systems' tools, the device mapper and the NFS and SMB servers and clients, and for the window's
# cases an X server of its own, xdotool and the packages of the libraries PROGRAM (the built
# window) links, so that the build's program, shared in, runs there. Kept while its package list
# and first process stay the same, so only the first run pays for debootstrap.
#
#   tests/guest/make-root.sh FOLDER PROGRAM
#
# Exits 77 where it cannot make one (not root, no debootstrap), 0 when FOLDER has a current one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
program=$2
if [ ! -x "$program" ]; then
  echo "make-root: no built program at $program" >&2
  exit 1
fi

# The Debian package of each library `program` links, as this machine has it (a merged /usr
# names /lib's files under /usr/lib only).
linked_packages() {
  ldd "$1" | awk '/=> \//{print $3}' | while read -r library; do
    dpkg -S "$library" 2>/dev/null || dpkg -S "/usr$library" 2>/dev/null ||
      dpkg -S "$(readlink -f "$library")"
  done | grep -v '^diversion' | cut -d: -f1 | sort -u
}

packages=(
  linux-image-amd64 kmod iproute2 procps python3
  e2fsprogs xfsprogs btrfs-progs dmsetup
  nfs-kernel-server nfs-common samba smbclient cifs-utils
  # the window: Qt's X11 platform plugin, which it loads rather than links, and the font that
  # stands in for the designed one
  xvfb xdotool qt6-qpa-plugins fonts-dejavu-core
)
mapfile -t -O ${#packages[@]} packages < <(linked_packages "$program")
stamp="${packages[*]} $(sha256sum "$here/guest-init.sh" | cut -d' ' -f1)"
if [ -e "$out/root.img" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "make-root: making the guest's root needs root (debootstrap, chroot)" >&2
  exit 77
fi
if ! command -v debootstrap >/dev/null; then
  echo "make-root: no debootstrap" >&2
  exit 77
fi
# shellcheck source=../../tools/apt-sources.sh
source "$here/../../tools/apt-sources.sh"
. /etc/os-release
release=$VERSION_CODENAME
source=$(sources_of "$release" | head -n 1)
if [ -z "$source" ]; then
  echo "make-root: this machine's apt sources have no $release suite to make the root from" >&2
  exit 77
fi
mirror=${source%% *}

started=$SECONDS
mkdir -p "$out"
rm -rf "$out/root" "$out/root.img" "$out/stamp"
root=$out/root
trap 'umount -l "$root/proc" "$root/sys" "$root/dev" 2>/dev/null || true' EXIT
echo "make-root: debootstrap --variant=minbase $release"
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$out/debootstrap.log" 2>&1 || {
  tail -n 40 "$out/debootstrap.log" >&2
  exit 1
}
echo "deb $source" | sed "s/^deb \([^ ]*\)/deb \1 $release/" >"$root/etc/apt/sources.list"
# Nothing starts in the chroot; the guest's cases start the servers they need.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
echo "make-root: installing ${packages[*]}"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  bash -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${packages[*]}" \
  >"$out/apt.log" 2>&1 || {
  tail -n 40 "$out/apt.log" >&2
  exit 1
}
umount "$root/proc" "$root/sys" "$root/dev"
install -m 755 "$here/guest-init.sh" "$root/sbin/mctest-guest-init"
cp "$root"/boot/vmlinuz-* "$out/vmlinuz"
cp "$root"/boot/initrd.img-* "$out/initrd.img"
rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*_Packages
size=$(($(du -sm "$root" | cut -f1) * 3 / 2 + 256))
mkfs.ext4 -q -L guest -d "$root" "$out/root.img.new" "${size}M"
mv "$out/root.img.new" "$out/root.img"
rm -rf "$root"
echo "$stamp" >"$out/stamp"
echo "make-root: made in $((SECONDS - started)) s ($size MB)"
