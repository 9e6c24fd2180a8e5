#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage: the source package, mctest and mctest-dbgsym)
# twice from the clone's tracked files, the two builds differing in what must not show in a
# package: the clone's folder, the time of the build, the umask (0022, 0002), the time zone and the
# locale. The .debs of the two must be the same byte for byte. The first build's files (.dsc,
# .tar.xz, .debs, .buildinfo, .changes) are left in OUTDIR. Needs the build dependencies
# (`apt-get build-dep ./`); JOBS sets the parallel jobs of each build (all cores by default).
#
#   tools/reproducible-package.sh OUTDIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mctest-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Russian where the system has it, else the plain POSIX locale: either way not the first's.
other_locale=POSIX
locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8' && other_locale=ru_RU.UTF-8

# The clone's tracked files; in a copy without git, every file but the build folders'.
source_files() {
  if command -v git >/dev/null && git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$repo" ls-files -z
  else
    (cd "$repo" && find . \( -name 'build*' -o -name 'obj-*' -o -name .git \) -prune \
      -o \! -type d -print0)
  fi
}

# One build in FOLDER (the clone's tracked files copied there) under UMASK, TZ and LC_ALL; its
# files go to FOLDER/.. as dpkg-buildpackage puts them. SOURCE_DATE_EPOCH comes from
# debian/changelog, as it does on Debian's builders.
build() {
  local folder=$1 mask=$2 zone=$3 locale=$4
  mkdir -p "$folder"
  source_files | tar -C "$repo" --null -T - -cf - | tar -C "$folder" -xf -
  echo "building in $folder: umask $mask, TZ=$zone, LC_ALL=$locale, at $(date -u +%T) UTC"
  (
    umask "$mask"
    cd "$folder"
    env -u SOURCE_DATE_EPOCH TZ="$zone" LC_ALL="$locale" \
      dpkg-buildpackage -us -uc -J"${JOBS:-$(nproc)}" >"$folder.log" 2>&1
  ) || {
    tail -n 60 "$folder.log"
    echo "$0: dpkg-buildpackage failed in $folder" >&2
    exit 1
  }
}

build "$work/first/mctest" 0022 UTC0 C.UTF-8
# A deeper folder of another name, a later start, and a zone 14 hours east.
build "$work/second/a-longer-folder-name/mctest-1.0" 0002 XYZ-14 "$other_locale"

status=0
for deb in "$work"/first/*.deb; do
  name=$(basename "$deb")
  twin=$work/second/a-longer-folder-name/$name
  if cmp -s "$deb" "$twin"; then
    echo "same: $name ($(stat -c %s "$deb") bytes, sha256 $(sha256sum <"$deb" | cut -c1-16)...)"
    continue
  fi
  status=1
  echo "DIFFERENT: $name" >&2
  if command -v diffoscope >/dev/null; then
    diffoscope "$deb" "$twin" | head -n 100 >&2 || true
  else
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$twin") >&2 || true
  fi
done
[ -n "$(ls "$work"/first/*.deb 2>/dev/null)" ] || { echo "$0: no .deb was built" >&2; exit 1; }
find "$work/first" -maxdepth 1 -type f -name 'mctest*' -exec cp -t "$out" {} +
exit "$status"
